// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The transcript is written with the real write() on an O_APPEND descriptor
// of the simulator's own (10 or more, never the program's standard three),
// one whole line per call, so a process killed by a signal still leaves every
// line up to its end and nothing half-written.
#include "transcript.h"

#include "real.h"
#include "sim.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

sim_event event_begin(const char *name)
{
    sim_event event;
    event["t"] = static_cast<double>(sim->clock_ns) / 1e9;
    event["ev"] = name;
    return event;
}

void event_write(sim_event &event)
{
    if (!sim || sim->log_fd < 0)
        return;
    int saved_errno = errno;
    // The time the event is written: a command that took time is logged when it ends.
    event["t"] = static_cast<double>(sim->clock_ns) / 1e9;
    // Paths and command lines need not be UTF-8; replace what is not rather
    // than fail.
    std::string line = event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    line += '\n';
    const char *p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = real_write()(sim->log_fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    errno = saved_errno;
}

int transcript_open(const char *path, bool truncate)
{
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    return open_own_file(path, flags, 0644, true);
}
