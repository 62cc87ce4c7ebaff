// The host around the drives: a virtual clock (gettimeofday, sleep), the
// effective user (geteuid) and the command shell (system), so that a run
// needs no root, runs no command and waits for nothing.
#include "sim.h"
#include "transcript.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

// glibc declares gettimeofday's tv nonnull; a caller may still pass null,
// and the check stays (-fno-delete-null-pointer-checks).
#pragma GCC diagnostic ignored "-Wnonnull-compare"

namespace {

constexpr int64_t us_per_second = 1000000;

// Lets `us` microseconds of virtual time pass and, with sleep_scale, really
// waits that fraction of it. A real signal may cut the real wait short: then
// only the part waited has passed, and *interrupted is set.
int64_t pass_time(int64_t us, bool *interrupted) {
    if (us <= 0)
        return 0;
    int64_t passed = us;
    if (sim->sleep_scale > 0) {
        int64_t real_ns = static_cast<int64_t>(static_cast<double>(us) * 1000.0 * sim->sleep_scale);
        timespec wait{static_cast<time_t>(real_ns / 1000000000), static_cast<long>(real_ns % 1000000000)};
        timespec left{};
        int saved_errno = errno;
        if (nanosleep(&wait, &left) < 0 && errno == EINTR) {
            int64_t left_ns = static_cast<int64_t>(left.tv_sec) * 1000000000 + left.tv_nsec;
            passed = static_cast<int64_t>(static_cast<double>(real_ns - left_ns) / (1000.0 * sim->sleep_scale));
            passed = passed < 0 ? 0 : passed > us ? us : passed;
            *interrupted = true;
        }
        errno = saved_errno;
    }
    sim->clock_us += passed;
    return passed;
}

// Whether a signal just raised ends a sleep, as it ends a real one: only when
// it is neither ignored nor blocked (a default action has ended the process).
bool signal_interrupts(int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    if (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN)
        return false;
    sigset_t blocked;
    sigemptyset(&blocked);
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    return sigismember(&blocked, signal) != 1;
}

}  // namespace

SIM_EXPORT unsigned int sleep(unsigned int seconds) {
    if (!sim)
        return reinterpret_cast<unsigned int (*)(unsigned int)>(real_symbol(real_sleep))(seconds);
    sim_state *state = sim;
    std::vector<sim_signal> due = sleep_signals();
    int64_t total = static_cast<int64_t>(seconds) * us_per_second;
    int64_t slept = 0;
    bool interrupted = false;
    for (const sim_signal &signal : due) {
        // Once the sleep is cut short, the signals still due come at once.
        if (!interrupted) {
            int64_t at = signal.after * us_per_second < total ? signal.after * us_per_second : total;
            slept += pass_time(at - slept, &interrupted);
        }
        raise_signal(signal);
        if (sim != state)  // the handler started the simulator afresh
            return 0;
        if (signal_interrupts(signal.signal))
            interrupted = true;
    }
    if (!interrupted)
        slept += pass_time(total - slept, &interrupted);
    // Like the C library's sleep, the seconds not slept, to the nearest second.
    unsigned int returned = interrupted ? static_cast<unsigned int>((total - slept + us_per_second / 2) / us_per_second) : 0;
    sim_event event = event_begin("sleep");
    event["seconds"] = seconds;
    event["returned"] = returned;
    event_write(event);
    return returned;
}

SIM_EXPORT int gettimeofday(struct timeval *tv, void *tz) noexcept {
    if (!sim)
        return reinterpret_cast<int (*)(struct timeval *, void *)>(real_symbol(real_gettimeofday))(tv, tz);
    if (tv) {
        tv->tv_sec = static_cast<time_t>(sim->clock_us / us_per_second);
        tv->tv_usec = static_cast<suseconds_t>(sim->clock_us % us_per_second);
    }
    if (tz)
        memset(tz, 0, sizeof(struct timezone));
    return 0;
}

#if __TIMESIZE == 32
// A 32-bit program built with 64-bit time calls this name instead.
struct sim_timeval64 {
    int64_t tv_sec;
    int64_t tv_usec;
};

SIM_EXPORT int __gettimeofday64(sim_timeval64 *tv, void *tz) {
    if (!sim)
        return reinterpret_cast<int (*)(sim_timeval64 *, void *)>(real_symbol(real___gettimeofday64))(tv, tz);
    if (tv) {
        tv->tv_sec = sim->clock_us / us_per_second;
        tv->tv_usec = sim->clock_us % us_per_second;
    }
    if (tz)
        memset(tz, 0, sizeof(struct timezone));
    return 0;
}
#endif

SIM_EXPORT uid_t geteuid() noexcept {
    if (!sim)
        return reinterpret_cast<uid_t (*)()>(real_symbol(real_geteuid))();
    return sim->euid;
}

// Records the command line and runs nothing. As the C library's does, a null
// command asks whether a shell is there: it is.
SIM_EXPORT int system(const char *command) {
    if (!sim)
        return reinterpret_cast<int (*)(const char *)>(real_symbol(real_system))(command);
    if (sim->real_devices)
        return passthrough_system(command);
    int result = command ? sim->system_status : 1;
    sim_event event = event_begin("system");
    if (command)
        event["command"] = command;
    else
        event["command"] = nullptr;
    event["result"] = result;
    event_write(event);
    return result;
}
