#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# Makes sure the Debian packages the build and the tests need are present.
#
#   scripts/deps.sh [--check] [demo|fresh|deb] [package[:arch] ...]
#
# With no names it checks every package the build and the tests need (the
# first two lists below); `demo` checks only those the release configure and
# the demo need; `fresh` those of `make test-fresh`, `deb` those of
# `make deb`; names given check just those.
# As root it installs what is missing (one apt-get update, then one
# apt-get install); otherwise, or with --check, it prints the line to run and
# fails. It runs apt only when something is missing.
#
# One package a line. A name without an architecture means the host's own
# (or "all"); name:arch asks for that architecture (e.g. libssl-dev:i386).
set -euo pipefail

# The release configure, the program, the simulator and the native tests.
demo_packages=(
    cmake
    ninja-build
    g++
    binutils
    googletest
    libgtest-dev
    libssl-dev
    nlohmann-json3-dev
    pkgconf
    mandoc
)

# The i386 build, the benchmarks and the other tests; clang and its runtimes
# (libFuzzer among them) for the fuzz targets; sg3-utils and mt-st, the peers
# the simulator is checked against.
more_packages=(
    dpkg-dev
    # A 32-bit caller's multiarch C library: without /usr/lib/i386-linux-gnu
    # a -m32 compiler reports no library architecture, and find_package
    # never looks in lib/i386-linux-gnu/cmake, where the i386 build installs.
    g++-multilib
    libc6-dev:i386
    libbenchmark-dev
    nettle-dev
    clang
    libclang-rt-14-dev
    # the tree's format check (scripts/format.sh)
    clang-format
    # the lint preset (.clang-tidy, scripts/clang_tidy.sh, scripts/cppcheck.sh)
    clang-tidy
    cppcheck
    # the real-kernel test (tests/kernel): QEMU, the guest's tools, the checks
    qemu-system-x86
    busybox-static
    sg3-utils
    mt-st
    jq
    # the Debian packages' test (tests/install): their build and lintian, and
    # the clean root they are installed into
    build-essential
    debhelper
    lintian
    debootstrap
    debian-archive-keyring
    # the release tarball's test (tests/install; git is there in a clone,
    # and outside one the test skips)
    xz-utils
)

# `make test-fresh` only: the clean chroot it builds and the clone it copies in.
fresh_packages=(
    debootstrap
    debian-archive-keyring
    git
)

# `make deb`: the packaging tools and the Build-Depends of debian/control.
deb_packages=(
    build-essential
    dpkg-dev
    debhelper
    devscripts
    lintian
    g++
    cmake
    ninja-build
    nlohmann-json3-dev
    # the library's tests in the package build (Build-Depends <!nocheck>)
    googletest
    libssl-dev
    mandoc
    # the upstream tarball (scripts/dist.sh); a build as a user (no
    # Rules-Requires-Root: bookworm's dpkg then asks for fakeroot)
    git
    xz-utils
    fakeroot
    # unstable's lintian, in a clean root of unstable (scripts/unstable.sh)
    debootstrap
    debian-archive-keyring
)

check_only=0
wanted=()
for arg in "$@"; do
    case $arg in
        --check) check_only=1 ;;
        demo) wanted+=("${demo_packages[@]}") ;;
        fresh) wanted+=("${fresh_packages[@]}") ;;
        deb) wanted+=("${deb_packages[@]}") ;;
        *) wanted+=("$arg") ;;
    esac
done
((${#wanted[@]})) || wanted=("${demo_packages[@]}" "${more_packages[@]}")

native=$(dpkg --print-architecture)

# True when name[:arch] is fully installed. dpkg-query prints one line per
# installed architecture of a name (two for libssl-dev:amd64 beside
# libssl-dev:i386); one line of the wanted architecture, or of "all", must
# say "install ok installed".
installed() {
    local name=${1%%:*} arch=$native
    [[ $1 == *:* ]] && arch=${1#*:}
    local answer
    answer=$(dpkg-query -W -f='${Architecture} ${Status}\n' "$name" 2>/dev/null) || return 1
    grep -qxE "($arch|all) install ok installed" <<<"$answer"
}

missing=()
for p in "${wanted[@]}"; do
    installed "$p" || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

if ((check_only)) || [[ $(id -u) -ne 0 ]]; then
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get update && sudo apt-get install ${missing[*]}" >&2
    echo "(or run 'make deps' as root)" >&2
    exit 1
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A name:arch of a foreign architecture needs that architecture added first.
for p in "${missing[@]}"; do
    arch=${p#*:}
    if [[ $p == *:* && $arch != "$native" ]] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        dpkg --add-architecture "$arch"
    fi
done
# Several builds on one machine may run this at once: wait for the dpkg lock.
apt=(apt-get -o DPkg::Lock::Timeout=600 -qq)
"${apt[@]}" update
"${apt[@]}" install -y --no-install-recommends "${missing[@]}" </dev/null
