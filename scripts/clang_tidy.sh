#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# clang-tidy as the lint preset runs it on each source (CMake's
# CMAKE_CXX_CLANG_TIDY, which passes the compile command after "--"). The
# command is GCC's; clang knows not every GCC flag and stops at one it does
# not know, so those are left out of what clang-tidy sees.
args=()
for arg in "$@"; do
    case $arg in
    -fno-tree-loop-distribute-patterns) ;;
    *) args+=("$arg") ;;
    esac
done
exec clang-tidy "${args[@]}"
