// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The virtual clock. Every clock the program reads (gettimeofday, time,
// clock_gettime) and every sleep it takes (sleep, usleep, nanosleep,
// clock_nanosleep) runs on one virtual time, which only sleeps and WRITE
// BUFFER commands move on; a run waits for nothing unless sleep_scale asks
// for a real wait as well. Signals of the scenario come at virtual times
// inside the sleeps, and an interrupted sleep returns what the C library's
// returns: sleep the seconds left rounded down, nanosleep the exact rest.
#include "real.h"
#include "sim.h"
#include "transcript.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

// glibc declares some of these pointers nonnull; a caller may still pass null,
// and the checks stay (-fno-delete-null-pointer-checks).
#pragma GCC diagnostic ignored "-Wnonnull-compare"
#pragma GCC diagnostic ignored "-Wnonnull"

namespace {

SIM_REAL(sleep)
SIM_REAL(usleep)
SIM_REAL(nanosleep)
SIM_REAL(clock_nanosleep)
SIM_REAL(gettimeofday)
SIM_REAL(time)
SIM_REAL(clock_gettime)

constexpr int64_t ns_per_second = 1000000000;
constexpr int64_t ns_per_us = 1000;

// ---------------------------------------------------------------------------
// Reading the clock.

enum clock_family { family_realtime, family_monotonic, family_other, family_invalid };

// The wall clocks read the virtual time since the epoch, the monotonic ones
// the virtual time since boot. CPU-time clocks (and the clocks of other
// processes and threads) measure no waiting, so they stay real.
clock_family family_of(clockid_t id)
{
    switch (id) {
    case CLOCK_REALTIME:
    case CLOCK_REALTIME_COARSE:
    case CLOCK_REALTIME_ALARM:
    case CLOCK_TAI:
        return family_realtime;
    case CLOCK_MONOTONIC:
    case CLOCK_MONOTONIC_RAW:
    case CLOCK_MONOTONIC_COARSE:
    case CLOCK_BOOTTIME:
    case CLOCK_BOOTTIME_ALARM:
        return family_monotonic;
    case CLOCK_PROCESS_CPUTIME_ID:
    case CLOCK_THREAD_CPUTIME_ID:
        return family_other;
    default:
        return id < 0 ? family_other : family_invalid;
    }
}

int64_t virtual_now(clock_family family)
{
    return family == family_monotonic ? sim->clock_ns - sim->boot_ns : sim->clock_ns;
}

// A timespec of either width, as nanoseconds; false when it is not one
// (nanoseconds out of range, or a negative time).
template <typename time_record> bool to_ns(const time_record &ts, int64_t *ns)
{
    if (ts.tv_nsec < 0 || ts.tv_nsec >= ns_per_second)
        return false;
    *ns = static_cast<int64_t>(ts.tv_sec) * ns_per_second + ts.tv_nsec;
    return true;
}

template <typename time_record> void from_ns(int64_t ns, time_record *ts)
{
    ts->tv_sec = static_cast<decltype(ts->tv_sec)>(ns / ns_per_second);
    ts->tv_nsec = static_cast<decltype(ts->tv_nsec)>(ns % ns_per_second);
}

// ---------------------------------------------------------------------------
// Sleeping.

// Lets ns of virtual time pass and, with sleep_scale, really waits that
// fraction of it. A real signal may cut the real wait short: then only the
// part waited has passed, and *interrupted is set.
int64_t pass_time(int64_t ns, bool *interrupted)
{
    if (ns <= 0)
        return 0;
    int64_t passed = ns;
    if (sim->sleep_scale > 0) {
        auto real_wait = real_nanosleep();
        int64_t real_ns = static_cast<int64_t>(static_cast<double>(ns) * sim->sleep_scale);
        timespec wait{static_cast<time_t>(real_ns / ns_per_second),
                      static_cast<long>(real_ns % ns_per_second)};
        timespec left{};
        int saved_errno = errno;
        if (real_wait(&wait, &left) < 0 && errno == EINTR) {
            int64_t left_ns = static_cast<int64_t>(left.tv_sec) * ns_per_second + left.tv_nsec;
            passed = static_cast<int64_t>(static_cast<double>(real_ns - left_ns) / sim->sleep_scale);
            passed = passed < 0 ? 0 : passed > ns ? ns : passed;
            *interrupted = true;
        }
        errno = saved_errno;
    }
    sim->clock_ns += passed;
    return passed;
}

// Whether a signal just raised ends a sleep, as it ends a real one: only when
// it is neither ignored nor blocked (a default action has ended the process).
bool signal_interrupts(int signal)
{
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    if (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN)
        return false;
    sigset_t blocked;
    sigemptyset(&blocked);
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    return sigismember(&blocked, signal) != 1;
}

struct sleep_outcome {
    int64_t slept_ns;
    bool interrupted;
    bool restarted;  // a signal handler started the simulator afresh
};

// The clock step due soonest by until_ns (monotonic), or null.
sim_pending_step *next_clock_step(int64_t until_ns)
{
    sim_pending_step *next = nullptr;
    for (sim_pending_step &step : sim->pending_steps)
        if (step.due_ns <= until_ns && (!next || step.due_ns < next->due_ns))
            next = &step;
    return next;
}

// Sets the wall clock by the step; the monotonic clocks stay where they are.
int64_t apply_clock_step(sim_pending_step *pending)
{
    int64_t step = sim->clock_steps[pending->step].step_ns;
    sim->pending_steps.erase(sim->pending_steps.begin() + (pending - sim->pending_steps.data()));
    sim->clock_ns += step;
    sim->boot_ns += step;
    sim_event event = event_begin("clock_step");
    event["seconds"] = static_cast<double>(step) / 1e9;
    event_write(event);
    return step;
}

// One call of the sleep family, of length_ns: virtual time passes up to each
// signal due meanwhile; the first one caught ends the sleep, after the
// others due at the same moment. A sleep to a deadline on the wall clock
// (wall_deadline) ends sooner or later when the wall clock is set, as the
// kernel's does; every other sleep keeps its length.
sleep_outcome virtual_sleep(int64_t length_ns, bool wall_deadline = false)
{
    sim_state *state = sim;
    // A storm at the start of a sleep holds it in real time; a caught signal
    // of it then ends the sleep before any virtual time passes.
    int storm = start_sleep_signals();
    if (sim != state)
        return {0, false, true};
    int64_t end = monotonic_ns() + length_ns;
    sleep_outcome out{0, storm != 0 && signal_interrupts(storm), false};
    for (;;) {
        int64_t until = out.interrupted ? monotonic_ns() : end;
        sim_series *series = next_sleep_signal(until);
        sim_pending_step *step = next_clock_step(until);
        if (!series && !step)
            break;
        int64_t due = step && (!series || step->due_ns <= series->due_ns) ? step->due_ns : series->due_ns;
        if (due > monotonic_ns())
            out.slept_ns += pass_time(due - monotonic_ns(), &out.interrupted);
        if (out.interrupted && due > monotonic_ns())
            break;  // a real signal came first
        if (step && step->due_ns == due) {
            int64_t moved = apply_clock_step(step);
            if (wall_deadline)
                end -= moved;
            continue;
        }
        int signal = raise_series_signal(series);
        if (sim != state) {
            out.restarted = true;
            return out;
        }
        if (signal_interrupts(signal))
            out.interrupted = true;
    }
    if (!out.interrupted && end > monotonic_ns())
        out.slept_ns += pass_time(end - monotonic_ns(), &out.interrupted);
    return out;
}

// The transcript line of one sleep call.
void log_sleep(const char *call, double seconds, const sleep_outcome &out, int64_t returned)
{
    sim_event event = event_begin("sleep");
    event["call"] = call;
    event["seconds"] = seconds;
    event["slept"] = static_cast<double>(out.slept_ns) / 1e9;
    event["interrupted"] = out.interrupted;
    event["returned"] = returned;
    event_write(event);
}

// nanosleep of either timespec width. Returns 0, or -1 with errno.
template <typename time_record>
int sim_nanosleep(const char *call, const time_record *request, time_record *remaining)
{
    int64_t length = 0;
    if (!request) {
        errno = EFAULT;
        return -1;
    }
    if (!to_ns(*request, &length) || length < 0) {
        errno = EINVAL;
        return -1;
    }
    sleep_outcome out = virtual_sleep(length);
    if (out.restarted)
        return 0;
    int result = out.interrupted ? -1 : 0;
    log_sleep(call, static_cast<double>(length) / 1e9, out, result);
    if (!out.interrupted)
        return 0;
    if (remaining)
        from_ns(length - out.slept_ns, remaining);
    errno = EINTR;
    return -1;
}

// clock_nanosleep of either timespec width. Returns 0 or an error number
// (errno stays as it was). With TIMER_ABSTIME the sleep lasts until the clock
// reads the request, and no rest is written.
template <typename time_record>
int sim_clock_nanosleep(const char *call, clockid_t id, int flags, const time_record *request,
                        time_record *remaining)
{
    clock_family family = family_of(id);
    if (family == family_invalid || id == CLOCK_THREAD_CPUTIME_ID)
        return EINVAL;
    if (!request)
        return EFAULT;
    int64_t asked = 0;
    if (!to_ns(*request, &asked))
        return EINVAL;
    const bool absolute = flags & TIMER_ABSTIME;
    int64_t length = absolute ? asked - virtual_now(family) : asked;
    if (length < 0)
        length = 0;
    sleep_outcome out = virtual_sleep(length, absolute && family == family_realtime);
    if (out.restarted)
        return 0;
    int result = out.interrupted ? EINTR : 0;
    log_sleep(call, static_cast<double>(length) / 1e9, out, result);
    if (out.interrupted && !absolute && remaining)
        from_ns(length - out.slept_ns, remaining);
    return result;
}

template <typename time_record> int sim_clock_gettime(clockid_t id, time_record *ts)
{
    clock_family family = family_of(id);
    if (family == family_invalid) {
        errno = EINVAL;
        return -1;
    }
    if (!ts) {
        errno = EFAULT;
        return -1;
    }
    from_ns(virtual_now(family), ts);
    return 0;
}

// Whether a clock id is one the simulator keeps: the CPU-time clocks stay real.
bool virtual_clock(clockid_t id) { return family_of(id) != family_other; }

}  // namespace

