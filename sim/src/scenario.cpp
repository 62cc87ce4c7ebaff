// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Loading a scenario: the file read with the simulator's own descriptors,
// its text read and checked into records (scenario_read.cpp), and the
// records turned into the drives' state at the start. Every check is made by
// the reader, so nothing here can fail on what a scenario says.
#include "sim.h"

#include "scenario_model.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// The limit is 16777216 bytes, and a file of exactly that size still loads. read_file compares
// after adding a chunk, so the text can run past the limit by up to one chunk before it is
// refused.
constexpr size_t max_scenario_bytes = 16 << 20;

// The kind is the name's index in sim_kind_names, so the order of that table matters and not just
// its contents.
int kind_by_name(const std::string &name)
{
    for (int k = 0; k < kind_count; k++)
        if (name == sim_kind_names[k])
            return k;
    return -1;  // never: the reader knows the same calls
}

// Copies text into bytes [at, at + width) padded with blanks, as INQUIRY fields are.
void put_padded(std::vector<uint8_t> *data, size_t at, size_t width, const std::string &text)
{
    // Text longer than width is cut. Nothing is appended, so the caller must already have made
    // data at least at + width bytes long.
    for (size_t i = 0; i < width; i++)
        (*data)[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

// The reader lets through exactly one of errno, status and transport, so the first one found
// settles the kind of fault. That is also why *f.transport can be read unchecked once the other
// two are ruled out.
sim_fault fault_state(const scenario_fault &f)
{
    sim_fault fault{};
    fault.kind = kind_by_name(f.call);
    fault.n = f.n.value_or(1);
    fault.count = f.count.value_or(1);
    if (f.error) {
        fault.how = how_errno;
        fault.error = *f.error;
        return fault;
    }
    // An errno fault has returned by now: sense bytes go with a status or a transport fault.
    fault.sense = f.sense.value_or(std::vector<uint8_t>{});
    if (f.status) {
        fault.how = how_status;
        fault.status = *f.status;
        return fault;
    }
    fault.how = how_transport;
    fault.transport = *f.transport == "host"     ? transport_host
                      : *f.transport == "driver" ? transport_driver
                                                 : transport_timeout;
    return fault;
}

void drive_state(const std::string &id, const scenario_drive &d, sim_drive *drive)
{
    drive->id = id;
    const int64_t inquiry_length = d.inquiry_length.value_or(48);
    drive->inquiry_length = static_cast<int>(inquiry_length);
    if (d.inquiry_hex) {
        drive->inquiry = *d.inquiry_hex;
    } else {
        // Standard INQUIRY data of a removable sequential-access device.
        drive->inquiry.assign(48, 0);
        drive->inquiry[0] = 0x01;
        drive->inquiry[1] = 0x80;
        drive->inquiry[2] = 0x02;
        drive->inquiry[3] = 0x02;
        drive->inquiry[4] = static_cast<uint8_t>(inquiry_length >= 5 ? inquiry_length - 5 : 0);
        put_padded(&drive->inquiry, 8, 8, d.vendor.value_or("VENDOR"));
        put_padded(&drive->inquiry, 16, 16, d.product.value_or("PRODUCT"));
        put_padded(&drive->inquiry, 32, 4, d.revision.value_or("0001"));
        put_padded(&drive->inquiry, 36, 12, d.serial.value_or("000000000000"));
    }
    if (drive->inquiry.size() < static_cast<size_t>(inquiry_length))
        drive->inquiry.resize(static_cast<size_t>(inquiry_length), 0);

    if (d.block_limits_hex) {
        drive->block_limits = *d.block_limits_hex;
    } else {
        uint32_t m = static_cast<uint32_t>(d.max_block.value_or(65536));
        drive->block_limits = {
            0x00, static_cast<uint8_t>(m >> 16), static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m), 0x00,
            0x01};
    }

    drive->modes = 1u << 4 | 1u << 5 | 1u << 7;
    if (d.modes) {
        drive->modes = 0;
        for (int mode : *d.modes)
            drive->modes |= 1u << mode;
    }

    drive->power_on = d.power_on.value_or(false);
    drive->tape_at_start = d.tape_loaded.value_or(true);
    drive->mode5_offsets = d.mode5_offsets.value_or(false);
    drive->buffer_size = static_cast<uint32_t>(d.buffer_size.value_or(64 << 20));
    drive->blksectget = d.blksectget.value_or(0);
    drive->sg_tablesize = d.sg_tablesize.value_or(0);
    // By SG_SCSI_RESET kind: nothing, device, bus, host, target.
    drive->reset_handled[0] = true;
    drive->reset_handled[1] = d.device_reset.value_or(true);
    drive->reset_handled[2] = d.bus_reset.value_or(true);
    drive->reset_handled[3] = true;
    drive->reset_handled[4] = d.target_reset.value_or(true);
    drive->has_vpd_serial = d.vpd_serial.has_value();
    drive->vpd_serial = d.vpd_serial.value_or("");
    drive->evpd = d.evpd.value_or(true);
    drive->pending_sense = d.pending_sense.value_or(std::vector<uint8_t>{});
    // Sense data with the key UNIT ATTENTION is a unit attention condition;
    // any other waits for REQUEST SENSE.
    if (drive->pending_sense.size() > 2 && (drive->pending_sense[0] & 0x7F) >= 0x70 &&
        ((drive->pending_sense[0] & 0x7F) >= 0x72 ? drive->pending_sense[1]
                                                  : drive->pending_sense[2] & 0x0F) == 6) {
        drive->unit_attentions.push_back(drive->pending_sense);
        drive->pending_sense.clear();
    }
    if (drive->power_on)
        drive->unit_attentions.insert(drive->unit_attentions.begin(), unit_attention(0x29, 0x00));
    drive->tape_loaded = drive->tape_at_start;
    drive->position_lost = drive->power_on && drive->tape_loaded;

    drive->writebuf_us = static_cast<int64_t>(d.writebuf_seconds.value_or(0) * 1e6 + 0.5);
    drive->missing_after_reset = d.missing_after_reset.value_or(0);

    const std::string new_revision = d.new_revision.value_or("");
    drive->has_new_revision = d.new_revision.has_value();
    for (size_t i = 0; i < 4; i++)
        drive->new_revision[i] = i < new_revision.size() ? static_cast<uint8_t>(new_revision[i]) : ' ';

    drive->faults.reserve(d.faults.size());
    for (const scenario_fault &f : d.faults)
        drive->faults.push_back(fault_state(f));
}

sim_signal signal_state(const scenario_signal &s)
{
    sim_signal signal{};
    signal.at = kind_by_name(s.at);
    signal.signal = signal_by_name(s.signal);
    signal.n = s.n.value_or(1);
    signal.after_ns = scenario_nanoseconds(s.after.value_or(0));
    signal.every_ns = scenario_ms_nanoseconds(s.every_ms.value_or(0));
    signal.count = s.count.value_or(1);
    signal.storm_ns = scenario_nanoseconds(s.storm_seconds.value_or(0));
    signal.threads = s.threads.value_or(8);
    return signal;
}

// The state at the start of the run, from records the reader has checked.
void start_state(const scenario &s, sim_state *state)
{
    state->euid = static_cast<uint32_t>(s.euid.value_or(0));
    state->clock_ns = s.clock_start.value_or(scenario_default_clock_start) * 1000000000;
    // The host was booted a while before the program started.
    state->boot_ns = state->clock_ns - 1000 * 1000000000LL;
    state->sleep_scale = s.sleep_scale.value_or(0);
    state->system_status = s.system_status.value_or(0);
    state->rmt_errno = s.rmt_errno.value_or(0);
    state->real_devices = s.real_devices.value_or(false);

    // The drives by id, so that each entry finds its drive in constant time.
    std::unordered_map<std::string, int> drives;
    drives.reserve(s.drives.size());
    state->drives.resize(s.drives.size());
    for (size_t d = 0; d < s.drives.size(); d++) {
        drive_state(s.drives[d].first, s.drives[d].second, &state->drives[d]);
        drives.emplace(s.drives[d].first, static_cast<int>(d));
    }
    state->entries.reserve(s.entries.size());
    state->entry_by_name.reserve(s.entries.size());
    for (const scenario_entry &e : s.entries) {
        state->entry_by_name.emplace(e.name, static_cast<int>(state->entries.size()));
        state->entries.push_back(
            {e.name, e.drive ? drives.find(*e.drive)->second : -1, e.open_errno.value_or(0), 0});
    }
    for (const scenario_node_change &c : s.node_changes)
        state->node_changes.push_back(
            {state->entry_by_name.find(c.name)->second, c.n.value_or(2), drives.find(c.drive)->second});
    number_devices(state);
    for (const scenario_signal &signal : s.signals)
        state->signals.push_back(signal_state(signal));
    for (const scenario_clock_step &step : s.clock_steps) {
        sim_clock_step one{};
        one.n = step.n.value_or(1);
        one.after_ns = scenario_nanoseconds(step.after.value_or(0));
        one.step_ns = scenario_nanoseconds(step.seconds);
        state->clock_steps.push_back(one);
    }
}

int read_file(const char *path, std::string *text, std::string *error)
{
    int fd = open_own_file(path, O_RDONLY | O_CLOEXEC, 0, false);
    if (fd < 0) {
        *error =
            fd == -2 ? "cannot read: not a regular file" : std::string("cannot read: ") + strerror(errno);
        return -1;
    }
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = std::string("cannot read: ") + strerror(errno);
            real_close_file(fd);
            return -1;
        }
        if (n == 0)
            break;
        text->append(chunk, static_cast<size_t>(n));
        if (text->size() > max_scenario_bytes) {
            *error = "larger than " + std::to_string(max_scenario_bytes) + " bytes";
            real_close_file(fd);
            return -1;
        }
    }
    real_close_file(fd);
    return 0;
}

}  // namespace

