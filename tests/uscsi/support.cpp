// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// discard_pending_input counted through the hook on its purge of standard
// input, the only purge main.cpp makes.
#include "support.h"

#include "main_under_test.h"
#include "mcload.h"

#include <cstdio>
#include <stdio_ext.h>

int discard_calls;

namespace {

void counted_purge(FILE *stream)
{
    discard_calls++;
    __fpurge(stream);
}

}  // namespace

void reset_support()
{
    debug = 0;
    discard_calls = 0;
    mcload_hooks.fpurge = counted_purge;
}
