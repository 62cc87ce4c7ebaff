// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The host around the drives: the effective user (geteuid) and the command
// shell (system), so that a run needs no root and runs no command (with real
// devices the shell runs it). The clock is in clock.cpp.
#include "real.h"
#include "sim.h"
#include "transcript.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace {

SIM_REAL(geteuid)
SIM_REAL(system)

// A command line given to system() (null: the question whether there is a
// shell) and its result, simulated or real.
sim_event system_event(const char *command, int result)
{
    sim_event event = event_begin("system");
    if (command)
        event["command"] = command;
    else
        event["command"] = nullptr;
    event["result"] = result;
    return event;
}

// With real devices the shell really runs the command; the line says what
// it returned.
int real_shell(const char *command)
{
    int result = real_system()(command);
    const int error = errno;
    sim_event event = system_event(command, result);
    event_write(event);
    raise_due_signals();
    errno = error;
    return result;
}

}  // namespace

SIM_EXPORT uid_t geteuid() noexcept
{
    if (!sim)
        return real_geteuid()();
    return sim->euid;
}

// Records the command line and runs nothing. As the C library's does, a null
// command asks whether a shell is there: it is.
SIM_EXPORT int system(const char *command)
{
    if (!sim)
        return real_system()(command);
    // Counted for the signals at "system", which come as it returns.
    count_call(kind_system, nullptr);
    if (sim->real_devices)
        return real_shell(command);
    int result = command ? sim->system_status : 1;
    sim_event event = system_event(command, result);
    // The eject that the real mt would have done.
    if (command && result == 0) {
        std::string node = shell_offline(command);
        if (!node.empty())
            event["offline"] = node;
    }
    event_write(event);
    raise_due_signals();
    return result;
}
