// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// A storm of signals as another process sends it: threads that call kill(2)
// on this process as fast as they can for a span of real time. The kernel
// delivers each to the one thread that does not block it, the program's, at
// its next return to user space, whatever it is doing, its signal handler
// included: what a signal raised synchronously inside a call cannot show.
//
// The senders touch nothing of the simulator's state: they read their own
// copy of the storm and count into an atomic. The program's thread waits in
// real time until they are done, so the program is held inside the call the
// storm started at while its handler runs as often as the signals let it.
#include "real.h"
#include "sim.h"
#include "transcript.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace {

SIM_REAL(clock_gettime)
SIM_REAL(clock_nanosleep)

// The program's writes under way now, and the most since the last reset.
// Only the program's thread changes them, its handlers included.
volatile std::sig_atomic_t writes_under_way;
volatile std::sig_atomic_t most_writes_under_way;

struct storm_run {
    pid_t pid;
    int signal;
    timespec end;  // on the real monotonic clock
    std::atomic<uint64_t> sent;
};

bool passed(const timespec &end)
{
    timespec now{};
    real_clock_gettime()(CLOCK_MONOTONIC, &now);
    return now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec);
}

void *send_signals(void *arg)
{
    storm_run *run = static_cast<storm_run *>(arg);
    uint64_t sent = 0;
    while (!passed(run->end)) {
        // A few between looks at the clock, so the sending dominates.
        for (int i = 0; i < 16; i++)
            if (kill(run->pid, run->signal) == 0)
                sent++;
    }
    run->sent += sent;
    return nullptr;
}

}  // namespace

void write_begins()
{
    writes_under_way = writes_under_way + 1;
    if (writes_under_way > most_writes_under_way)
        most_writes_under_way = writes_under_way;
}

void write_ends() { writes_under_way = writes_under_way - 1; }

void run_storm(const sim_signal &signal)
{
    const int saved_errno = errno;
    storm_run run{};
    run.pid = getpid();
    run.signal = signal.signal;
    real_clock_gettime()(CLOCK_MONOTONIC, &run.end);
    run.end.tv_sec += static_cast<time_t>(signal.storm_ns / 1000000000);
    run.end.tv_nsec += static_cast<long>(signal.storm_ns % 1000000000);
    if (run.end.tv_nsec >= 1000000000) {
        run.end.tv_sec++;
        run.end.tv_nsec -= 1000000000;
    }

    sim_event begin = event_begin("storm");
    begin["signal"] = signal_name(signal.signal);
    begin["at"] = sim_kind_names[signal.at];
    begin["n"] = signal.n;
    begin["threads"] = signal.threads;
    begin["seconds"] = static_cast<double>(signal.storm_ns) / 1e9;
    event_write(begin);

    // The senders block every signal, so that each lands on this thread;
    // they inherit the mask in force when they are created.
    sigset_t all, mine;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &mine);
    most_writes_under_way = writes_under_way;
    std::vector<pthread_t> senders;
    for (int i = 0; i < signal.threads; i++) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, send_signals, &run) == 0)
            senders.push_back(thread);
    }
    pthread_sigmask(SIG_SETMASK, &mine, nullptr);

    while (real_clock_nanosleep()(CLOCK_MONOTONIC, TIMER_ABSTIME, &run.end, nullptr) == EINTR) {
    }
    for (pthread_t thread : senders)
        pthread_join(thread, nullptr);

    sim_event end = event_begin("storm_end");
    end["signal"] = signal_name(signal.signal);
    end["sent"] = run.sent.load();
    end["senders"] = senders.size();
    end["deepest_writes"] = static_cast<int>(most_writes_under_way);
    event_write(end);
    errno = saved_errno;
}
