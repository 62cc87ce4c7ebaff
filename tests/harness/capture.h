/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// What the code under test writes to standard output and standard error, at
// the descriptor level, caught in the test process. Needs no test framework,
// so the fuzz targets catch output the same way.
#pragma once

#include <string>

struct captured {
    std::string out;
    std::string err;
};
// Both streams from start_capture() to stop_capture().
void start_capture();
captured stop_capture();

// Standard output alone (standard error stays ours, so a sanitizer's report
// still shows).
void start_capture_out();
std::string stop_capture_out();

// Runs fn with standard error caught; returns what it wrote there.
std::string capture_stderr(void (*fn)(void *), void *arg);
