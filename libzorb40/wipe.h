// Wipes that the optimiser may not drop, for key material the library has
// finished with: schedules and copies in its own storage, and the dead
// frames its cipher loops leave below their caller.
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

// Called right after a routine has returned, from the same frame: its own
// frame then lies where that routine's was, and it zeroes the bytes below
// it, spilled schedule words and the per-call schedule copy included. The
// caller names how many, at least the frame of the routine it wipes after
// (the stack wipe test checks that nothing is left). Never inlined, or its
// frame would not be a frame of its own.
//
// The zeros are written by plain stores, which the compiler puts inline:
// SSE2 stores on x86_64 and 4-byte ones on i386, whose baseline has no SSE.
// memset through the import cost some 14 ns a call on x86_64, and the
// string store GCC makes of it on i386 starts slowly: for the 80 to 200
// bytes of a frame, the plain stores are the faster on both.
template <size_t bytes> __attribute__((noinline)) void wipe_dead_stack()
{
    static_assert(bytes % 16 == 0);
    using word_type = uintptr_t;
    word_type area[bytes / sizeof(word_type)];
#pragma GCC unroll 128
    for (word_type &word : area)
        word = 0;
    __asm__ __volatile__("" : : "r"(area) : "memory");
}