// ---------------------------------------------------------------------------
// The sleep family.

SIM_EXPORT unsigned int sleep(unsigned int seconds)
{
    if (!sim)
        return real_sleep()(seconds);
    int64_t length = static_cast<int64_t>(seconds) * ns_per_second;
    sleep_outcome out = virtual_sleep(length);
    if (out.restarted)
        return 0;
    // As the C library's sleep: the seconds left, rounded down.
    unsigned int returned =
        out.interrupted ? static_cast<unsigned int>((length - out.slept_ns) / ns_per_second) : 0;
    log_sleep("sleep", seconds, out, returned);
    return returned;
}

SIM_EXPORT int usleep(useconds_t us)
{
    if (!sim)
        return real_usleep()(us);
    sleep_outcome out = virtual_sleep(static_cast<int64_t>(us) * ns_per_us);
    if (out.restarted)
        return 0;
    int result = out.interrupted ? -1 : 0;
    log_sleep("usleep", static_cast<double>(us) / 1e6, out, result);
    if (out.interrupted)
        errno = EINTR;
    return result;
}

SIM_EXPORT int nanosleep(const struct timespec *request, struct timespec *remaining)
{
    if (!sim)
        return real_nanosleep()(request, remaining);
    return sim_nanosleep("nanosleep", request, remaining);
}

