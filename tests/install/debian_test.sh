#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# The Debian packages as a Debian user gets them: the source package built
# from the release tarball with dpkg-buildpackage (lintian-clean for the
# machine's lintian and unstable's, scripts/build_deb.sh), built again from
# the source package in a clean root with only the Build-Depends, to be
# identical, and once more with nocheck in a root without the test packages;
# then installed with apt-get into a clean minimal Debian of this machine's
# release (scripts/chroot.sh), used there (mcload's list, the manual pages,
# the README's example through pkg-config and through find_package) and
# purged, leaving nothing; then the packages' autopkgtest suite
# (debian/tests) on them in such a root, with autopkgtest's null runner.
#
#   debian_test.sh <source dir> <work dir> <example> <expected output> <caller project> <CMake project version>
#
# Exit status 77 (skipped) when not root or not in a git clone (the release
# tarball is made of the tracked files), and when all else passed but
# unstable's lintian could not run here; the mirror out of reach fails.
set -euo pipefail

top=$1 work=$2 example=$3 expected=$4 caller=$5 lib_version=$6
if [[ $(id -u) -ne 0 ]]; then
    echo "installing into a clean root needs root: skipped"
    exit 77
fi
if [[ $(git -C "$top" rev-parse --show-toplevel 2>/dev/null) != "$top" ]]; then
    echo "the release tarball is made from a git clone's tracked files, and $top is none: skipped"
    exit 77
fi
rm -rf --one-file-system "$work"
mkdir -p "$work"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The packages with the source package, on this machine (lintian on all of
# them); meanwhile a clean root with nothing but build-essential and the
# Build-Depends of debian/control, and one without those of the nocheck
# profile (the test packages).
build_depends() {  # build_depends all|nocheck
    sed -n '/^Build-Depends:/,/^[A-Z][-A-Za-z]*:/{s/^Build-Depends://; /^[A-Z]/d; p}' "$top/debian/control" |
        tr ',' '\n' | { if [[ $1 == nocheck ]]; then grep -v '<!nocheck>' || true; else cat; fi; } |
        sed 's/<[^>]*>//g; s/(.*//; s/^ *//; s/ *$//; s/^debhelper-compat$/debhelper/' | grep . | sort -u | xargs
}
build_root=$work/build-root nocheck_root=$work/nocheck-root
trap 'for r in "$build_root" "$nocheck_root" "$work/root"; do bash "$top/scripts/chroot.sh" remove "$r"; done' EXIT
# shellcheck disable=SC2046
bash "$top/scripts/chroot.sh" make "$build_root" build-essential $(build_depends all) >"$work/build-root.log" 2>&1 &
making=$!
# shellcheck disable=SC2046
bash "$top/scripts/chroot.sh" make "$nocheck_root" build-essential $(build_depends nocheck) >"$work/nocheck-root.log" 2>&1 &
making_nocheck=$!
lint=0
bash "$top/scripts/build_deb.sh" "$work/deb" full || lint=$?
((lint == 0 || lint == 77)) || exit 1
wait "$making" || { cat "$work/build-root.log" >&2; exit 1; }
wait "$making_nocheck" || { cat "$work/nocheck-root.log" >&2; exit 1; }
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
source=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Source)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# Reproducible and complete in its Build-Depends: the source package built
# again in the clean root, as a build daemon would, gives the same packages.
# Built with nocheck in a root without the test packages (the compiler and
# CMake alone), it gives them too: the tests change nothing that ships.
dsc=$work/deb/${source}_$version.dsc
dsc_files=("$dsc")
for f in $(sed -n '/^Files:/,/^[A-Z]/{/^ /p}' "$dsc" | awk '{print $NF}'); do
    dsc_files+=("$work/deb/$f")
