#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# The tree as a packager builds it: configured with no option and nothing
# but a compiler and CMake (nlohmann-json, OpenSSL and GoogleTest hidden from
# it), built and installed. It must build mcload and libzorb40 alone with
# none of the developers' warning flags or CTest's targets, and install
# exactly their files; a developer-mode configure with BUILD_TESTING off must
# not ask for GoogleTest either.
#
#   product_only_test.sh <source dir> <work dir> <cmake> <ctest> <check_staged.sh>
#       <libdir> <version> <generator> <C compiler> <C++ compiler> [toolchain file]
set -euo pipefail

src=$1 work=$2 cmake=$3 ctest=$4 check_staged=$5 libdir=$6 version=$7
generator=$8 cc=$9 cxx=${10} toolchain=${11:-}

rm -rf "$work"
mkdir -p "$work"
build=$work/build
stage=$work/stage

common=(-G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
        -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON
        -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
        -DGTEST_SOURCE_DIR="$work/no-googletest")
[[ -n $toolchain ]] && common+=(--toolchain "$toolchain")

fail() {
    echo "product-only build: $*" >&2
    exit 1
}

"$cmake" -S "$src" -B "$build" "${common[@]}" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; fail "the configure failed"; }
"$cmake" --build "$build" >"$work/build.log" 2>&1 ||
    { tail -n 40 "$work/build.log" >&2; fail "the build failed"; }
"$cmake" --install "$build" --prefix "$stage" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "the install failed"; }

# No test, no simulator, no recorder, no GoogleTest in the build tree.
tests=$("$ctest" --test-dir "$build" -N | sed -n 's/^Total Tests: //p')
[[ $tests == 0 ]] || fail "$tests tests configured, none expected"
for unwanted in sim tests googletest fuzz race bench; do
    [[ ! -e $build/$unwanted ]] || fail "the build tree has $unwanted/"
done
built=$(cd "$build" && find . -type f -perm -u=x ! -path '*/CMakeFiles/*' | sort)
expected=$(printf '%s\n' ./libzorb40/libzorb40.so.$version ./mcload/mcload | sort)
[[ $built == "$expected" ]] || fail "built $(tr '\n' ' ' <<<"$built"), expected $(tr '\n' ' ' <<<"$expected")"

# What the presets add is the developers' alone: no warning flag (the
# product's own -Werror=format-security aside) and no CTest dashboard target.
! grep -Eo -- '-W(all|extra|error)( |")' "$build/compile_commands.json" | head -n 1 | grep . ||
    fail "a developer's warning flag reached the packager's build"
! "$cmake" --build "$build" --target help | grep -E 'Experimental|Nightly|Continuous' | head -n 1 | grep . ||
    fail "the packager's build has CTest's dashboard targets"
grep -q '^BUILD_TESTING:' "$build/CMakeCache.txt" && fail "the packager's build has CTest's BUILD_TESTING"

bash "$check_staged" "$stage" "$libdir" Release "$version" || fail "the installed files are not as listed"

# The simulator and mcload-record without the tests: nlohmann-json, but no
# GoogleTest (GTEST_SOURCE_DIR names a folder that does not exist).
dev=(-G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
     -DGTEST_SOURCE_DIR="$work/no-googletest")
[[ -n $toolchain ]] && dev+=(--toolchain "$toolchain")
"$cmake" -S "$src" -B "$work/dev" "${dev[@]}" -DMCLOAD_DEVELOPER_MODE=ON -DBUILD_TESTING=OFF \
    >"$work/dev.log" 2>&1 || { cat "$work/dev.log" >&2; fail "the developer configure without tests failed"; }
[[ -e $work/dev/sim && ! -e $work/dev/tests ]] || fail "developer mode without tests: sim/ but no tests/ expected"

rm -rf "$work"
echo "product only: mcload and libzorb40 built and installed; tools without tests configured"
