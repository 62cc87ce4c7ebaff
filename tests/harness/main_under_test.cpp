// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// main.cpp as the test object main_under_test.h describes. The C library's
// headers come first, unrenamed, and the hooks take their calls from them;
// then the five names are routed through the hooks and main.cpp's own
// includes of those headers are no-ops.
#include "main_under_test.h"

#include <cstdlib>
#include <stdio_ext.h>
#include <unistd.h>

// Constant-initialised, so a test's own static set-up may already change it.
constinit main_hooks mcload_hooks = {malloc, calloc, read, clock_nanosleep, __fpurge};

#define main mcload_main
#define malloc mcload_hooks.malloc
#define calloc mcload_hooks.calloc
#define read mcload_hooks.read
#define clock_nanosleep mcload_hooks.clock_nanosleep
#define __fpurge mcload_hooks.fpurge
#include "main.cpp"
