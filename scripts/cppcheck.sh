#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# cppcheck as the lint preset runs it on each source (CMake's
# CMAKE_CXX_CPPCHECK, which passes the compile's -D and -I options and the
# source). A finding fails the build. The checks: warnings (likely faults),
# performance and portability, not cppcheck's style advice.
#
# Suppressed, and why:
# - missingIncludeSystem: the system's headers are not given to cppcheck; it
#   checks our code alone.
# - uninitvar: it does not follow an array filled element by element in a
#   loop, or by snprintf, and reports each such read (f_cbc.cpp's blocks,
#   main.cpp's status texts); GCC's -Wall (-Wmaybe-uninitialized) and the
#   sanitizer builds watch for the real thing.
exec cppcheck --enable=warning,performance,portability --std=c++20 --inline-suppr --quiet --error-exitcode=1 \
    --suppress=missingIncludeSystem --suppress=uninitvar "$@"
