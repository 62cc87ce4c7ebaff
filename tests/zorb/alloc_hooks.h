/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// Watches the library's malloc and free. The test executables are linked
// with --wrap=malloc --wrap=free, so every call from the library's objects
// comes here first; outside a watch the calls pass straight through.
#pragma once

#include <stddef.h>

struct alloc_watch {
    int fail_at;      // the n-th malloc (1-based) returns null; 0 never
    int mallocs;      // calls to malloc while watched
    int frees;        // calls to free of a watched block
    int live;         // watched blocks not yet freed
    int freed_dirty;  // watched blocks that held a nonzero byte when freed
    size_t last_freed_size;
};

// Starts a watch with a fresh record; stops it and returns what was seen.
void alloc_watch_start(int fail_at);
alloc_watch alloc_watch_stop();