done
rebuild() {  # rebuild ROOT WHAT [DEB_BUILD_OPTIONS [PROFILES]]
    local root=$1 what=$2 options=${3:-} profiles=${4:-}
    mkdir -p "$root/build"
    cp "${dsc_files[@]}" "$root/build/"
    bash "$top/scripts/chroot.sh" run "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        DEB_BUILD_OPTIONS="$options" DEB_BUILD_PROFILES="$profiles" \
        sh -c "cd /build && dpkg-source -x ${dsc##*/} src && cd src && dpkg-buildpackage -us -uc -b" \
        >"$root-build.log" 2>&1 </dev/null ||
        { tail -30 "$root-build.log" >&2; echo "FAIL: the build $what" >&2; exit 1; }
    for built in "$work"/deb/*.deb; do
        cmp -s "$built" "$root/build/${built##*/}" || fail "${built##*/} differs between the first build and the build $what"
    done
}
rebuild "$build_root" "in a clean root with only the Build-Depends"
grep -qE '^100% tests passed, 0 tests failed out of [1-9]' "$build_root-build.log" ||
    fail "the build in the clean root ran no tests (dh_auto_test)"
rebuild "$nocheck_root" "with nocheck in a root without the test packages" nocheck nocheck
grep -qE 'tests passed|tests failed' "$nocheck_root-build.log" && fail "the nocheck build ran tests"

declare -A deb
for p in mcload libzorb40-1 libzorb40-dev; do
    deb[$p]=$work/deb/${p}_${version}_$arch.deb
done

# Contents: every file and link other than the documentation debhelper adds
# to each package (copyright, changelog, lintian overrides), exactly.
contents() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' |
        grep -vE '^\./usr/share/(doc/[^/]+/(copyright|changelog\.Debian\.gz)|lintian/overrides/[^/]+)$' | sort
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
./usr/lib/udev/rules.d/60-mcload-rmt.rules
EOF_LIST
check_contents libzorb40-1 <<EOF_LIST
./usr/lib/$multiarch/libzorb40.so.$lib_version
./usr/lib/$multiarch/libzorb40.so.1 -> libzorb40.so.$lib_version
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

# The clean root, with the tools a user builds and reads with, and
# autopkgtest with what the tests of debian/tests/control depend on.
root=$work/root
bash "$top/scripts/chroot.sh" make "$root" gcc libc6-dev pkgconf cmake make man-db autopkgtest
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

# The autopkgtest suite, on the packages just built, in the same root after
# the purge (autopkgtest installs them again), with the source package's
# tree: each of its three tests must pass.
dpkg-source -x "$dsc" "$root/tmp/check/src" >"$work/dpkg-source.log" 2>&1 || { cat "$work/dpkg-source.log" >&2; exit 1; }
tests=$(sed -n 's/^Tests: *//p' "$top/debian/tests/control" | tr ', ' '\n\n' | grep . || true)
[[ -n $tests ]] || fail "debian/tests/control names no test"
status=0
bash "$top/scripts/chroot.sh" run "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    sh -c 'cd /tmp/check && exec autopkgtest --output-dir /tmp/check/autopkgtest --no-built-binaries \
        ./mcload_*.deb ./libzorb40-1_*.deb ./libzorb40-dev_*.deb /tmp/check/src/ -- null' \
    >"$work/autopkgtest.log" 2>&1 </dev/null || status=$?
summary=$root/tmp/check/autopkgtest/summary
((status == 0)) || { tail -40 "$work/autopkgtest.log" >&2; fail "autopkgtest ended with status $status"; }
for t in $tests; do
    grep -qE "^$t +PASS" "$summary" 2>/dev/null && echo "debian-test: autopkgtest $(grep -E "^$t " "$summary")" ||
        fail "autopkgtest $t: $(grep -E "^$t " "$summary" 2>/dev/null || echo "not run")"
done

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
if ((lint == 77)); then
    echo "mcload, libzorb40-1 and libzorb40-dev $version: reproducible, installed, used, purged and autopkgtest-clean," \
        "lintian-clean for the machine's lintian; unstable's lintian could not run here: skipped"
    exit 77
fi
echo "mcload, libzorb40-1 and libzorb40-dev $version: lintian-clean (the machine's and unstable's), reproducible," \
    "installed, used, purged and autopkgtest-clean"
