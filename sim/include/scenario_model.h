/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// A scenario as typed records: what the simulator reads a file into, and
// what the recorder and the tests' builders fill in and write. A field left
// empty (std::nullopt, an empty list) is absent from the file, so the
// simulator's default holds. The keys are those of scenario_keys.h; the one
// reader and the one writer below are the only places that take a record's
// fields from JSON or put them into it, so a renamed field fails where it is
// compiled.
//
// The writer is for well-formed scenarios: a test that needs a malformed file
// writes that JSON itself.
#pragma once

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The calls that faults and signals count, in the order of the simulator's
// kinds; the last three, the sleeps, the program's own writes and its
// commands through the shell, only signals count.
inline constexpr const char *scenario_calls[] = {
    "open",  "inquiry",  "request_sense", "block_limits", "writebuf",
    "reset", "mtiocget", "sleep",         "write",        "system",
};
inline constexpr int scenario_fault_calls = 7;  // the calls a fault may name
// The SCSI commands among the calls: a fault of theirs may fail with a status or in transport.
inline constexpr bool scenario_call_is_scsi(int call) { return call >= 1 && call <= 4; }

// The signals a scenario may raise: the keyboard's two, a hang-up, a kill,
// a write to a pipe nobody reads any more, and a stop (held until another
// process continues the program: a test that changes the real device at
// that point).
struct scenario_named_signal {
    int number;
    const char *name;
};
inline constexpr scenario_named_signal scenario_signals[] = {
    {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGHUP, "SIGHUP"},
    {SIGTERM, "SIGTERM"}, {SIGPIPE, "SIGPIPE"}, {SIGSTOP, "SIGSTOP"},
};

// One injected failure of a drive: `call` is a call kind ("open", "inquiry",
// "writebuf" ...); exactly one of error, status and transport says how it fails.
struct scenario_fault {
    std::string call;
    std::optional<uint64_t> n;      // the first failing call, from 1 [1]
    std::optional<uint64_t> count;  // calls in a row, 0 for all from n on [1]
    std::optional<int> error;       // written as "errno"
    std::optional<int> status;      // a SCSI status byte
    std::optional<std::vector<uint8_t>> sense;
    std::optional<std::string> transport;  // "host", "driver" or "timeout"
};

// A tape drive: its INQUIRY identity (texts or raw bytes), block limits,
// modes, timing, state at the start and faults.
struct scenario_drive {
    std::optional<std::vector<uint8_t>> pending_sense;
    std::optional<std::string> vendor, product, revision, serial;
    std::optional<std::vector<uint8_t>> inquiry_hex;
    std::optional<int> inquiry_length;
    std::optional<int64_t> max_block;
    std::optional<std::vector<uint8_t>> block_limits_hex;
    std::optional<bool> tape_loaded;
    std::optional<std::vector<int>> modes;
    std::optional<bool> mode5_offsets;
    std::optional<double> writebuf_seconds;
    std::optional<std::string> new_revision;
    std::optional<int> missing_after_reset;
    std::optional<bool> power_on;
    std::optional<int64_t> buffer_size;
    // The host adapter's limits as the generic driver reports them (bytes;
    // scatter-gather entries), and the reset kinds it has a handler for.
    std::optional<int64_t> blksectget, sg_tablesize;
    std::optional<bool> device_reset, target_reset, bus_reset;
    // The unit serial number page's serial, in place of bytes 36-47; whether
    // the drive answers vital product data pages at all.
    std::optional<std::string> vpd_serial;
    std::optional<bool> evpd;
    std::vector<scenario_fault> faults;
    std::vector<std::string> comment;  // one a line
};

// An entry of /dev/rmt/: its node name, the drive behind it (by id) or none.
struct scenario_entry {
    std::string name;
    std::optional<std::string> drive;
    std::optional<int> open_errno;
};

// A signal raised at the nth call of a kind (`at`: a call kind, "sleep" or "write").
struct scenario_signal {
    std::string at;
    std::optional<uint64_t> n;
    std::string signal;              // "SIGINT" ...
    std::optional<double> after;     // sleep only: seconds into the sleep
    std::optional<double> every_ms;  // sleep only: the series' interval
    std::optional<uint64_t> count;   // sleep and write: signals in the series
    // A storm instead of one signal: threads that send it with kill(2) as
    // fast as they can for this many seconds of real time, the call held
    // until they are done.
    std::optional<double> storm_seconds;
    std::optional<int> threads;  // [8]
};

// From the nth open of the node `name` on, it is the node of `drive`: a
// fabric that renumbers its drives (a loop reset), or a drive deleted and
// another added under the name, between two opens.
struct scenario_node_change {
    std::string name;
    std::optional<uint64_t> n;  // [2]
    std::string drive;
};

// The wall clock set by `seconds`, `after` seconds into the nth sleep.
struct scenario_clock_step {
    std::optional<uint64_t> n;
    std::optional<double> after;
    double seconds;
};

struct scenario {
    std::vector<std::string> comment;  // one a line
    std::optional<int64_t> euid;
    std::optional<int64_t> clock_start;
    std::optional<double> sleep_scale;
    std::optional<int> system_status;
    std::optional<int> rmt_errno;
    std::optional<bool> real_devices;
    // Both written even when empty (a tape directory without entries), unless
    // real_devices is true: then the real kernel's nodes stand in for them.
    std::vector<scenario_entry> entries;
    std::vector<std::pair<std::string, scenario_drive>> drives;  // by id, in the order written
    std::vector<scenario_signal> signals;
    std::vector<scenario_clock_step> clock_steps;
    std::vector<scenario_node_change> node_changes;
};

// Reads a scenario file's text into *out: 0, or -1 with what is wrong and its
// JSON path in *error ("$.drives.d.vendr: unknown field"). Strict: a byte-order
// mark, text that is not JSON, a key said twice in one object, an unknown
// field or name, a value of the wrong type or out of its range, sense data
// whose additional length is not true, or clock steps that take the wall
// clock out of its range are refused; a comment is read as its lines.
int read_scenario(const std::string &text, scenario *out, std::string *error);

// The virtual seconds since the epoch at the start, when the scenario gives none.
inline constexpr int64_t scenario_default_clock_start = 1000000;

// The nanoseconds the simulator counts for a number of seconds, as it rounds them.
inline int64_t scenario_nanoseconds(double seconds)
{
    return static_cast<int64_t>(seconds * 1e9 + (seconds < 0 ? -0.5 : 0.5));
}

// The same for milliseconds (a signal series' every_ms, never negative).
inline int64_t scenario_ms_nanoseconds(double ms) { return static_cast<int64_t>(ms * 1e6 + 0.5); }

// Bytes as the scenario's hex text: lower case, one blank between bytes ("70 00 06").
std::string scenario_hex(const std::vector<uint8_t> &bytes);

// The records as JSON, each field under its key, in the order of the records above.
nlohmann::ordered_json scenario_fault_json(const scenario_fault &fault);
nlohmann::ordered_json scenario_drive_json(const scenario_drive &drive);
nlohmann::ordered_json scenario_entry_json(const scenario_entry &entry);
nlohmann::ordered_json scenario_signal_json(const scenario_signal &signal);
nlohmann::ordered_json scenario_clock_step_json(const scenario_clock_step &step);
nlohmann::ordered_json scenario_node_change_json(const scenario_node_change &change);
nlohmann::ordered_json scenario_json(const scenario &scenario);
