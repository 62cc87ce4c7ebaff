// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Counting calls, and the faults and signals that the scenario attaches to
// the nth call of a kind: faults count per drive, signals per process.
#include "sim.h"
#include "transcript.h"

#include <csignal>

bool kind_is_scsi(int kind) { return scenario_call_is_scsi(kind); }

namespace {

// A signal at the nth call of its kind; at "write", one at each of count calls from the nth.
bool signal_hits(const sim_signal &signal, uint64_t call)
{
    if (signal.at == kind_write)
        return call >= signal.n && call - signal.n < signal.count;
    return call == signal.n;
}

bool fault_hits(const sim_fault &fault, uint64_t call)
{
    if (call < fault.n)
        return false;
    return fault.count == 0 || call - fault.n < fault.count;
}

}  // namespace

int signal_by_name(const std::string &name)
{
    for (const scenario_named_signal &s : scenario_signals)
        if (name == s.name)
            return s.number;
    return -1;
}

const char *signal_name(int signal)
{
    for (const scenario_named_signal &s : scenario_signals)
        if (signal == s.number)
            return s.name;
    return "?";
}

const sim_fault *count_call(int kind, sim_drive *drive)
{
    uint64_t in_process = ++sim->calls[kind];
    for (size_t i = 0; i < sim->signals.size(); i++)
        if (sim->signals[i].at == kind && signal_hits(sim->signals[i], in_process))
            sim->due.push_back(static_cast<int>(i));
    if (!drive)
        return nullptr;
    uint64_t on_drive = ++drive->calls[kind];
    for (const sim_fault &fault : drive->faults)
        if (fault.kind == kind && fault_hits(fault, on_drive))
            return &fault;
    return nullptr;
}

void raise_signal(const sim_signal &signal)
{
    if (signal.storm_ns > 0) {
        run_storm(signal);
        return;
    }
    sim_event event = event_begin("signal");
    event["signal"] = signal_name(signal.signal);
    event["at"] = sim_kind_names[signal.at];
    event["n"] = signal.n;
    event_write(event);
    raise(signal.signal);
}

void raise_due_signals()
{
    // Taken out first: a handler may call back into the simulator, or even
    // start it afresh, after which these signals are no longer its own.
    sim_state *state = sim;
    std::vector<int> due;
    due.swap(state->due);
    for (int index : due) {
        raise_signal(state->signals[static_cast<size_t>(index)]);
        if (sim != state)
            return;
    }
}

int64_t monotonic_ns() { return sim->clock_ns - sim->boot_ns; }

int start_sleep_signals()
{
    sim_state *state = sim;
    uint64_t in_process = ++state->calls[kind_sleep];
    for (size_t i = 0; i < state->clock_steps.size(); i++)
        if (state->clock_steps[i].n == in_process)
            state->pending_steps.push_back({i, monotonic_ns() + state->clock_steps[i].after_ns});
    int storm = 0;
    for (size_t i = 0; i < state->signals.size(); i++) {
        const sim_signal signal = state->signals[i];
        if (signal.at != kind_sleep || signal.n != in_process)
            continue;
        if (signal.storm_ns > 0) {
            run_storm(signal);
            if (sim != state)
                return 0;
            storm = signal.signal;
        } else {
            state->series.push_back({i, monotonic_ns() + signal.after_ns, signal.count});
        }
    }
    return storm;
}

sim_series *next_sleep_signal(int64_t until_ns)
{
    sim_series *next = nullptr;
    for (sim_series &series : sim->series)
        if (series.due_ns <= until_ns && (!next || series.due_ns < next->due_ns))
            next = &series;
    return next;
}

int raise_series_signal(sim_series *series)
{
    sim_state *state = sim;
    sim_signal signal = state->signals[series->signal];
    if (--series->left == 0)
        state->series.erase(state->series.begin() + (series - state->series.data()));
    else
        series->due_ns += signal.every_ns;
    raise_signal(signal);
    return signal.signal;
}
