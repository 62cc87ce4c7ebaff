// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

#include "alloc_hooks.h"

#include <stdint.h>

// Stands between the library and the real allocator. While a watch runs, __wrap_malloc notes the
// blocks it hands out in a fixed table, and __wrap_free looks them up there to test their bytes
// and update the record. alloc_watch_start clears this shared state first.
extern "C" void *__real_malloc(size_t n);
extern "C" void __real_free(void *p);

namespace {

bool watching = false;
alloc_watch seen;

struct block {
    void *p;
    size_t n;
};
block blocks[64];
int block_count = 0;

}  // namespace

void alloc_watch_start(int fail_at)
{
    seen = alloc_watch{};
    seen.fail_at = fail_at;
    block_count = 0;
    watching = true;
}

alloc_watch alloc_watch_stop()
{
    watching = false;
    return seen;
}

extern "C" void *__wrap_malloc(size_t n)
{
    if (!watching)
        return __real_malloc(n);
    ++seen.mallocs;
    if (seen.mallocs == seen.fail_at)
        return nullptr;
    void *p = __real_malloc(n);
    // A block that finds the table full is still handed out but goes untracked, so its free
    // changes no count.
    if (p && block_count < 64) {
        blocks[block_count++] = block{p, n};
        ++seen.live;
    }
    return p;
}

extern "C" void __wrap_free(void *p)
{
    if (watching && p) {
        for (int i = 0; i < block_count; ++i) {
            if (blocks[i].p != p)
                continue;
            // The bytes have to be read before __real_free gives the block up.
            const uint8_t *b = static_cast<const uint8_t *>(p);
            for (size_t k = 0; k < blocks[i].n; ++k)
                if (b[k]) {
                    ++seen.freed_dirty;
                    break;
                }
            seen.last_freed_size = blocks[i].n;
            ++seen.frees;
            --seen.live;
            // The last entry fills the gap, as the table's order carries no meaning.
            blocks[i] = blocks[--block_count];
            break;
        }
    }
    __real_free(p);
}
