# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# Writes wipe_sizes.h: how deep each worker's wipe must reach (see wipe.h),
# from the stack usage the compiler reported for the very objects that are
# linked (-fstack-usage writes name.su beside each name.o).
#
#   cmake -DOBJECTS=a.cpp.o:b.cpp.o -DPOINTER=8 [-DWITH_RETURN_ADDRESS=1] -DOUT=wipe_sizes.h
#         -P stack_frames.cmake
#
# A frame as reported is the stack a function takes below the return address
# (clang) or with it (GCC, -DWITH_RETURN_ADDRESS=1); where it is left out,
# one pointer more is added to every frame. The depth of a function is its
# frame plus the deepest of what it calls. Which of the library's routines
# call which is written below; any other function of an object is a helper
# the compiler did not inline (at -O0 the small constexpr ones), and since
# the call chains among helpers are not known, the frames of all of an
# object's helpers are added to each routine of that object. What the C
# library's routines (malloc, memcpy) hold is not ours.
#
# A wipe is called from the same routine as its worker, or jumped to from
# its end (wipe.h); its array starts at or below its return address. Jumped
# to, the wipe's return address is the routine's own, so the array must
# reach over the routine's frame (less that address) and the depth of the
# worker's frames below it; called, it starts lower and reaches further.
# Where arguments are pushed (i386), GCC's report of the routine's frame
# holds the deepest of its pushes ("dynamic,bounded"), below which the
# worker's frames then start. Sizes are rounded up to 16.
cmake_minimum_required(VERSION 3.25)

foreach(var OBJECTS POINTER OUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "stack_frames: ${var} not given")
    endif()
endforeach()

string(REPLACE ":" ";" OBJECTS "${OBJECTS}")

# Each of the library's routines that matter here: the object it is in
# (_in), the routines it calls (_calls) and the workers it calls and then
# wipes after (_wipes).
set(cbc_cipher_in f_cbc)
set(cbc_cipher_wipes encipher_short encipher_long decipher_short decipher_long)
set(cbc_checksum_in f_cksum)
set(cbc_checksum_wipes checksum_short checksum_long)
set(checksum_unwiped_in f_cksum)
set(checksum_unwiped_calls checksum_short checksum_long)
set(build_key_schedule_in f_sched)
set(build_key_schedule_wipes expand_key)
set(key_schedule_unwiped_in f_sched)
set(key_schedule_unwiped_calls expand_key)
set(derive_key_from_string_in string2key)
set(derive_key_from_string_wipes string_to_key)
set(set_odd_parity_in f_parity)
foreach(w encipher_short encipher_long decipher_short decipher_long)
    set(${w}_in f_cbc)
endforeach()
set(checksum_short_in f_cksum)
set(checksum_long_in f_cksum)
set(expand_key_in f_sched)
set(string_to_key_in string2key)
set(string_to_key_calls key_schedule_unwiped checksum_unwiped set_odd_parity)
set(known cbc_cipher cbc_checksum checksum_unwiped build_key_schedule key_schedule_unwiped derive_key_from_string
    set_odd_parity
    encipher_short encipher_long decipher_short decipher_long checksum_short checksum_long expand_key
    string_to_key)
set(workers "")
foreach(r IN LISTS known)
    foreach(w IN LISTS ${r}_wipes)
        list(APPEND workers ${w})
        set(${w}_wiper ${r})
    endforeach()
endforeach()

