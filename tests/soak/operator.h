/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// Runs one soak session: the real mcload on its terminal, a random operator
// answering whatever it asks, and the outside striking when the plan says.
#pragma once

#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "plan.h"

struct session_record {
    int status = 0;  // raw wait status, mc_timed_out or mc_not_started
    std::string start_error;
    std::string out, err;
    std::vector<nlohmann::json> transcript;
    std::vector<std::string> typed;  // what went to the terminal, in order
    bool traced = false;             // mcload ran with -t
    bool err_on_terminal = false;    // standard error went to the terminal, not a pipe
    bool err_closed = false;         // mcload was started with standard error closed
    int outside_signal = -1;         // the signal the test sent, -1 for none, 0 for a hang-up
    int keys_interrupt = 0;          // ^C typed
    int keys_quit = 0;               // ^\ typed
    bool ended_input = false;        // the operator typed end of input
    bool stalled = false;            // the program went quiet with no question on the screen
};

// limit_ms: the time the whole session may take, the program's end included.
session_record run_session(const session_plan &plan, int limit_ms);
