# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# The 32-bit mcload calls the C library's 64-bit file and time functions
# only: among its imports (nm -D) no stat or readdir of 32-bit sizes and
# inode numbers, no clock_*, nanosleep, gettimeofday, time or ioctl of
# 32-bit time, and the 64-bit ones it needs are there.
#
# cmake -DNM=... -DFILE=<the 32-bit mcload> -P check_wide_calls.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var NM FILE)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_wide_calls: ${var} not given")
    endif()
endforeach()

execute_process(COMMAND ${NM} -D --undefined-only ${FILE}
                OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_wide_calls: nm failed: ${err}")
endif()

# Each import as its bare name.
string(REGEX MATCHALL "U [^\n@]+" imports "${text}")
list(TRANSFORM imports REPLACE "^U " "")

set(narrow stat stat64 lstat lstat64 fstat fstat64 fstatat fstatat64 __xstat __xstat64 __fxstat __fxstat64
    readdir readdir_r clock_gettime clock_getres clock_nanosleep clock_settime nanosleep gettimeofday time
    ioctl fcntl)
set(wide __stat64_time64 __fstat64_time64 readdir64 __clock_gettime64 __clock_nanosleep_time64 __ioctl_time64
    open64)

set(problems "")
foreach(name ${narrow})
    if(name IN_LIST imports)
        string(APPEND problems "  imports ${name}, which has 32-bit sizes or times\n")
    endif()
endforeach()
foreach(name ${wide})
    if(NOT name IN_LIST imports)
        string(APPEND problems "  does not import ${name}\n")
    endif()
endforeach()
if(problems)
    message(FATAL_ERROR "check_wide_calls: ${FILE}:\n${problems}")
endif()
message(STATUS "check_wide_calls: ${FILE} imports only the 64-bit file and time functions")
