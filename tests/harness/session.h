/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// One run of mcload on simulated drives, with a firmware image written to the
// run's own temp dir, and the usual dialogue of one confirmed download.
#pragma once

#include <memory>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "dialogue.h"
#include "expect.h"
#include "scenario.h"
#include "transcript.h"

// The run is declared after its dir, so it ends (child killed and reaped)
// before the dir goes.
struct session {
    mc_dir_ptr dir;
    std::string image_path;
    mc_run_ptr run;
};
using session_ptr = std::unique_ptr<session>;

// mcload <options...> <image file> on the scenario; err_on_terminal: standard
// error on the terminal too (mc_start_on_terminal), else on a pipe.
session_ptr start_session(const std::string &image, const std::vector<std::string> &options,
                          const nlohmann::json &scenario, bool err_on_terminal = false);
// The same, the child started as setup says (closed descriptors, a stack
// limit, the terminal's width, standard output a pipe).
session_ptr start_session_with(const std::string &image, const std::vector<std::string> &options,
                               const nlohmann::json &scenario, const mc_child_setup &setup);

// Waits for `text`, then types `line` and Enter. False when the text never came.
bool reply(mc_run *run, const std::string &text, const std::string &line, int timeout_ms = 5000);

struct download_dialogue {
    std::vector<std::string> options;  // before the file name, e.g. "-t"
    int drives = 1;                    // drives in the first list
    int drives_after = 1;              // drives in the rebuilt list; 0: the program ends there
    int choice = 0;
    bool unknown_family = false;     // the default-mode question comes first
    bool quit_by_interrupt = false;  // the interrupt key at the last prompt instead of -1
    int timeout_ms = 5000;           // for each text waited for, and for the end
    bool err_on_terminal = false;    // standard error on the terminal, not a pipe
};

// How a run ended and what it left.
struct outcome {
    std::string missed;  // the first text the dialogue waited for in vain; empty when all came
    int status;          // raw wait status
    std::string out, err;
    std::vector<event> transcript;
    std::string image_path;  // the image the run was given, if the harness wrote one
};

// Runs mcload with args on the scenario to its end, with nothing typed
// (dir: its working dir, or empty for one of its own).
outcome run_to_end(const std::string &dir, const std::vector<std::string> &args, const json &scenario);

// Two downloads from a one-drive list, each chosen, confirmed and closed with
// Enter, then -1 at the prompt. Returns the first text that never came, or "".
std::string download_twice_then_quit(mc_run *run);

// Starts mcload, chooses a drive, answers yes to every question, presses Enter
// after the download and quits at the next prompt.
outcome run_download(const nlohmann::json &scenario, const std::string &image, const download_dialogue &d);

// Status, standard output and standard error of a run, for failure messages.
std::string describe(const outcome &o);
