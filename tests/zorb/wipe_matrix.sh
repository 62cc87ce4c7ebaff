#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# Builds libzorb40 as a packager or user may: GCC and clang; -O0, -O1, -O2,
# -O3, -Os, -O2 with frame pointers (as Fedora and Ubuntu build) and
# Debian's flags (dpkg-buildflags with all hardening, as debian/rules asks,
# CPPFLAGS appended as debhelper does); x86_64 and i386.
# Each build is the product-only build (-DBUILD_TESTING=OFF,
# CMAKE_BUILD_TYPE=None, the flags given) of the library target alone; on
# each the stack wipe test (stack_wipe_test.cpp, built once per
# architecture) and the ABI check are run.
#
#   wipe_matrix.sh SOURCE_DIR WORK_DIR
#
# WIPE_MATRIX_JOBS builds run side by side (default 3, two compile jobs
# each); WIPE_MATRIX_ONLY=regex keeps the configurations whose name
# (compiler-architecture-flags) matches. Prints a line per configuration
# with the wipe sizes its build chose, and the test's findings where one
# fails; exits with 1 if any does.
set -euo pipefail

src=$(cd "$1" && pwd)
work=$2
jobs=${WIPE_MATRIX_JOBS:-3}
only=${WIPE_MATRIX_ONLY:-.}
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The environment's flags would reach every build (CMake reads them when it
# first configures); each configuration says its own.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS DEB_BUILD_MAINT_OPTIONS

for tool in gcc g++ clang clang++ dpkg-buildflags ninja readelf; do
    if ! command -v $tool >/dev/null; then
        echo "wipe_matrix: $tool not found (scripts/deps.sh installs what the tests need)" >&2
        exit 1
    fi
done

# The test program, once per architecture, with the host's compiler.
for arch in x86_64 i386; do
    m=-m64
    [[ $arch == i386 ]] && m=-m32
    g++ -std=c++20 -O1 -Wall -Wextra $m -I"$src/libzorb40/include" "$src/tests/zorb/stack_wipe_test.cpp" \
        -o "$work/zorb_stack_wipe-$arch" -ldl -pthread
done

configs=()
for cc in gcc clang; do
    for arch in x86_64 i386; do
        for flags in O0 O1 O2 O3 Os fp debian; do
            name=$cc-$arch-$flags
            [[ $name =~ $only ]] && configs+=("$name")
        done
    done
done

# One configuration: configure, build the library, test it. Its log is
# $work/<name>.log; its last line says how it went.
one() {
    local name=$1 cc=${1%%-*} rest=${1#*-}
    local arch=${rest%%-*} flags=${rest#*-}
    local dir=$work/$name log=$work/$name.log
    local cxx=g++ c=gcc
    [[ $cc == clang ]] && cxx=clang++ c=clang
    local cflags ldflags="" bits=64 deb_arch=amd64
    local args=(-G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=None
        -DCMAKE_C_COMPILER=$c -DCMAKE_CXX_COMPILER=$cxx)
    if [[ $arch == i386 ]]; then
        args+=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/i386-linux-gnu.cmake")
        bits=32 deb_arch=i386
    fi
    if [[ $flags == debian ]]; then
        local f=(env DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_HOST_ARCH=$deb_arch dpkg-buildflags --get)
        cflags="$("${f[@]}" CXXFLAGS) $("${f[@]}" CPPFLAGS)"
        ldflags=$("${f[@]}" LDFLAGS)
    elif [[ $flags == fp ]]; then
        cflags="-O2 -fno-omit-frame-pointer"
    else
        cflags=-$flags
    fi
    # Flags given replace the toolchain file's -m32, which goes back in.
    if [[ $arch == i386 ]]; then
        cflags="-m32 $cflags"
        ldflags="-m32 $ldflags"
    fi
    {
        rm -rf "$dir"
        cmake -S "$src" -B "$dir" "${args[@]}" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cflags" \
            -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" &&
            CMAKE_BUILD_PARALLEL_LEVEL=2 cmake --build "$dir" --target zorb40 &&
            cmake -DREADELF=readelf -DLIB="$dir/libzorb40/libzorb40.so.1.0.0" \
                -DMAP="$src/libzorb40/zorb40.map" -DHEADER="$src/libzorb40/include/zorb40.h" \
                -DBITS=$bits -DSONAME=libzorb40.so.1 -P "$src/tests/zorb/check_abi.cmake" &&
            "$work/zorb_stack_wipe-$arch" "$dir/libzorb40/libzorb40.so.1.0.0"
    } >"$log" 2>&1
    local rc=$?
    local sizes
    sizes=$(grep -o 'libzorb40 wipes (bytes):.*' "$log" | tail -1 | sed 's/.*://')
    if ((rc == 0)); then
        echo "PASS $name ($cflags):$sizes"
    else
        echo "FAIL $name ($cflags):$sizes"
        grep -E '^FAIL|calls left|check_abi|error|Error' "$log" | head -20 | sed 's/^/    /'
        echo "    (log: $log)"
    fi
    return $rc
}
export -f one
export src work

status=0
printf '%s\n' "${configs[@]}" | xargs -P "$jobs" -I{} bash -c 'one "$@"' _ {} | sort || status=1
exit $status
