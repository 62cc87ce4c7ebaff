// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The virtual clock, in-process: every clock reads it, every sleep moves it,
// an interrupted sleep returns what the C library's returns, and scenario
// signals come at fractional times inside sleeps, also as a series.
#include "support.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr long long ns_per_second = 1000000000LL;

long long ns_of(const timespec &ts) { return static_cast<long long>(ts.tv_sec) * ns_per_second + ts.tv_nsec; }

long long clock_ns(clockid_t id)
{
    timespec ts{};
    EXPECT_EQ(clock_gettime(id, &ts), 0) << id;
    return ns_of(ts);
}

int caught;
void count_signal(int) { caught++; }

// A handler for SIGINT (a caught signal cuts a sleep short) for the test's
// length; the default comes back at its end.
struct catching_sigint {
    catching_sigint(void (*handler)(int) = count_signal)
    {
        caught = 0;
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
    }
    ~catching_sigint() { signal(SIGINT, SIG_DFL); }
};

std::string one_signal(double after)
{
    return R"({ "clock_start": 1000, "signals": [ { "at": "sleep", "signal": "SIGINT", "after": )" +
           std::to_string(after) + " } ] }";
}

TEST(clock, every_clock_reads_the_one_virtual_time)
{
    ASSERT_EQ(start_sim(R"({ "clock_start": 5000 })"), 0);
    // The wall clocks start at clock_start, the monotonic ones at 1000 s
    // (the host booted before the program).
    for (clockid_t id : {CLOCK_REALTIME, CLOCK_REALTIME_COARSE, CLOCK_TAI})
        EXPECT_EQ(clock_ns(id), 5000 * ns_per_second) << id;
    for (clockid_t id : {CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW, CLOCK_MONOTONIC_COARSE, CLOCK_BOOTTIME})
        EXPECT_EQ(clock_ns(id), 1000 * ns_per_second) << id;
    timespec half{2, 500000000};
    EXPECT_EQ(nanosleep(&half, nullptr), 0);
    EXPECT_EQ(clock_ns(CLOCK_REALTIME), 5002 * ns_per_second + 500000000);
    EXPECT_EQ(clock_ns(CLOCK_MONOTONIC), 1002 * ns_per_second + 500000000);
    timeval tv{};
    EXPECT_EQ(gettimeofday(&tv, nullptr), 0);
    EXPECT_EQ(tv.tv_sec, 5002);
    EXPECT_EQ(tv.tv_usec, 500000);
    time_t t = 0;
    EXPECT_EQ(time(&t), 5002);
    EXPECT_EQ(t, 5002);
    EXPECT_EQ(time(nullptr), 5002);

    // CPU time is not waiting: those clocks stay real. An unknown clock is refused.
    timespec cpu{};
    EXPECT_EQ(clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu), 0);
    EXPECT_LT(ns_of(cpu), 1000 * ns_per_second);
    errno = 0;
    EXPECT_EQ(clock_gettime(99, &cpu), -1);
    EXPECT_EQ(errno, EINVAL);
}

// glibc's sleep returns the seconds left rounded down: a sleep cut short with
// less than a second to go returns 0.
TEST(clock, an_interrupted_sleep_returns_the_seconds_left_rounded_down)
{
    struct rounding_case {
        double after;
        unsigned int returned;
    };
    const rounding_case cases[] = {{0.3, 4}, {0.999, 4}, {1.0, 4}, {2.5, 2}, {4.9, 0}};
    for (const rounding_case &c : cases) {
        SCOPED_TRACE(c.after);
        ASSERT_EQ(start_sim(one_signal(c.after)), 0);
        catching_sigint catching;
        EXPECT_EQ(sleep(5), c.returned);
        EXPECT_EQ(caught, 1);
        EXPECT_EQ(clock_ns(CLOCK_REALTIME),
                  1000 * ns_per_second + static_cast<long long>(c.after * 1e9 + 0.5));
        std::vector<json> slept = events_of(transcript(), "sleep");
        ASSERT_EQ(slept.size(), 1u);
        EXPECT_EQ(slept[0]["call"], "sleep");
        EXPECT_EQ(slept[0]["interrupted"], true);
        EXPECT_EQ(slept[0]["returned"], c.returned);
        EXPECT_DOUBLE_EQ(slept[0]["slept"].get<double>(), c.after);
    }
}

