/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// One random soak session, drawn from its seed alone: the simulated host
// (drives, faults, unit attentions, signals raised at the simulator's events),
// the firmware image, and what the operator and the outside will do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

// A small, fixed generator (splitmix64), so a seed draws the same session on
// every build and every standard library.
struct soak_random {
    uint64_t state;
};
uint64_t next_random(soak_random *r);
int pick(soak_random *r, int low, int high);  // low..high, both included
bool chance(soak_random *r, int percent);

// What the soak knows of a drive it put into the scenario.
struct planned_drive {
    std::string id;  // the scenario's drive id, as the transcript names it
    bool chunked;    // a family whose download goes in chunks of the block limit
    int max_block;   // the block limit the drive reports
};

// When the test itself signals the process (kill), or hangs up its terminal.
enum class outside_when { never, at_start, after_input, after_text };

struct session_plan {
    uint64_t seed;
    nlohmann::json scenario;
    std::string image;
    std::vector<planned_drive> drives;
    int inputs;  // answers typed before the operator ends the input
    outside_when outside;
    int outside_input;         // after_input: after this many inputs
    std::string outside_text;  // after_text: once this text is on the screen
    int outside_delay_ms;
    int outside_signal;     // 0: hang up the terminal instead
    int faults;             // faults put into the scenario
    int simulator_signals;  // signals the scenario raises
};

session_plan make_plan(uint64_t seed);

// The lengths of the prefix a drive may hold after a download to it: whole
// chunks, or the whole image.
bool whole_chunks(const planned_drive &drive, size_t image_size, size_t held);
