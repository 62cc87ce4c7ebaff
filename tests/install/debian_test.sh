#!/usr/bin/env bash
# The Debian packages as a Debian user gets them: built with
# dpkg-buildpackage (lintian-clean, scripts/build_deb.sh), built again from
# the source package in a clean root with only the Build-Depends, to be
# identical, then installed with apt-get
# into a clean minimal Debian of this machine's release (scripts/chroot.sh),
# used there (mcload's list, the manual pages, the README's example through
# pkg-config and through find_package) and purged, leaving nothing.
#
#   debian_test.sh <source dir> <work dir> <example> <expected output> <caller project>
#
# Exit status 77 (skipped) when not root; the mirror out of reach fails.
set -euo pipefail

top=$1 work=$2 example=$3 expected=$4 caller=$5
if [[ $(id -u) -ne 0 ]]; then
    echo "installing into a clean root needs root: skipped"
    exit 77
fi
rm -rf --one-file-system "$work"
mkdir -p "$work"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The packages with the source package, on this machine (lintian on all of
# them); meanwhile a clean root with nothing but build-essential and the
# Build-Depends of debian/control.
build_depends=$(sed -n '/^Build-Depends:/,/^[A-Z][-A-Za-z]*:/{s/^Build-Depends://; /^[A-Z]/d; p}' "$top/debian/control" |
    tr ',' '\n' | sed 's/(.*//; s/^ *//; s/ *$//; s/^debhelper-compat$/debhelper/' | grep . | sort -u | xargs)
build_root=$work/build-root
trap 'bash "$top/scripts/chroot.sh" remove "$build_root"; bash "$top/scripts/chroot.sh" remove "$work/root"' EXIT
# shellcheck disable=SC2086
bash "$top/scripts/chroot.sh" make "$build_root" build-essential $build_depends >"$work/build-root.log" 2>&1 &
making=$!
bash "$top/scripts/build_deb.sh" "$work/deb" full
wait "$making" || { cat "$work/build-root.log" >&2; exit 1; }
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
source=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Source)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# Reproducible and complete in its Build-Depends: the source package built
# again in the clean root, as a build daemon would, gives the same packages.
mkdir -p "$build_root/build"
cp "$work/deb/${source}_$version.dsc" "$work/deb/${source}_$version".tar.* "$build_root/build/"
bash "$top/scripts/chroot.sh" run "$build_root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    sh -c "cd /build && dpkg-source -x ${source}_$version.dsc src && cd src && dpkg-buildpackage -us -uc -b" \
    >"$work/build-root-build.log" 2>&1 </dev/null ||
    { tail -30 "$work/build-root-build.log" >&2; echo "FAIL: the build in a clean root with only the Build-Depends" >&2; exit 1; }
for built in "$work"/deb/*.deb; do
    cmp -s "$built" "$build_root/build/${built##*/}" || fail "${built##*/} differs between two builds"
done

declare -A deb
for p in mcload libzorb40-1 libzorb40-dev; do
    deb[$p]=$work/deb/${p}_${version}_$arch.deb
done

# Contents: every file and link other than the documentation debhelper adds
# to each package (copyright, changelog, lintian overrides), exactly.
contents() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' |
        grep -vE '^\./usr/share/(doc/[^/]+/(copyright|changelog\.gz)|lintian/overrides/[^/]+)$' | sort
}
check_contents() {
    local p=$1 want
    want=$(sort)
    [[ $(contents "${deb[$p]}") == "$want" ]] ||
        fail "$p holds (< expected, > held):"$'\n'"$(diff <(echo "$want") <(contents "${deb[$p]}"))"
}
check_contents mcload <<EOF_LIST
./usr/sbin/mcload
./usr/share/man/man8/mcload.8.gz
./lib/udev/rules.d/60-mcload-rmt.rules
EOF_LIST
check_contents libzorb40-1 <<EOF_LIST
./usr/lib/$multiarch/libzorb40.so.$version
./usr/lib/$multiarch/libzorb40.so.1 -> libzorb40.so.$version
EOF_LIST
check_contents libzorb40-dev <<EOF_LIST
./usr/include/zorb40.h
./usr/lib/$multiarch/libzorb40.so -> libzorb40.so.1
./usr/lib/$multiarch/pkgconfig/zorb40.pc
./usr/lib/$multiarch/cmake/zorb40/zorb40-config.cmake
./usr/lib/$multiarch/cmake/zorb40/zorb40-config-version.cmake
./usr/lib/$multiarch/cmake/zorb40/zorb40-targets.cmake
./usr/lib/$multiarch/cmake/zorb40/zorb40-targets-none.cmake
./usr/share/man/man3/zorb40.3.gz
./usr/share/doc/libzorb40-dev/examples/zorb40_example.c
EOF_LIST

