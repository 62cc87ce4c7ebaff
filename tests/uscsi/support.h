/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// The pass-through tests' view of main.cpp's console, which they link as the
// harness's test object (main_under_test.h).
#pragma once

#include "capture.h"

// Calls of discard_pending_input since the last reset_support().
extern int discard_calls;

// Sets debug to 0 and the call count to 0, and counts the calls from then on.
void reset_support();
