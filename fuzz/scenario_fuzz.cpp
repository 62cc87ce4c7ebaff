// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The simulator's scenario reader on arbitrary text. It must not crash; a
// refusal must be one line (the simulator prints it as "mcload-sim: <file>:
// <error>" and stops); a scenario it accepts must hold only what the rest of
// the simulator trusts it to hold.
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "sim.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &detail)
{
    fprintf(stderr, "scenario_fuzz: %s: %s\n", what, detail.c_str());
    abort();
}

// The text is handed over as a file, the way the simulator gets it.
const char *scenario_file(int *fd)
{
    static char path[64];
    static int memfd = -1;
    if (memfd < 0) {
        memfd = memfd_create("scenario", 0);
        if (memfd < 0)
            abort();
        snprintf(path, sizeof path, "/proc/self/fd/%d", memfd);
    }
    *fd = memfd;
    return path;
}

void check_accepted(const sim_state &state)
{
    for (const sim_entry &entry : state.entries)
        if (entry.drive < -1 || entry.drive >= int(state.drives.size()) || entry.name.empty())
            fail("an accepted entry", entry.name);
    for (const sim_drive &drive : state.drives) {
        if (drive.inquiry_length < 0 || drive.inquiry_length > 255 ||
            drive.inquiry.size() < size_t(drive.inquiry_length) || drive.block_limits.size() != 6 ||
            drive.writebuf_us < 0)
            fail("an accepted drive", drive.id);
        for (const sim_fault &fault : drive.faults)
            if (fault.kind < 0 || fault.kind >= kind_count || fault.kind == kind_sleep || fault.n < 1 ||
                fault.sense.size() > 255)
                fail("an accepted fault", drive.id);
    }
    for (const sim_signal &signal : state.signals)
        if (signal.at < 0 || signal.at >= kind_count || signal.n < 1)
            fail("an accepted signal", std::to_string(signal.at));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd;
    const char *path = scenario_file(&fd);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        abort();

    sim_state state{};
    state.log_fd = -1;
    std::string error;
    const int result = load_scenario(path, &state, &error);
    if (result != 0) {
        if (result != -1)
            fail("load_scenario returned neither 0 nor -1", std::to_string(result));
        if (error.empty())
            fail("a refusal without a message", "");
        if (error.find('\n') != std::string::npos)
            fail("a refusal of more than one line", error);
        return 0;
    }
    check_accepted(state);
    return 0;
}
