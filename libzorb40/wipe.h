/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// Wipes that the optimiser may not drop, for key material the library has
// finished with: schedules and copies in its own storage, and the dead
// frames its routines leave below their caller.
//
// How the dead frames are wiped. Each exported routine that handles a
// schedule or a key runs the work in a routine of its own (a worker, never
// inlined), and once that has returned ends on the worker's wipe, which the
// compiler makes a jump (or, unoptimised, a call): the wipe's frame then
// lies over the routine's and where the worker's was, and it zeroes an
// array as deep as the worker and everything it called. How deep that is,
// is not guessed: every object of the library is compiled with -fstack-usage (and
// on x86_64 -mno-red-zone, so that a leaf's frame is all below its stack
// pointer and counted), and stack_frames.cmake reads what the compiler
// reports for this very build, adds up the frames along each worker's
// calls and writes the depths into wipe_sizes.h, from which stack_wipe.cpp
// sizes each wipe. A new compiler, version or flag set thus gets wipes of
// its own frames. A worker the reader cannot find, or a frame of dynamic
// size, fails the build; the stack wipe test checks the shipped library,
// and the build matrix test every compiler and flag set, for what is left.
#pragma once

#include <string.h>

#include "zorb_types.h"

// Zeroes n bytes in a way the compiler may not drop as a dead store: the
// empty asm could read the memory after the memset.
ZORB_INLINE void wipe(void *p, size_t n)
{
    memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// One wipe per worker (stack_wipe.cpp), named after it. Each returns the
// result it is given, so that the routine may end on it: the compiler then
// jumps to the wipe instead of calling it, one return fewer, and the wipe's
// frame begins where the routine's own did (stack_frames.cmake sizes it for
// either).
#pragma GCC visibility push(hidden)
extern "C" {
uint32_t wipe_after_encipher_short(uint32_t result);
uint32_t wipe_after_encipher_long(uint32_t result);
uint32_t wipe_after_decipher_short(uint32_t result);
uint32_t wipe_after_decipher_long(uint32_t result);
uint32_t wipe_after_checksum_short(uint32_t result);
uint32_t wipe_after_checksum_long(uint32_t result);
uint32_t wipe_after_expand_key(uint32_t result);
uint32_t wipe_after_string_to_key(uint32_t result);

// Workers that string-to-key calls itself, under its own wipe, rather than
// build_key_schedule and cbc_checksum with theirs: one wipe instead of three.
void key_schedule_unwiped(const des_key key, key_schedule *schedule);
void checksum_unwiped(const u8 *input, u8 *output, int32_t length, const key_schedule *schedule,
                      const u8 *iv);
}
#pragma GCC visibility pop
