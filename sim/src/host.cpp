// The host around the drives: the effective user (geteuid) and the command
// shell (system), so that a run needs no root and runs no command. The clock
// is in clock.cpp.
#include "sim.h"
#include "transcript.h"

#include <unistd.h>

SIM_EXPORT uid_t geteuid() noexcept {
    if (!sim)
        return reinterpret_cast<uid_t (*)()>(real_symbol(real_geteuid))();
    return sim->euid;
}

sim_event system_event(const char *command, int result) {
    sim_event event = event_begin("system");
    if (command)
        event["command"] = command;
    else
        event["command"] = nullptr;
    event["result"] = result;
    return event;
}

// Records the command line and runs nothing. As the C library's does, a null
// command asks whether a shell is there: it is.
SIM_EXPORT int system(const char *command) {
    if (!sim)
        return reinterpret_cast<int (*)(const char *)>(real_symbol(real_system))(command);
    if (sim->real_devices)
        return passthrough_system(command);
    int result = command ? sim->system_status : 1;
    sim_event event = system_event(command, result);
    // The eject that the real mt would have done.
    if (command && result == 0) {
        std::string node = shell_offline(command);
        if (!node.empty())
            event["offline"] = node;
    }
    event_write(event);
    return result;
}
