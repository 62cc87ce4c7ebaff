# Writes wipe_sizes.h: how deep each worker's wipe must reach (see wipe.h),
# from the stack usage the compiler reported for the very objects that are
# linked (-fstack-usage writes name.su beside each name.o).
#
#   cmake -DOBJECTS=a.cpp.o:b.cpp.o -DPOINTER=8 [-DWITH_RETURN_ADDRESS=1] -DOUT=wipe_sizes.h
#         -P stack_frames.cmake
#
# A frame as reported is the stack a function takes below the return address
# (clang) or with it (GCC, -DWITH_RETURN_ADDRESS=1); where it is left out,
# one pointer more is added to every frame. The
# depth of a function is its frame plus the deepest of what it calls. Which
# of the library's routines call which is written below; any other function
# of an object is a helper the compiler did not inline (at -O0 the small
# constexpr ones), and since the call chains among helpers are not known,
# the frames of all of an object's helpers are added to each worker of that
# object. What the C library's routines (malloc, memcpy) hold is not ours.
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

# worker: the object it is in, the routine that calls it and wipes after
# it, and the library's own routines it calls.
set(workers encipher_short encipher_long decipher_short decipher_long checksum_short checksum_long expand_key
    string_to_key)
set(encipher_short_in f_cbc)
set(encipher_long_in f_cbc)
set(decipher_short_in f_cbc)
set(decipher_long_in f_cbc)
set(checksum_short_in f_cksum)
set(checksum_long_in f_cksum)
set(expand_key_in f_sched)
set(string_to_key_in string2key)
foreach(w encipher_short encipher_long decipher_short decipher_long)
    set(${w}_caller cbc_cipher)
endforeach()
set(checksum_short_caller cbc_checksum)
set(checksum_long_caller cbc_checksum)
set(expand_key_caller build_key_schedule)
set(string_to_key_caller derive_key_from_string)
set(string_to_key_calls build_key_schedule cbc_checksum set_odd_parity)
# The routines those calls reach, with the object each is in and the
# workers it calls.
set(build_key_schedule_in f_sched)
set(build_key_schedule_workers expand_key)
set(cbc_checksum_in f_cksum)
set(cbc_checksum_workers checksum_short checksum_long)
set(set_odd_parity_in f_parity)
set(set_odd_parity_workers "")
set(known ${workers} cbc_cipher cbc_checksum build_key_schedule derive_key_from_string set_odd_parity)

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

function(round_up_16 out bytes)
    math(EXPR r "(${bytes} + 15) / 16 * 16")
    set(${out} ${r} PARENT_SCOPE)
endfunction()

# depth_<worker>, size_<worker> (its wipe) and depth_<routine>, in an order
# where what is called comes first.
function(worker_depth w)
    set(d 0)
    foreach(callee IN LISTS ${w}_calls)
        routine_depth(${callee})
        if(depth_${callee} GREATER d)
            set(d ${depth_${callee}})
        endif()
    endforeach()
    set(unit ${${w}_in})
    math(EXPR d "${frame_${w}} + ${helpers_${unit}} + ${d}")
    set(caller ${${w}_caller})
    math(EXPR reach "${d} + ${frame_${caller}} - ${POINTER}")
    round_up_16(size ${reach})
    set(depth_${w} ${d} PARENT_SCOPE)
    set(size_${w} ${size} PARENT_SCOPE)
endfunction()

# A routine's depth: its frame, its object's helpers, and the deepest of its
# workers and of their wipes (the wipe's array and 4 pointers and 16 bytes
# of its own).
macro(routine_depth r)
    if(NOT DEFINED depth_${r})
        set(rd 0)
        foreach(rw IN LISTS ${r}_workers)
            worker_depth(${rw})
            math(EXPR rwiped "${size_${rw}} + 4 * ${POINTER} + 16")
            foreach(rv ${depth_${rw}} ${rwiped})
                if(rv GREATER rd)
                    set(rd ${rv})
                endif()
            endforeach()
        endforeach()
        set(runit ${${r}_in})
        math(EXPR depth_${r} "${frame_${r}} + ${helpers_${runit}} + ${rd}")
    endif()
endmacro()

set(text "// Written by stack_frames.cmake from this build's stack usage reports:\n")
string(APPEND text "// the bytes each worker's wipe zeroes (see wipe.h). Do not edit.\n#pragma once\n\n#include <stddef.h>\n\n")
set(summary "")
foreach(w IN LISTS workers)
    worker_depth(${w})
    string(APPEND text "constexpr size_t wipe_size_${w} = ${size_${w}};  // frames ${depth_${w}} deep\n")
    string(APPEND summary " ${w} ${size_${w}}")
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
