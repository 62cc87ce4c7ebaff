/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// A program started with the drive simulator preloaded into its own
// environment alone, never into the test process.
#pragma once

#include <string>
#include <vector>

struct preload_child {
    std::string program;                     // path of the executable
    std::string argv0;                       // its argv[0]; empty: the program's path
    std::vector<std::string> args;           // after argv[0]
    std::string dir;                         // its working dir; empty: ours
    std::string scenario;                    // MCLOAD_SIM; empty: none
    std::string log;                         // MCLOAD_SIM_LOG; empty: none
    std::vector<std::string> preload_first;  // libraries preloaded before the simulator
    std::vector<std::string> env;            // more NAME=value
    bool sanitized = false;  // built with AddressSanitizer: the simulator goes in front of its runtime
    std::string out_path, err_path;  // standard output and error to these files; empty: ours
};

// The child's environment: ours, with the simulator put in front and nothing
// of an earlier simulator run left over.
std::vector<std::string> preload_env(const preload_child &child);

struct preloaded_run {
    int status;       // raw wait status; 127 << 8 when the program could not be run
    std::string out;  // what went to out_path
    std::string err;  // what went to err_path
};
// Runs the child to its end.
preloaded_run run_preloaded(const preload_child &child);

// A file's bytes, "" when it cannot be read.
std::string read_file(const std::string &path);
