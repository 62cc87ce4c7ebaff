/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// What one soak session must show, read from its status, its output and the
// simulator's transcript, and what it counted.
#pragma once

#include <string>
#include <vector>

#include "operator.h"
#include "plan.h"

struct verdict {
    std::vector<std::string> problems;  // empty: the session passed
    std::string outcome;                // "exit 0", "exit 255", "signal 2", "timeout", "not started"
    int downloads = 0;                  // ejects, each the start of a download
    int written = 0;                    // downloads that sent a WRITE BUFFER
    int successes = 0;                  // "Downloading Successful" lines
    int whole_images = 0;               // drives left holding the whole image
    int bus_resets = 0;                 // resets of the bus after a failed target reset
    int signals_raised = 0;             // signals the simulator raised
    int boxes = 0;                      // warning boxes: interrupts that came during a download
};

verdict judge(const session_plan &plan, const session_record &record);
