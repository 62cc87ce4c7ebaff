// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

#include "guarded.h"

#include <sanitizer/asan_interface.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

size_t page_size()
{
    static const size_t size = size_t(sysconf(_SC_PAGESIZE));
    return size;
}

void must(bool ok, const char *what)
{
    if (!ok) {
        perror(what);
        abort();
    }
}

}  // namespace

guarded_area guarded_area_make(size_t capacity)
{
    const size_t page = page_size();
    // Rounds up to whole pages with 8 bytes to spare, so the largest slack, 7, still fits: with
    // 4096-byte pages, capacity 4104 gives 8207 / 4096 = 2 pages.
    const size_t pages = (capacity + 8 + page - 1) / page;
    void *map = mmap(nullptr, (pages + 2) * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    must(map != MAP_FAILED, "mmap");
    guarded_area area{static_cast<uint8_t *>(map) + page, pages * page, false};
    // Opens only the middle pages; the first and last keep PROT_NONE.
    must(mprotect(area.usable, area.usable_size, PROT_READ | PROT_WRITE) == 0, "mprotect");
    return area;
}

uint8_t *guarded_place(guarded_area *area, size_t n, placement where)
{
    if (n + size_t(where.slack) > area->usable_size)
        abort();
    // With 4096 usable bytes, n 48 and slack 3, the buffer starts at offset 4045 and ends 3 bytes
    // short of the page after.
    uint8_t *start =
        where.at_start ? area->usable : area->usable + area->usable_size - size_t(where.slack) - n;
    // Poison everything first, then open the buffer; the other order would leave the buffer itself
    // poisoned.
    ASAN_POISON_MEMORY_REGION(area->usable, area->usable_size);
    ASAN_UNPOISON_MEMORY_REGION(start, n);
    return start;
}

void guarded_read_only(guarded_area *area)
{
    must(mprotect(area->usable, area->usable_size, PROT_READ) == 0, "mprotect");
    area->read_only = true;
}

void guarded_release(guarded_area *area)
{
    ASAN_UNPOISON_MEMORY_REGION(area->usable, area->usable_size);
    if (area->read_only) {
        must(mprotect(area->usable, area->usable_size, PROT_READ | PROT_WRITE) == 0, "mprotect");
        area->read_only = false;
    }
}

placement draw_placement(FuzzedDataProvider &in)
{
    const uint8_t choice = in.ConsumeIntegral<uint8_t>();
    // Values 0 to 31, one in eight, pick the start; otherwise the low three bits are the slack, so
    // 45 gives 5.
    if (choice < 32)
        return placement{true, 0};
    return placement{false, choice & 7};
}