SIM_EXPORT int clock_nanosleep(clockid_t id, int flags, const struct timespec *request,
                               struct timespec *remaining)
{
    if (!sim || !virtual_clock(id))
        return real_clock_nanosleep()(id, flags, request, remaining);
    return sim_clock_nanosleep("clock_nanosleep", id, flags, request, remaining);
}

// ---------------------------------------------------------------------------
// The time family.

SIM_EXPORT int gettimeofday(struct timeval *tv, void *tz) noexcept
{
    if (!sim)
        return real_gettimeofday()(tv, tz);
    if (tv) {
        tv->tv_sec = static_cast<time_t>(sim->clock_ns / ns_per_second);
        tv->tv_usec = static_cast<suseconds_t>(sim->clock_ns % ns_per_second / ns_per_us);
    }
    if (tz)
        memset(tz, 0, sizeof(struct timezone));
    return 0;
}

SIM_EXPORT time_t time(time_t *t) noexcept
{
    if (!sim)
        return real_time()(t);
    time_t now = static_cast<time_t>(sim->clock_ns / ns_per_second);
    if (t)
        *t = now;
    return now;
}

SIM_EXPORT int clock_gettime(clockid_t id, struct timespec *ts) noexcept
{
    if (!sim || !virtual_clock(id))
        return real_clock_gettime()(id, ts);
    return sim_clock_gettime(id, ts);
}

