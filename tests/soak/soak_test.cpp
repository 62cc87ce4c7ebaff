// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Random sessions of the real mcload under the drive simulator: a seeded
// number of them (SOAK_SESSIONS, default 50, from SOAK_SEED, default 1), run
// SOAK_JOBS at a time (default 4). Session k has the seed SOAK_SEED + k, and
// a failing one prints the command that runs it alone again.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "operator.h"
#include "plan.h"
#include "transcript.h"
#include "verdict.h"

namespace {

// An unset or empty variable gives the fallback, and so does text that is not a number to its last
// character: "50x" stops at the x. Negative numbers pass, so the test checks the ranges it needs.
long long setting(const char *name, long long fallback)
{
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return fallback;
    char *end = nullptr;
    long long n = std::strtoll(value, &end, 10);
    return *end == '\0' ? n : fallback;
}

// The path goes into the replay command. readlink writes no terminating zero, so the string is
// built from the length it returns; on failure the bare name stands in.
std::string this_program()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "mcload_soak";
}

// One session's slot: a single worker fills it, and the main thread reads it after the join.
struct session_result {
    session_plan plan;
    session_record record;
    verdict v;
};

// The dots come on top of n: the tail of "abcdef" with n = 3 is "...def".
std::string tail(const std::string &text, size_t n)
{
    return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

std::string report(const session_result &r, const std::string &program)
{
    std::string out = "session seed " + std::to_string(r.plan.seed) + " (" + r.v.outcome + "):\n";
    for (const std::string &p : r.v.problems)
        out += "  - " + p + "\n";
    // The session's own seed becomes the base seed of a run of one, where k is 0. Session 7 of a
    // run from seed 1 has seed 8, and SOAK_SEED=8 draws the same plan again.
    out += "replay: SOAK_SEED=" + std::to_string(r.plan.seed) + " SOAK_SESSIONS=1 " + program + "\n";
    // Only the variable's presence counts, so SOAK_VERBOSE=0 turns the details on as well.
    if (std::getenv("SOAK_VERBOSE") == nullptr)
        return out + "(SOAK_VERBOSE=1 shows the scenario, the typing, the screen and the transcript)\n";
    out += "scenario: " + r.plan.scenario.dump() + "\ntyped:";
    // The brackets keep a blank line visible, as "[]".
    for (const std::string &t : r.record.typed)
        out += " [" + t + "]";
    out += std::string("\noutside: ") + std::to_string(r.record.outside_signal) +
           (r.record.traced ? ", traced" : "") +
           (r.record.err_on_terminal ? ", standard error on the terminal" : "") + "\n--- stdout:\n" +
           tail(r.record.out, 6000) + "\n--- stderr:\n" + tail(r.record.err, 3000) + "\n--- transcript:\n" +
           tail(dump(r.record.transcript), 20000);
    return out;
}

TEST(soak, random_sessions_end_well)
{
    const long long seed = setting("SOAK_SEED", 1);
    const long long sessions = setting("SOAK_SESSIONS", 50);
    const long long jobs = setting("SOAK_JOBS", 4);
    // The limit holds for each session, not for the whole test.
    const int limit_ms = static_cast<int>(setting("SOAK_LIMIT_MS", 60000));
    ASSERT_GT(sessions, 0);
    ASSERT_GT(jobs, 0);

    // Sized before the workers start, for they hold references into it: growing it would move the
    // elements under them.
    std::vector<session_result> results(static_cast<size_t>(sessions));
    std::atomic<long long> next{0};
    std::vector<std::thread> workers;
    // No more workers than sessions. They capture the locals by reference, which holds because all
    // are joined before the test goes on.
    for (long long j = 0; j < jobs && j < sessions; ++j)
        workers.emplace_back([&] {
            // The atomic increment hands each index to exactly one worker, and an index past the
            // end stops it. With 50 sessions and 4 jobs the counter finishes at 54.
            for (long long k = next++; k < sessions; k = next++) {
                session_result &r = results[static_cast<size_t>(k)];
                // The plan depends on the seed alone, so neither the number of jobs nor the worker
                // that takes the session changes it.
                r.plan = make_plan(static_cast<uint64_t>(seed + k));
                r.record = run_session(r.plan, limit_ms);
                r.v = judge(r.plan, r.record);
                // Only a failing session's screen and transcript are shown:
                // the others would make every later fork copy them.
                if (r.v.problems.empty()) {
                    // clear alone keeps the vector's memory, hence shrink_to_fit. The counts,
                    // flags and verdict that the totals below add up are left in place.
                    r.record.transcript.clear();
                    r.record.transcript.shrink_to_fit();
                    r.record.out = std::string();
                    r.record.err = std::string();
                    r.plan.image = std::string();
                    r.plan.scenario = nlohmann::json();
                    r.record.typed.clear();
                    r.record.typed.shrink_to_fit();
                }
            }
        });
    // After the joins nothing writes to results any more, so the totals need no lock, and failures
    // are reported in session order.
    for (std::thread &w : workers)
        w.join();

    std::string program = this_program();
    std::map<std::string, int> outcomes;
    long long faults = 0, sim_signals = 0, raised = 0, kills = 0, hang_ups = 0, keys = 0, eofs = 0;
    long long downloads = 0, written = 0, successes = 0, whole = 0, bus = 0, boxes = 0, stalls = 0,
              failed = 0;
    for (const session_result &r : results) {
        outcomes[r.v.outcome]++;
        faults += r.plan.faults;
        sim_signals += r.plan.simulator_signals;
        raised += r.v.signals_raised;
        // Each comparison adds 0 or 1. A signal above 0 is a kill and 0 a hang-up; the -1 of a
        // session that was not struck adds to neither.
        kills += r.record.outside_signal > 0;
        hang_ups += r.record.outside_signal == 0;
        keys += r.record.keys_interrupt + r.record.keys_quit;
        eofs += r.record.ended_input;
        downloads += r.v.downloads;
        written += r.v.written;
        successes += r.v.successes;
        whole += r.v.whole_images;
        bus += r.v.bus_resets;
        boxes += r.v.boxes;
        stalls += r.record.stalled;
        if (!r.v.problems.empty()) {
            ++failed;
            // ADD_FAILURE does not leave the test, so every failing session gets its report and
            // the totals are still printed.
            ADD_FAILURE() << report(r, program);
        }
    }
    std::string counts;
    for (const auto &[outcome, n] : outcomes)
        counts += " " + outcome + ": " + std::to_string(n) + ";";
    // Printed whether or not a session failed. Scheduled signals are entries of the scenarios, and
    // one entry may ask for a burst of thousands, so the number raised can be far larger.
    std::printf(
        "soak: %lld sessions from seed %lld, %lld failed\n"
        "soak: faults %lld; simulator signals %lld scheduled, %lld raised; outside kills %lld, "
        "hang-ups %lld; interrupt and quit keys %lld; warning boxes (interrupts during a download) %lld; "
        "end of input typed in %lld; quiet for 10 s with no question %lld\n"
        "soak: downloads %lld (WRITE BUFFER sent in %lld), successful %lld, whole images held %lld, "
        "bus resets %lld\n"
        "soak: outcomes:%s\n",
        sessions, seed, failed, faults, sim_signals, raised, kills, hang_ups, keys, boxes, eofs, stalls,
        downloads, written, successes, whole, bus, counts.c_str());
}

}  // namespace
