// A scenario as typed records: what the recorder and the tests' builders fill
// in and write. A field left empty (std::nullopt, an empty list) is not
// written, so the simulator's default holds. The keys are those of
// scenario_keys.h; the one writer below is the only place that puts a record's
// fields into JSON, so a renamed field fails where it is compiled.
//
// The model is for well-formed scenarios: a test that needs a malformed file
// writes that JSON itself.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
};

// Bytes as the scenario's hex text: lower case, one blank between bytes ("70 00 06").
std::string scenario_hex(const std::vector<uint8_t> &bytes);

// The records as JSON, each field under its key, in the order of the records above.
nlohmann::ordered_json scenario_fault_json(const scenario_fault &fault);
nlohmann::ordered_json scenario_drive_json(const scenario_drive &drive);
nlohmann::ordered_json scenario_entry_json(const scenario_entry &entry);
nlohmann::ordered_json scenario_signal_json(const scenario_signal &signal);
nlohmann::ordered_json scenario_clock_step_json(const scenario_clock_step &step);
nlohmann::ordered_json scenario_json(const scenario &scenario);
