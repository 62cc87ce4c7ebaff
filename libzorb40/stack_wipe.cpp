// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The wipes of the dead stack, one per worker (see wipe.h), each as deep
// as wipe_sizes.h says: the depth of that worker's frames as the compiler
// of this build laid them out.
#include "wipe.h"
#include "wipe_sizes.h"

namespace {

// Called (or jumped to) right after a worker has returned, from the same
// frame, so that the array lies where the worker's frames were. The zeros
// are written by plain stores, which the compiler puts inline: SSE2 stores
// on x86_64 and 4-byte ones on i386, whose baseline has no SSE. memset
// through the import cost some 14 ns a call on x86_64, and the string store
// GCC makes of it on i386 starts slowly: for the 80 to 200 bytes of a short
// call's frames, the plain stores are the faster on both. From 256 bytes on
// i386 the C library's memset, which stores 16 bytes at a time where the
// processor has SSE2, is the faster (this file is compiled with
// -fno-builtin-memset, so that the call is made).
template <size_t bytes> ZORB_INLINE void zero_dead_stack()
{
    static_assert(bytes % 16 == 0 && bytes > 0);
    using word_type = uintptr_t;
    word_type area[bytes / sizeof(word_type)];
    if constexpr (sizeof(void *) == 4 && bytes >= 256) {
        memset(area, 0, bytes);
    } else {
#pragma GCC unroll 128
        for (word_type &word : area)
            word = 0;
    }
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

}  // namespace

extern "C" {

#define ZORB_WIPE_AFTER(worker)                                                                              \
    __attribute__((noinline)) uint32_t wipe_after_##worker(uint32_t result)                                  \
    {                                                                                                        \
        zero_dead_stack<wipe_size_##worker>();                                                               \
        return result;                                                                                       \
    }

ZORB_WIPE_AFTER(encipher_short)
ZORB_WIPE_AFTER(encipher_long)
ZORB_WIPE_AFTER(decipher_short)
ZORB_WIPE_AFTER(decipher_long)
ZORB_WIPE_AFTER(checksum_short)
ZORB_WIPE_AFTER(checksum_long)
ZORB_WIPE_AFTER(expand_key)
ZORB_WIPE_AFTER(string_to_key)
}