# Every function of every object: frame_<name> and, per object, the sum of
# its helpers' frames (helpers_<object>).
foreach(object IN LISTS OBJECTS)
    string(REGEX REPLACE "\\.o(bj)?$" ".su" su ${object})
    # clang writes no report for an object without functions (f_tables);
    # a missing report of one with a worker fails below.
    if(NOT EXISTS ${su})
        continue()
    endif()
    get_filename_component(unit ${object} NAME)
    string(REGEX REPLACE "\\..*" "" unit ${unit})
    set(helpers_${unit} 0)
    file(STRINGS ${su} lines)
    foreach(line IN LISTS lines)
        # file:line[:column]:function<TAB>bytes<TAB>qualifiers
        if(NOT line MATCHES "^(.*)\t([0-9]+)\t([a-z,]+)$")
            message(FATAL_ERROR "stack_frames: cannot read '${line}' in ${su}")
        endif()
        set(function "${CMAKE_MATCH_1}")
        set(bytes ${CMAKE_MATCH_2})
        if(NOT WITH_RETURN_ADDRESS)
            math(EXPR bytes "${bytes} + ${POINTER}")
        endif()
        set(qualifiers "${CMAKE_MATCH_3}")
        if(qualifiers MATCHES "dynamic" AND NOT qualifiers MATCHES "bounded")
            message(FATAL_ERROR "stack_frames: ${function} has a frame of dynamic size; no wipe can be sized for it")
        endif()
        # GCC names the function with its type ("int f(const u8*, ...)",
        # "void {anonymous}::g()"), clang with its symbol.
        if(function MATCHES "^(.*[^A-Za-z0-9_])?([A-Za-z_][A-Za-z0-9_]*)( \\[with [^]]*\\])?\\(")
            set(name ${CMAKE_MATCH_2})
        elseif(function MATCHES ":([A-Za-z_][A-Za-z0-9_.$]*)$")
            set(name ${CMAKE_MATCH_1})
            # A mangled name of internal linkage or of the anonymous
            # namespace: the identifier after its length.
            if(name MATCHES "^_Z(L|N12_GLOBAL__N_1)([0-9]+)(.*)")
                string(SUBSTRING "${CMAKE_MATCH_3}" 0 ${CMAKE_MATCH_2} name)
            endif()
        else()
            message(FATAL_ERROR "stack_frames: no function name in '${function}' (${su})")
        endif()
        if(name IN_LIST known)
            set(frame_${name} ${bytes})
        else()
            math(EXPR helpers_${unit} "${helpers_${unit}} + ${bytes}")
        endif()
    endforeach()
endforeach()

foreach(name IN LISTS known)
    if(NOT DEFINED frame_${name})
        message(FATAL_ERROR "stack_frames: ${name} is not in the stack usage reports of ${OBJECTS} "
                            "(is -fstack-usage given?)")
    endif()
endforeach()

# A routine's depth: its frame, its object's helpers, and the deepest of
# what it calls: the routines it calls, and the workers it wipes after and
# their wipes (the wipe's array, and 4 pointers and 16 bytes of its own).
# Kept as global properties, so that each is worked out once.
function(depth_of r)
    get_property(known_depth GLOBAL PROPERTY zorb_depth_${r} SET)
    if(known_depth)
        return()
    endif()
    set(deepest 0)
    foreach(c IN LISTS ${r}_calls ${r}_wipes)
        depth_of(${c})
        get_property(d GLOBAL PROPERTY zorb_depth_${c})
        if(d GREATER deepest)
            set(deepest ${d})
        endif()
    endforeach()
    foreach(w IN LISTS ${r}_wipes)
        wipe_size_of(${w})
        get_property(size GLOBAL PROPERTY zorb_wipe_${w})
        math(EXPR d "${size} + 4 * ${POINTER} + 16")
        if(d GREATER deepest)
            set(deepest ${d})
        endif()
    endforeach()
    set(unit ${${r}_in})
    math(EXPR d "${frame_${r}} + ${helpers_${unit}} + ${deepest}")
    set_property(GLOBAL PROPERTY zorb_depth_${r} ${d})
endfunction()

# A worker's wipe: the worker's depth and its wiper's frame less the
# return address (see above), rounded up to 16.
function(wipe_size_of w)
    depth_of(${w})
    get_property(d GLOBAL PROPERTY zorb_depth_${w})
    set(wiper ${${w}_wiper})
    math(EXPR size "(${d} + ${frame_${wiper}} - ${POINTER} + 15) / 16 * 16")
    set_property(GLOBAL PROPERTY zorb_wipe_${w} ${size})
endfunction()

set(text "// Written by stack_frames.cmake from this build's stack usage reports:\n")
string(APPEND text "// the bytes each worker's wipe zeroes (see wipe.h). Do not edit.\n#pragma once\n\n#include <stddef.h>\n\n")
set(summary "")
foreach(w IN LISTS workers)
    wipe_size_of(${w})
    get_property(size GLOBAL PROPERTY zorb_wipe_${w})
    get_property(d GLOBAL PROPERTY zorb_depth_${w})
    string(APPEND text "constexpr size_t wipe_size_${w} = ${size};  // frames ${d} deep\n")
    string(APPEND summary " ${w} ${size}")
endforeach()

# Only a changed header is written, so that an unchanged build relinks nothing.
set(old "")
if(EXISTS ${OUT})
    file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
    file(WRITE ${OUT} "${text}")
endif()
message(STATUS "libzorb40 wipes (bytes):${summary}")
