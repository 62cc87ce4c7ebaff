/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// mcload's main.cpp built once as a test object (the mcload_under_test
// library): the in-process tests, the pass-through tests and the fuzz targets
// link this one copy. Its entry point is mcload_main, so the test runner's or
// the fuzzer's own main stands. Five of its C library calls go through the
// hooks below, where a test can make an allocation fail, a read come in
// pieces, a wait end at once, or count the purges of standard input (only
// discard_pending_input purges it). Each hook is the C library's own call
// until a test sets it; nothing else of main.cpp differs from the program's.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <sys/types.h>

int mcload_main(int argc, char **argv);

struct main_hooks {
    void *(*malloc)(size_t size);
    void *(*calloc)(size_t count, size_t size);
    ssize_t (*read)(int fd, void *buffer, size_t count);
    int (*clock_nanosleep)(clockid_t clock, int flags, const timespec *request, timespec *rest);
    void (*fpurge)(FILE *stream);
};

extern main_hooks mcload_hooks;