// Each entry's device number, and the drive of every tape and generic node's
// number, made at load and again when a node changes drive, so that no
// call looks through every node.
void number_devices(sim_state *state)
{
    state->drive_by_device.clear();
    std::vector<unsigned> nodes(state->drives.size(), 0);  // each drive's entries so far
    state->entry_devices.assign(state->entries.size(), 0);
    for (size_t d = 0; d < state->drives.size(); d++)
        state->drive_by_device.emplace(generic_device(static_cast<int>(d)), static_cast<int>(d));
    for (size_t e = 0; e < state->entries.size(); e++) {
        const int drive = state->entries[e].drive;
        if (drive < 0)
            continue;
        state->entry_devices[e] =
            tape_device(static_cast<unsigned>(drive), nodes[static_cast<size_t>(drive)]++);
        state->drive_by_device.emplace(state->entry_devices[e], drive);
    }
}

// On failure it returns -1 with the reason in error and leaves state alone, since start_state runs
// only after the whole text has been read and checked. The state passed in must be fresh: entries,
// signals and clock steps are appended to it.
int load_scenario(const char *path, sim_state *state, std::string *error)
{
    std::string text;
    if (read_file(path, &text, error))
        return -1;
    scenario s;
    if (read_scenario(text, &s, error))
        return -1;
    start_state(s, state);
    return 0;
}