TEST(clock, an_interrupted_nanosleep_gives_the_exact_rest)
{
    ASSERT_EQ(start_sim(one_signal(2.25)), 0);
    catching_sigint catching;
    timespec request{10, 500000001};
    timespec rest{};
    errno = 0;
    EXPECT_EQ(nanosleep(&request, &rest), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(rest.tv_sec, 8);
    EXPECT_EQ(rest.tv_nsec, 250000001);
    // Sleeping again for the rest ends at the first request's end, to the nanosecond.
    EXPECT_EQ(nanosleep(&rest, &rest), 0);
    EXPECT_EQ(clock_ns(CLOCK_REALTIME), 1010 * ns_per_second + 500000001);
    EXPECT_EQ(caught, 1);

    // A request that is not a time is refused without sleeping.
    timespec bad{1, ns_per_second};
    errno = 0;
    EXPECT_EQ(nanosleep(&bad, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(clock_ns(CLOCK_REALTIME), 1010 * ns_per_second + 500000001);
}

TEST(clock, clock_nanosleep_relative_gives_the_rest_and_leaves_errno_alone)
{
    ASSERT_EQ(start_sim(one_signal(0.125)), 0);
    catching_sigint catching;
    timespec request{3, 0};
    timespec rest{};
    errno = 0;
    EXPECT_EQ(clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &rest), EINTR);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(ns_of(rest), 2875000000LL);
    EXPECT_EQ(clock_nanosleep(CLOCK_MONOTONIC, 0, &rest, nullptr), 0);
    EXPECT_EQ(clock_ns(CLOCK_MONOTONIC), 1003 * ns_per_second);
    EXPECT_EQ(clock_nanosleep(99, 0, &request, nullptr), EINVAL);
    EXPECT_EQ(clock_nanosleep(CLOCK_THREAD_CPUTIME_ID, 0, &request, nullptr), EINVAL);
}

// With TIMER_ABSTIME the sleep ends when the clock reads the request: cut
// short it writes no rest, and called again it sleeps only what is left.
TEST(clock, clock_nanosleep_to_a_deadline)
{
    for (clockid_t id : {CLOCK_MONOTONIC, CLOCK_REALTIME}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(start_sim(one_signal(10.5)), 0);
        catching_sigint catching;
        timespec deadline{};
        clock_gettime(id, &deadline);
        deadline.tv_sec += 45;
        timespec rest{7, 7};
        EXPECT_EQ(clock_nanosleep(id, TIMER_ABSTIME, &deadline, &rest), EINTR);
        EXPECT_EQ(rest.tv_sec, 7) << "no rest written";
        EXPECT_EQ(rest.tv_nsec, 7);
        EXPECT_EQ(clock_ns(id), ns_of(deadline) - 34500000000LL);
        EXPECT_EQ(clock_nanosleep(id, TIMER_ABSTIME, &deadline, nullptr), 0);
        EXPECT_EQ(clock_ns(id), ns_of(deadline));
        // A deadline that has passed returns at once.
        EXPECT_EQ(clock_nanosleep(id, TIMER_ABSTIME, &deadline, nullptr), 0);
        EXPECT_EQ(clock_ns(id), ns_of(deadline));

        std::vector<json> slept = events_of(transcript(), "sleep");
        ASSERT_EQ(slept.size(), 3u);
        EXPECT_EQ(slept[0]["call"], "clock_nanosleep");
        EXPECT_DOUBLE_EQ(slept[0]["seconds"].get<double>(), 45.0);
        EXPECT_DOUBLE_EQ(slept[0]["slept"].get<double>(), 10.5);
        EXPECT_EQ(slept[0]["returned"], EINTR);
        EXPECT_DOUBLE_EQ(slept[1]["seconds"].get<double>(), 34.5);
        EXPECT_EQ(slept[1]["interrupted"], false);
        EXPECT_DOUBLE_EQ(slept[2]["seconds"].get<double>(), 0.0);
    }
}

// A held interrupt key: a signal every 50 ms from 0.05 s into the second
// sleep on. Each cuts the sleep it lands in short; the next sleep goes on
// from there, and the series runs on the virtual clock across sleeps.
TEST(clock, a_series_of_signals_comes_every_interval_across_sleeps)
{
    ASSERT_EQ(start_sim(R"({ "clock_start": 0, "signals": [
        { "at": "sleep", "n": 2, "signal": "SIGINT", "after": 0.05, "every_ms": 50, "count": 5 } ] })"),
              0);
    catching_sigint catching;
    timespec second{1, 0};
    EXPECT_EQ(nanosleep(&second, nullptr), 0) << "the first sleep is not the second";
    const long long start = clock_ns(CLOCK_MONOTONIC);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 10;
    int calls = 1;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
        calls++;
    EXPECT_EQ(caught, 5);
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(clock_ns(CLOCK_MONOTONIC) - start, 10 * ns_per_second);
    std::vector<json> raised = events_of(transcript(), "signal");
    ASSERT_EQ(raised.size(), 5u);
    for (size_t k = 0; k < raised.size(); k++)
        EXPECT_NEAR(raised[k]["t"].get<double>(), 1.05 + 0.05 * static_cast<double>(k), 1e-9) << k;
    // Each sleep of the wait was cut 50 ms in.
    std::vector<json> slept = events_of(transcript(), "sleep");
    ASSERT_EQ(slept.size(), 7u);
    for (size_t k = 1; k < 6; k++)
        EXPECT_NEAR(slept[k]["slept"].get<double>(), 0.05, 1e-9) << k;
    EXPECT_EQ(sleep(1), 0u) << "the series is over";
}