# Control fields.
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
for p in mcload libzorb40-1 libzorb40-dev; do
    [[ $(field $p Version) == "$version" ]] || fail "$p: Version is '$(field $p Version)'"
    [[ $(field $p Maintainer) == *?"<"*@*">" ]] || fail "$p: Maintainer is '$(field $p Maintainer)'"
    [[ $(field $p Homepage) == https://* ]] || fail "$p: Homepage is '$(field $p Homepage)'"
done
for p in libzorb40-1 libzorb40-dev; do
    [[ $(field $p Multi-Arch) == same ]] || fail "$p: Multi-Arch is '$(field $p Multi-Arch)'"
done
[[ ", $(field mcload Depends)," == *", mt-st,"* ]] || fail "mcload: Depends is '$(field mcload Depends)'"
[[ -z $(field libzorb40-1 Depends) ]] || fail "libzorb40-1: Depends is '$(field libzorb40-1 Depends)'"
[[ $(field libzorb40-dev Depends) == "libzorb40-1 (= $version)" ]] ||
    fail "libzorb40-dev: Depends is '$(field libzorb40-dev Depends)'"
dpkg-deb --ctrl-tarfile "${deb[libzorb40-1]}" | tar -xO ./triggers 2>/dev/null | grep -qx 'activate-noawait ldconfig' ||
    fail "libzorb40-1 has no ldconfig trigger"
((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }

# The clean root, with the tools a user builds and reads with.
root=$work/root
bash "$top/scripts/chroot.sh" make "$root" gcc libc6-dev pkgconf cmake make man-db
mkdir -p "$root/tmp/check"
cp "${deb[@]}" "$example" "$expected" "$root/tmp/check/"
cp -r "$caller" "$root/tmp/check/caller"
cat >"$root/tmp/check/run.sh" <<'EOF_RUN'
set -u
cd /tmp/check
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
step() { echo "debian-test: $*"; }
export DEBIAN_FRONTEND=noninteractive

if ! apt-get -qq update >update.log 2>&1 || grep -q '^\(W\|E\): \(Failed\|Some index\)' update.log; then
    cat update.log >&2
    echo "debian-test: the mirror of the apt sources cannot be reached" >&2
    exit 1
fi
# What the root holds before the packages, to tell their leftovers from
# folders that were there already.
snapshot() { find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp \) -prune -o -print | sort; }
snapshot >before.list
dpkg -i libzorb40-dev_*.deb >alone.log 2>&1 && fail "libzorb40-dev installed without libzorb40-1"
grep -q 'depends on libzorb40-1' alone.log || fail "dpkg on libzorb40-dev alone said: $(cat alone.log)"
dpkg --remove libzorb40-dev >/dev/null 2>&1
apt-get -qq install -y --no-install-recommends ./mcload_*.deb ./libzorb40-1_*.deb ./libzorb40-dev_*.deb \
    >install.log 2>&1 || { cat install.log >&2; echo "FAIL: apt-get install of the packages" >&2; exit 1; }
step "apt-get installed $(dpkg-query -W -f='${Package} ${Version}\n' mcload libzorb40-1 libzorb40-dev | paste -sd,)"
files=$(dpkg -L mcload libzorb40-1 libzorb40-dev | sort -u)

out=$(mcload </dev/null 2>&1) && step "mcload (list only) ended with 0" || fail "mcload (list only): $? $out"
for page in mcload zorb40; do
    where=$(man -w "$page") && step "man -w $page: $where" || fail "man -w $page found nothing"
done

# shellcheck disable=SC2046,SC2116
flags=$(echo $(pkg-config --cflags --libs zorb40))
[ "$flags" = "-lzorb40" ] || fail "pkg-config --cflags --libs zorb40 prints '$flags', not -lzorb40"
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -Werror -o example zorb40_example.c $flags &&
    ./example >pkgconfig.out && diff -u zorb40_example.expected pkgconfig.out &&
    step "the example through pkg-config ran as expected" || fail "the example through pkg-config"
cmake -S caller -B caller-build -DEXAMPLE=/tmp/check/zorb40_example.c >cmake.log 2>&1 &&
    cmake --build caller-build >>cmake.log 2>&1 &&
    caller-build/zorb40_example >cmake.out && diff -u zorb40_example.expected cmake.out &&
    step "the example through find_package ran as expected" || { cat cmake.log >&2; fail "the example through find_package"; }

apt-get -qq purge -y mcload libzorb40-1 libzorb40-dev >purge.log 2>&1 || { cat purge.log >&2; fail "apt-get purge"; }
states=$(dpkg-query -W -f='${db:Status-Abbrev}${Package}\n' mcload libzorb40-1 libzorb40-dev 2>/dev/null | grep -v '^un ' || true)
[ -z "$states" ] || fail "after the purge dpkg still knows: $states"
left=""
for f in $files; do
    [ "$f" = /. ] && continue
    [ -e "$f" ] || [ -L "$f" ] || continue
    # By its real place (/lib is /usr/lib on a merged-/usr system).
    real=$(readlink -f "$(dirname "$f")")/$(basename "$f")
    real=$(echo "$real" | sed 's|^//|/|')
    grep -qxF "$real" before.list && continue
    left="$left $f"
done
[ -z "$left" ] && step "purged: no file of the packages is left" || fail "left after the purge:$left"
exit $((failures > 0))
EOF_RUN
bash "$top/scripts/chroot.sh" run "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    bash /tmp/check/run.sh </dev/null || fail "in the clean root (above)"

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "mcload, libzorb40-1 and libzorb40-dev $version: lintian-clean, reproducible, installed, used and purged"
