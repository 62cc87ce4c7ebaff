// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The one writer of a scenario's records: each field under its key, only
// when it is set, so that the simulator's default stands for the rest.
#include "scenario_model.h"

#include "scenario_keys.h"

#include <cstdio>

using ordered_json = nlohmann::ordered_json;

namespace {

// The test is whether the field holds a value, not what the value is: a count of 0 or a flag of
// false that was set is written, and only an unset field leaves its key out. The key must stay out
// then, because the loader applies its defaults through value_or.
template <typename value> void put(ordered_json *object, const char *key, const std::optional<value> &field)
{
    if (field)
        (*object)[key] = *field;
}

// Bytes need their own path: through put() a vector of uint8_t would become a JSON array of
// numbers instead of hex text. A field that is set but holds no bytes still writes its key, with
// an empty string.
void put_hex(ordered_json *object, const char *key, const std::optional<std::vector<uint8_t>> &bytes)
{
    if (bytes)
        (*object)[key] = scenario_hex(*bytes);
}

// A comment is a plain list, not an optional, so an empty list stands for an absent one. A single
// line is still written as an array.
void put_comment(ordered_json *object, const std::vector<std::string> &comment)
{
    if (!comment.empty())
        (*object)[key_comment] = comment;
}

}  // namespace

// The bytes 70 00 06 become "70 00 06": two lowercase digits each, a blank before every pair but
// the first, and none at the end. No bytes give an empty string.
std::string scenario_hex(const std::vector<uint8_t> &bytes)
{
    std::string text;
    // Room for the longest piece: a blank, two digits and the terminating null. A uint8_t never
    // needs a third digit.
    char pair[4];
    for (size_t i = 0; i < bytes.size(); i++) {
        snprintf(pair, sizeof pair, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += pair;
    }
    return text;
}

// An ordered_json keeps keys in the order they are inserted, so the order of these statements is
// the order in the output. Every outcome that is set is written; choosing between errno, status
// and transport is left to fault_state() in the loader.
ordered_json scenario_fault_json(const scenario_fault &fault)
{
    ordered_json object = ordered_json::object();
    object[key_call] = fault.call;
    put(&object, key_n, fault.n);
    put(&object, key_count, fault.count);
    put(&object, key_errno, fault.error);
    put(&object, key_status, fault.status);
    put_hex(&object, key_sense, fault.sense);
    put(&object, key_transport, fault.transport);
    return object;
}

// The drive's id is not in this object: scenario_json() uses it as the key the object is stored
// under.
ordered_json scenario_drive_json(const scenario_drive &drive)
{
    ordered_json object = ordered_json::object();
    put_hex(&object, key_pending_sense, drive.pending_sense);
    put(&object, key_vendor, drive.vendor);
    put(&object, key_product, drive.product);
    put(&object, key_revision, drive.revision);
    put(&object, key_serial, drive.serial);
    put_hex(&object, key_inquiry_hex, drive.inquiry_hex);
    put(&object, key_inquiry_length, drive.inquiry_length);
    put(&object, key_max_block, drive.max_block);
    put_hex(&object, key_block_limits_hex, drive.block_limits_hex);
    put(&object, key_tape_loaded, drive.tape_loaded);
    put(&object, key_modes, drive.modes);
    put(&object, key_mode5_offsets, drive.mode5_offsets);
    put(&object, key_writebuf_seconds, drive.writebuf_seconds);
    put(&object, key_new_revision, drive.new_revision);
    put(&object, key_missing_after_reset, drive.missing_after_reset);
    put(&object, key_power_on, drive.power_on);
    put(&object, key_buffer_size, drive.buffer_size);
    put(&object, key_blksectget, drive.blksectget);
    put(&object, key_sg_tablesize, drive.sg_tablesize);
    put(&object, key_device_reset, drive.device_reset);
    put(&object, key_target_reset, drive.target_reset);
    put(&object, key_bus_reset, drive.bus_reset);
    put(&object, key_vpd_serial, drive.vpd_serial);
    put(&object, key_evpd, drive.evpd);
    // The list keeps the record's order, and no key is written for a drive without faults.
    if (!drive.faults.empty()) {
        ordered_json faults = ordered_json::array();
        for (const scenario_fault &fault : drive.faults)
            faults.push_back(scenario_fault_json(fault));
        object[key_faults] = faults;
    }
    put_comment(&object, drive.comment);
    return object;
}

ordered_json scenario_node_change_json(const scenario_node_change &change)
{
    ordered_json object = ordered_json::object();
    object[key_name] = change.name;
    put(&object, key_n, change.n);
    object[key_drive] = change.drive;
    return object;
}

// An entry without a drive has no drive key, which the loader turns into drive index -1.
ordered_json scenario_entry_json(const scenario_entry &entry)
{
    ordered_json object = ordered_json::object();
    object[key_name] = entry.name;
    put(&object, key_drive, entry.drive);
    put(&object, key_open_errno, entry.open_errno);
    return object;
}

// Times go out in the record's own units; the conversion to nanoseconds happens only on loading,
// in signal_state().
ordered_json scenario_signal_json(const scenario_signal &signal)
{
    ordered_json object = ordered_json::object();
    object[key_at] = signal.at;
    put(&object, key_n, signal.n);
    object[key_signal] = signal.signal;
    put(&object, key_after, signal.after);
    put(&object, key_every_ms, signal.every_ms);
    put(&object, key_count, signal.count);
    put(&object, key_storm_seconds, signal.storm_seconds);
    put(&object, key_threads, signal.threads);
    return object;
}

// The step itself has no default, so it is written even when it is 0.
ordered_json scenario_clock_step_json(const scenario_clock_step &step)
{
    ordered_json object = ordered_json::object();
    put(&object, key_n, step.n);
    put(&object, key_after, step.after);
    object[key_seconds] = step.seconds;
    return object;
}

ordered_json scenario_json(const scenario &scenario)
{
    ordered_json object = ordered_json::object();
    put_comment(&object, scenario.comment);
    put(&object, key_euid, scenario.euid);
    put(&object, key_clock_start, scenario.clock_start);
    put(&object, key_sleep_scale, scenario.sleep_scale);
    put(&object, key_system_status, scenario.system_status);
    put(&object, key_rmt_errno, scenario.rmt_errno);
    put(&object, key_real_devices, scenario.real_devices);
    // Unset and false both count as simulated. With real devices, entries and drives are left out
    // even if the records hold some.
    if (!scenario.real_devices.value_or(false)) {
        // Made an array explicitly, since a default-constructed value is null and would stay so
        // with no entries. Here an empty list is written as [], unlike the optional lists below.
        ordered_json entries = ordered_json::array();
        for (const scenario_entry &entry : scenario.entries)
            entries.push_back(scenario_entry_json(entry));
        object[key_entries] = entries;
        ordered_json drives = ordered_json::object();
        // The drives keep their order, which matters because start_state() numbers them by
        // position. Ids must be unique: a repeated one would replace the earlier drive's object
        // under the same key.
        for (const auto &[id, drive] : scenario.drives)
            drives[id] = scenario_drive_json(drive);
        object[key_drives] = drives;
    }
    // Outside the branch above because signals also work with real devices, where
    // passthrough_ioctl() counts the calls that raise them.
    if (!scenario.signals.empty()) {
        ordered_json signals = ordered_json::array();
        for (const scenario_signal &signal : scenario.signals)
            signals.push_back(scenario_signal_json(signal));
        object[key_signals] = signals;
    }
    if (!scenario.clock_steps.empty()) {
        ordered_json steps = ordered_json::array();
        for (const scenario_clock_step &step : scenario.clock_steps)
            steps.push_back(scenario_clock_step_json(step));
        object[key_clock_steps] = steps;
    }
    if (!scenario.node_changes.empty()) {
        ordered_json changes = ordered_json::array();
        for (const scenario_node_change &change : scenario.node_changes)
            changes.push_back(scenario_node_change_json(change));
        object[key_node_changes] = changes;
    }
    return object;
}