// An ignored signal cuts nothing short: the whole series comes inside one sleep.
TEST(clock, an_ignored_series_comes_inside_one_sleep)
{
    ASSERT_EQ(start_sim(R"({ "clock_start": 0, "signals": [
        { "at": "sleep", "signal": "SIGPIPE", "after": 1.5, "every_ms": 250, "count": 4 } ] })"),
              0);
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(sleep(30), 0u);
    signal(SIGPIPE, SIG_DFL);
    EXPECT_EQ(clock_ns(CLOCK_REALTIME), 30 * ns_per_second);
    std::vector<json> raised = events_of(transcript(), "signal");
    ASSERT_EQ(raised.size(), 4u);
    EXPECT_EQ(raised[0]["signal"], "SIGPIPE");
    EXPECT_DOUBLE_EQ(raised[3]["t"].get<double>(), 2.25);
}

// The wall clock set while a sleep runs (an operator, NTP): the monotonic
// clocks do not move, a deadline on the wall clock comes sooner or later, and
// every other sleep keeps its length.
TEST(clock, setting_the_wall_clock_moves_only_wall_clock_deadlines)
{
    struct step_case {
        const char *what;
        double step;
        int (*sleep_45)();
        double slept;
    };
    const step_case cases[] = {
        {"monotonic deadline, clock set forward", 30,
         [] {
             timespec t{};
             clock_gettime(CLOCK_MONOTONIC, &t);
             t.tv_sec += 45;
             return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
         },
         45},
        {"monotonic deadline, clock set back", -3600,
         [] {
             timespec t{};
             clock_gettime(CLOCK_MONOTONIC, &t);
             t.tv_sec += 45;
             return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
         },
         45},
        {"wall clock deadline, clock set forward", 30,
         [] {
             timespec t{};
             clock_gettime(CLOCK_REALTIME, &t);
             t.tv_sec += 45;
             return clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &t, nullptr);
         },
         15},
        {"wall clock deadline, clock set back", -3600,
         [] {
             timespec t{};
             clock_gettime(CLOCK_REALTIME, &t);
             t.tv_sec += 45;
             return clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &t, nullptr);
         },
         3645},
        {"relative wall clock sleep", -3600,
         [] {
             timespec t{45, 0};
             return clock_nanosleep(CLOCK_REALTIME, 0, &t, nullptr);
         },
         45},
        {"sleep", 30, [] { return static_cast<int>(sleep(45)); }, 45},
    };
    for (const step_case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(start_sim(R"({ "clock_start": 100000, "clock_steps": [ { "after": 10, "seconds": )" +
                            std::to_string(c.step) + " } ] }"),
                  0);
        const long long wall = clock_ns(CLOCK_REALTIME), monotonic = clock_ns(CLOCK_MONOTONIC);
        EXPECT_EQ(c.sleep_45(), 0);
        const long long slept = static_cast<long long>(c.slept * 1e9);
        EXPECT_EQ(clock_ns(CLOCK_MONOTONIC) - monotonic, slept);
        EXPECT_EQ(clock_ns(CLOCK_REALTIME) - wall, slept + static_cast<long long>(c.step * 1e9));
        std::vector<json> steps = events_of(transcript(), "clock_step");
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_DOUBLE_EQ(steps[0]["seconds"].get<double>(), c.step);
        EXPECT_DOUBLE_EQ(events_of(transcript(), "sleep")[0]["slept"].get<double>(), c.slept);
    }
}

