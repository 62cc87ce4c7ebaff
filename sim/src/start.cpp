// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Loading: once at start-up from MCLOAD_SIM (before main, so a malformed
// scenario stops the process before it does anything), or on demand from
// mcload_sim_start for a test that links the library.
#include "real.h"
#include "sim.h"
#include "transcript.h"

#include "mcload_sim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

sim_state *sim;

namespace {

// One line on standard error, written at once with the real descriptor.
void complain(const char *file, const std::string &what)
{
    std::string line = std::string("mcload-sim: ") + file + ": " + what + "\n";
    ssize_t ignored = real_write()(2, line.data(), line.size());
    (void)ignored;
}

// The line for memory that runs out while a scenario loads, made before the
// load begins: the library is built without exceptions, so a failed
// allocation comes to out_of_memory, which can only write it and end.
char out_of_memory_line[4200];
size_t out_of_memory_length;

void out_of_memory()
{
    ssize_t ignored = real_write()(2, out_of_memory_line, out_of_memory_length);
    (void)ignored;
    _exit(99);
}

// Prepares the line and puts out_of_memory in place; returns what was there.
std::new_handler while_loading(const char *scenario)
{
    snprintf(out_of_memory_line, sizeof out_of_memory_line, "mcload-sim: %s: out of memory while loading\n",
             scenario);
    out_of_memory_length = strlen(out_of_memory_line);
    real_write();  // looked up now: dlsym may allocate, which out_of_memory must not
    return std::set_new_handler(out_of_memory);
}

// A fresh state from the scenario, with its transcript open; null after the
// complaint when either cannot be had.
sim_state *new_state(const char *scenario, const char *log, bool truncate)
{
    const std::new_handler before = while_loading(scenario);
    sim_state *state = new sim_state{};
    state->log_fd = -1;
    state->scenario_path = scenario;
    std::string error;
    const int loaded = load_scenario(scenario, state, &error);
    std::set_new_handler(before);
    if (loaded != 0) {
        complain(scenario, error);
        delete state;
        return nullptr;
    }
    if (log && *log) {
        state->log_fd = transcript_open(log, truncate);
        if (state->log_fd < 0) {
            complain(log, state->log_fd == -2
                              ? "cannot open the transcript: not a regular file or a character device"
                              : std::string("cannot open the transcript: ") + strerror(errno));
            delete state;
            return nullptr;
        }
    }
    return state;
}

void drop_state()
{
    sim_state *old = sim;
    sim = nullptr;
    if (!old)
        return;
    // Descriptors still open on the old nodes stay open as plain /dev/null.
    if (old->log_fd >= 0)
        real_close_file(old->log_fd);
    delete old;
}

__attribute__((constructor)) void load_from_environment()
{
    const char *scenario = getenv("MCLOAD_SIM");
    if (!scenario || !*scenario)
        return;
    sim_state *state = new_state(scenario, getenv("MCLOAD_SIM_LOG"), false);
    if (!state)
        _exit(99);
    sim = state;
}

}  // namespace

SIM_EXPORT int mcload_sim_start(const char *scenario_path, const char *log_path)
{
    int saved_errno = errno;
    drop_state();
    if (!scenario_path)
        return 0;
    sim = new_state(scenario_path, log_path, true);
    errno = saved_errno;
    return sim ? 0 : -1;
}
