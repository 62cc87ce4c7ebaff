/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// Buffers that touch an inaccessible page: every byte of the mapping outside
// the buffer is either a PROT_NONE page or poisoned for AddressSanitizer, so
// a single byte read or written outside it stops the fuzzer at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <fuzzer/FuzzedDataProvider.h>

// One mapping: a PROT_NONE page, `pages` usable pages, a PROT_NONE page.
struct guarded_area {
    uint8_t *usable;
    size_t usable_size;
    bool read_only;
};

// Where a buffer sits in its area: against the page after it, `slack`
// poisoned bytes before that page (0 to 7, so the start is misaligned); or
// starting right after the page before it.
struct placement {
    bool at_start;
    int slack;
};

// An area for buffers of up to capacity bytes; made once and reused.
guarded_area guarded_area_make(size_t capacity);

// A buffer of n bytes in the area, everything else poisoned. The area must
// be released before it is placed again.
uint8_t *guarded_place(guarded_area *area, size_t n, placement where);

// Makes the whole area read-only (until released): a write through the
// buffer then faults.
void guarded_read_only(guarded_area *area);

// Unpoisons the area and makes it writable again.
void guarded_release(guarded_area *area);

// A placement drawn from the fuzz input: mostly against the page after.
placement draw_placement(FuzzedDataProvider &in);
