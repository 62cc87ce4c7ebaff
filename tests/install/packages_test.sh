#!/usr/bin/env bash
# The Debian packages: built with cpack, their files and control fields read
# with dpkg-deb, then installed with dpkg into scratch roots, where the
# README's example is built and run on the packaged library.
#
#   packages_test.sh <build dir> <work dir> <version> <libdir> <example> <expected output> <cc>
set -euo pipefail

build=$1 work=$2 version=$3 libdir=$4 example=$5 expected=$6 cc=$7
arch=$(dpkg --print-architecture)
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; exit 1; }
declare -A deb
for p in mcload libzorb40-1 libzorb40-dev; do
    deb[$p]=$work/out/${p}_${version}_$arch.deb
    [[ -f ${deb[$p]} ]] || { echo "cpack made no ${deb[$p]##*/}; it made: $(ls "$work/out")" >&2; exit 1; }
done

# Contents: every file and link, exactly.
contents() {  # the package's entries other than folders, "path -> target" for links
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' | sort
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
./usr/$libdir/libzorb40.so.$version
./usr/$libdir/libzorb40.so.1 -> libzorb40.so.$version
EOF_LIST
check_contents libzorb40-dev <<EOF_LIST
./usr/include/zorb40.h
./usr/$libdir/libzorb40.so -> libzorb40.so.1
./usr/$libdir/pkgconfig/zorb40.pc
./usr/$libdir/cmake/zorb40/zorb40-config.cmake
./usr/$libdir/cmake/zorb40/zorb40-config-version.cmake
./usr/$libdir/cmake/zorb40/zorb40-targets.cmake
./usr/$libdir/cmake/zorb40/zorb40-targets-release.cmake
./usr/share/man/man3/zorb40.3.gz
EOF_LIST

# Control fields.
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
for p in mcload libzorb40-1 libzorb40-dev; do
    [[ $(field $p Package) == "$p" ]] || fail "$p: Package is '$(field $p Package)'"
    [[ $(field $p Version) == "$version" ]] || fail "$p: Version is '$(field $p Version)'"
    [[ $(field $p Architecture) == "$arch" ]] || fail "$p: Architecture is '$(field $p Architecture)'"
    [[ $(field $p Maintainer) == *?"<"*@*">" ]] || fail "$p: Maintainer is '$(field $p Maintainer)'"
    description=$(field $p Description)
    [[ $(wc -l <<<"$description") -ge 3 ]] || fail "$p: no long description: '$description'"
done
[[ $(field mcload Section) == admin ]] || fail "mcload: Section is '$(field mcload Section)'"
[[ $(field libzorb40-1 Section) == libs ]] || fail "libzorb40-1: Section is '$(field libzorb40-1 Section)'"
[[ $(field libzorb40-dev Section) == libdevel ]] || fail "libzorb40-dev: Section is '$(field libzorb40-dev Section)'"
mcload_depends=$(field mcload Depends)
[[ ", $mcload_depends," == *", mt-st,"* && $mcload_depends == *libc6* ]] ||
    fail "mcload: Depends is '$mcload_depends'"
[[ -z $(field libzorb40-1 Depends) ]] || fail "libzorb40-1: Depends is '$(field libzorb40-1 Depends)'"
[[ $(field libzorb40-dev Depends) == "libzorb40-1 (= $version)" ]] ||
    fail "libzorb40-dev: Depends is '$(field libzorb40-dev Depends)'"
dpkg-deb --ctrl-tarfile "${deb[libzorb40-1]}" | tar -xO ./shlibs >"$work/shlibs" 2>/dev/null || true
[[ $(cat "$work/shlibs") == "libzorb40 1 libzorb40-1 (>= $version)" ]] ||
    fail "libzorb40-1: shlibs is '$(cat "$work/shlibs")'"

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }

# Installing writes a dpkg database and files owned by root.
if [[ $(id -u) -ne 0 ]]; then
    echo "packages built and read; installing them needs root: skipped"
    exit 77
fi

# A scratch root with an empty dpkg database, where the packages this system
# does not make (libc6, mt-st, ...) are recorded as installed.
scratch_root() {
    local root=$1 name
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    : >"$root/var/lib/dpkg/status"
    for name in $(field mcload Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | sort -u); do
        printf 'Package: %s\nStatus: install ok installed\nVersion: 999\nArchitecture: all\nMaintainer: none\nDescription: stands in for the host package\n\n' \
            "$name" >>"$root/var/lib/dpkg/status"
    done
}
install_debs() {  # root, then .deb files
    local root=$1
    shift
    dpkg --root="$root" --log=/dev/null --force-script-chrootless --no-triggers -i "$@" >"$root.log" 2>&1
}

# Everything at once.
root=$work/root
scratch_root "$root"
install_debs "$root" "${deb[@]}" || { cat "$root.log" >&2; fail "dpkg -i of the three packages failed"; }
states=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Package} ${Version} ${Status}\n' mcload libzorb40-1 libzorb40-dev)
[[ $states == "libzorb40-1 $version install ok installed
libzorb40-dev $version install ok installed
mcload $version install ok installed" ]] || fail "after dpkg -i: $states"
[[ -x $root/usr/sbin/mcload && -e $root/lib/udev/rules.d/60-mcload-rmt.rules || -e $root/usr/lib/udev/rules.d/60-mcload-rmt.rules ]] ||
    fail "mcload's files are not in the root"

# The example against the packaged header, zorb40.pc and library.
if ((failures == 0)); then
    read -ra zorb <<<"$(PKG_CONFIG_LIBDIR=$root/usr/$libdir/pkgconfig pkg-config --cflags --libs zorb40)"
    "$cc" -std=c11 -o "$work/zorb40_example" "$example" "${zorb[@]}"
    LD_LIBRARY_PATH=$root/usr/$libdir "$work/zorb40_example" >"$work/example.out"
    diff -u "$expected" "$work/example.out" || fail "the example's output on the packaged library"
fi

# libzorb40-dev alone, and beside a libzorb40-1 of another version: refused.
root=$work/root-dev-alone
scratch_root "$root"
install_debs "$root" "${deb[libzorb40-dev]}" && fail "libzorb40-dev installed without libzorb40-1"
grep -q "depends on libzorb40-1 (= $version)" "$root.log" || fail "dpkg said: $(cat "$root.log")"

dpkg-deb -R "${deb[libzorb40-1]}" "$work/other"
sed -i "s/^Version: .*/Version: $version.1/" "$work/other/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/other" "$work/libzorb40-1_other.deb" >/dev/null
root=$work/root-other-version
scratch_root "$root"
install_debs "$root" "$work/libzorb40-1_other.deb" || fail "the repacked libzorb40-1 did not install: $(cat "$root.log")"
install_debs "$root" "${deb[libzorb40-dev]}" && fail "libzorb40-dev installed beside libzorb40-1 $version.1"

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "mcload, libzorb40-1 and libzorb40-dev $version: contents, fields and installation as expected"
