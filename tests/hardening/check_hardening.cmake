# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# Checks the hardening of a built file with readelf:
#  - both kinds: a GNU_RELRO segment and BIND_NOW (full RELRO), no text
#    relocations;
#  - a program: position-independent (PIE), the stack protector's
#    __stack_chk_fail and the checked calls of _FORTIFY_SOURCE (__*_chk)
#    among its imports, and, in compile_commands.json, every source of it
#    compiled with these flags and -Wformat -Werror=format-security.
#
# cmake -DREADELF=... -DFILE=... -DKIND=program|library
#       [-DCOMPILE_COMMANDS=compile_commands.json -DSOURCES=a.cpp|b.cpp] -P check_hardening.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var READELF FILE KIND)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_hardening: ${var} not given")
    endif()
endforeach()

set(problems "")
function(run_readelf out)
    execute_process(COMMAND ${READELF} -W ${ARGN} ${FILE}
                    OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "check_hardening: readelf ${ARGN} failed: ${err}")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

run_readelf(segments -l)
run_readelf(dynamic -d)
if(NOT segments MATCHES "GNU_RELRO")
    list(APPEND problems "no GNU_RELRO segment")
endif()
if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
    list(APPEND problems "no BIND_NOW")
endif()
if(dynamic MATCHES "TEXTREL")
    list(APPEND problems "text relocations")
endif()

if(KIND STREQUAL "program")
    if(NOT segments MATCHES "Elf file type is DYN" OR NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*PIE")
        list(APPEND problems "not a position-independent executable")
    endif()
    run_readelf(symbols --dyn-syms)
    if(NOT symbols MATCHES " UND __stack_chk_fail")
        list(APPEND problems "no stack protector (__stack_chk_fail not imported)")
    endif()
    if(NOT symbols MATCHES " UND __[a-z]+_chk@")
        list(APPEND problems "no fortified calls (no __*_chk imported)")
    endif()

    string(REPLACE "|" ";" SOURCES "${SOURCES}")
    file(READ ${COMPILE_COMMANDS} commands)
    string(JSON count LENGTH "${commands}")
    math(EXPR last "${count} - 1")
    foreach(source ${SOURCES})
        set(found OFF)
        foreach(i RANGE ${last})
            string(JSON file GET "${commands}" ${i} file)
            if(NOT file STREQUAL source)
                continue()
            endif()
            string(JSON command GET "${commands}" ${i} command)
            if(NOT command MATCHES " -o [^ ]*CMakeFiles/(mcload|mcload_scsi)\\.dir/")
                continue()
            endif()
            set(found ON)
            foreach(flag -Wformat -Werror=format-security -fstack-protector-strong -D_FORTIFY_SOURCE=2)
                string(FIND " ${command} " " ${flag} " at)
                if(at EQUAL -1)
                    list(APPEND problems "${source} compiled without ${flag}")
                endif()
            endforeach()
        endforeach()
        if(NOT found)
            list(APPEND problems "${source}: not in ${COMPILE_COMMANDS}")
        endif()
    endforeach()
elseif(NOT KIND STREQUAL "library")
    message(FATAL_ERROR "check_hardening: KIND is program or library, not ${KIND}")
endif()

if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "${FILE}:\n  ${text}")
endif()
if(KIND STREQUAL "program")
    message(STATUS "${FILE}: full RELRO, BIND_NOW, PIE, stack protector, fortified calls, format checks")
else()
    message(STATUS "${FILE}: full RELRO, BIND_NOW")
endif()