#if __TIMESIZE == 32
// A 32-bit program built with 64-bit time (_TIME_BITS=64) calls these names
// instead; their records have 64-bit seconds.
struct sim_timeval64 {
    int64_t tv_sec;
    int64_t tv_usec;
};
struct sim_timespec64 {
    int64_t tv_sec;
    int32_t tv_nsec;
    int32_t padding;
};

namespace {

SIM_REAL_AS(__gettimeofday64, "__gettimeofday64", int(sim_timeval64 *, void *))
SIM_REAL_AS(__time64, "__time64", int64_t(int64_t *))
SIM_REAL_AS(__clock_gettime64, "__clock_gettime64", int(clockid_t, sim_timespec64 *))
SIM_REAL_AS(__nanosleep64, "__nanosleep64", int(const sim_timespec64 *, sim_timespec64 *))
SIM_REAL_AS(__clock_nanosleep_time64, "__clock_nanosleep_time64",
            int(clockid_t, int, const sim_timespec64 *, sim_timespec64 *))

}  // namespace

SIM_EXPORT int __gettimeofday64(sim_timeval64 *tv, void *tz)
{
    if (!sim)
        return real___gettimeofday64()(tv, tz);
    if (tv) {
        tv->tv_sec = sim->clock_ns / ns_per_second;
        tv->tv_usec = sim->clock_ns % ns_per_second / ns_per_us;
    }
    if (tz)
        memset(tz, 0, sizeof(struct timezone));
    return 0;
}

SIM_EXPORT int64_t __time64(int64_t *t)
{
    if (!sim)
        return real___time64()(t);
    int64_t now = sim->clock_ns / ns_per_second;
    if (t)
        *t = now;
    return now;
}

SIM_EXPORT int __clock_gettime64(clockid_t id, sim_timespec64 *ts)
{
    if (!sim || !virtual_clock(id))
        return real___clock_gettime64()(id, ts);
    if (ts)
        ts->padding = 0;
    return sim_clock_gettime(id, ts);
}

SIM_EXPORT int __nanosleep64(const sim_timespec64 *request, sim_timespec64 *remaining)
{
    if (!sim)
        return real___nanosleep64()(request, remaining);
    return sim_nanosleep("__nanosleep64", request, remaining);
}

SIM_EXPORT int __clock_nanosleep_time64(clockid_t id, int flags, const sim_timespec64 *request,
                                        sim_timespec64 *remaining)
{
    if (!sim || !virtual_clock(id))
        return real___clock_nanosleep_time64()(id, flags, request, remaining);
    return sim_clock_nanosleep("__clock_nanosleep_time64", id, flags, request, remaining);
}
#endif