// Steps up to the clock's end stay exact; one past it is refused (scenario_test).
TEST(clock, large_steps_to_the_end_of_the_range_stay_exact)
{
    std::string steps;
    for (int i = 0; i < 6; i++)
        steps +=
            std::string(i ? ", " : "") + R"({ "after": )" + std::to_string(i + 1) + R"(, "seconds": 1e9 })";
    ASSERT_EQ(start_sim(R"({ "clock_start": 2147483647, "clock_steps": [ )" + steps + " ] }"), 0);
    EXPECT_EQ(sleep(10), 0u);
    std::vector<json> stepped = events_of(transcript(), "clock_step");
    ASSERT_EQ(stepped.size(), 6u);
    // t is the wall clock after each step: start, n seconds of sleep, n steps.
    for (int i = 0; i < 6; i++)
        EXPECT_DOUBLE_EQ(stepped[i]["t"].get<double>(), 2147483647.0 + (i + 1) + (i + 1) * 1e9) << i;
    EXPECT_DOUBLE_EQ(events_of(transcript(), "sleep")[0]["t"].get<double>(), 2147483647.0 + 10 + 6e9);
}

// sleep_scale makes every kind of sleep really wait that fraction of its time.
TEST(clock, sleep_scale_really_waits_for_every_sleep)
{
    ASSERT_EQ(start_sim(R"({ "sleep_scale": 0.002 })"), 0);
    auto real_ns = [] {
        timespec ts{};
        syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
        return ns_of(ts);
    };
    struct scaled_case {
        const char *what;
        void (*sleep_for_50_seconds)();
    };
    const scaled_case cases[] = {
        {"sleep", [] { sleep(50); }},
        {"usleep",
         [] {
             for (int i = 0; i < 50; i++)
                 usleep(1000000);
         }},
        {"nanosleep",
         [] {
             timespec t{50, 0};
             nanosleep(&t, nullptr);
         }},
        {"clock_nanosleep",
         [] {
             timespec t{};
             clock_gettime(CLOCK_MONOTONIC, &t);
             t.tv_sec += 50;
             clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
         }},
    };
    for (const scaled_case &c : cases) {
        const long long virtual_before = clock_ns(CLOCK_MONOTONIC);
        const long long before = real_ns();
        c.sleep_for_50_seconds();
        EXPECT_GE(real_ns() - before, 100000000LL) << c.what << ": 50 s scaled by 0.002";
        EXPECT_EQ(clock_ns(CLOCK_MONOTONIC) - virtual_before, 50 * ns_per_second) << c.what;
    }
}

#if __TIMESIZE == 32
// What a 32-bit program built with 64-bit time calls instead.
struct timespec64 {
    int64_t tv_sec;
    int32_t tv_nsec;
    int32_t padding;
};
extern "C" int __clock_gettime64(clockid_t id, timespec64 *ts);
extern "C" int __clock_nanosleep_time64(clockid_t id, int flags, const timespec64 *request, timespec64 *rest);
extern "C" int __nanosleep64(const timespec64 *request, timespec64 *rest);
extern "C" int64_t __time64(int64_t *t);

TEST(clock, the_sixty_four_bit_time_calls_of_a_32_bit_program)
{
    ASSERT_EQ(start_sim(one_signal(1.5)), 0);
    catching_sigint catching;
    timespec64 now{};
    EXPECT_EQ(__clock_gettime64(CLOCK_MONOTONIC, &now), 0);
    EXPECT_EQ(now.tv_sec, 1000);
    timespec64 request{4, 0, 0}, rest{};
    errno = 0;
    EXPECT_EQ(__nanosleep64(&request, &rest), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(rest.tv_sec, 2);
    EXPECT_EQ(rest.tv_nsec, 500000000);
    timespec64 deadline{1010, 0, 0};
    EXPECT_EQ(__clock_nanosleep_time64(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr), 0);
    EXPECT_EQ(__clock_gettime64(CLOCK_MONOTONIC, &now), 0);
    EXPECT_EQ(now.tv_sec, 1010);
    EXPECT_EQ(__time64(nullptr), 1010);
}
#endif

}  // namespace
