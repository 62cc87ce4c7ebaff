// Reading a scenario: a JSON file describing the directory /dev/rmt/, its
// drives, injected faults and signals. Every type, range and name is checked
// here, so the rest of the simulator can trust the state; the first fault
// found is named with its JSON path ("$.drives.exabyte.vendor").
#include "sim.h"

#include "scenario_keys.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace {

using json = nlohmann::json;

constexpr size_t max_scenario_bytes = 16 << 20;

int fail(std::string *error, const std::string &path, const std::string &what)
{
    *error = path + ": " + what;
    return -1;
}

std::string member_path(const std::string &path, const std::string &key)
{
    bool plain = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            plain = false;
    if (plain)
        return path + "." + key;
    return path + "[" + json(key).dump(-1, ' ', false, json::error_handler_t::replace) + "]";
}

std::string index_path(const std::string &path, size_t index)
{
    return path + "[" + std::to_string(index) + "]";
}

std::string json_text(const std::string &text)
{
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

int check_fields(const json &object, const std::string &path, std::initializer_list<const char *> known,
                 std::string *error)
{
    if (!object.is_object())
        return fail(error, path, "expected an object");
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool found = false;
        for (const char *name : known)
            if (it.key() == name)
                found = true;
        if (!found)
            return fail(error, member_path(path, it.key()), "unknown field");
    }
    return 0;
}

// Each reader leaves *out alone when the field is absent, so it keeps its default.
int read_int(const json &object, const char *key, const std::string &path, int64_t low, int64_t high,
             int64_t *out, std::string *error)
{
    auto it = object.find(key);
    if (it == object.end())
        return 0;
    std::string where = member_path(path, key);
    if (!it->is_number_integer())
        return fail(error, where, "expected an integer");
    bool in_range;
    int64_t value = 0;
    if (it->is_number_unsigned()) {
        uint64_t u = it->get<uint64_t>();
        in_range = u <= static_cast<uint64_t>(high);
        value = static_cast<int64_t>(u);
    } else {
        value = it->get<int64_t>();
        in_range = value >= low && value <= high;
    }
    if (!in_range || value < low)
        return fail(error, where,
                    "out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
    *out = value;
    return 0;
}

int read_number(const json &object, const char *key, const std::string &path, double low, double high,
                double *out, std::string *error)
{
    auto it = object.find(key);
    if (it == object.end())
        return 0;
    std::string where = member_path(path, key);
    if (!it->is_number())
        return fail(error, where, "expected a number");
    double value = it->get<double>();
    if (!(value >= low && value <= high))
        return fail(error, where,
                    "out of range (" + std::to_string(static_cast<int64_t>(low)) + " to " +
                        std::to_string(static_cast<int64_t>(high)) + ")");
    *out = value;
    return 0;
}

int read_string(const json &object, const char *key, const std::string &path, size_t max_length,
                std::string *out, std::string *error)
{
    auto it = object.find(key);
    if (it == object.end())
        return 0;
    std::string where = member_path(path, key);
    if (!it->is_string())
        return fail(error, where, "expected a string");
    const std::string &value = it->get_ref<const std::string &>();
    if (value.size() > max_length)
        return fail(error, where, "longer than " + std::to_string(max_length) + " characters");
    *out = value;
    return 0;
}

int read_bool(const json &object, const char *key, const std::string &path, bool *out, std::string *error)
{
    auto it = object.find(key);
    if (it == object.end())
        return 0;
    if (!it->is_boolean())
        return fail(error, member_path(path, key), "expected true or false");
    *out = it->get<bool>();
    return 0;
}

int read_hex(const json &object, const char *key, const std::string &path, size_t min_length,
             size_t max_length, std::vector<uint8_t> *out, std::string *error)
{
    auto it = object.find(key);
    if (it == object.end())
        return 0;
    std::string where = member_path(path, key);
    if (!it->is_string())
        return fail(error, where, "expected a string of hex bytes");
    if (parse_hex(it->get_ref<const std::string &>(), out) != 0)
        return fail(error, where, "not hex bytes");
    if (out->size() < min_length || out->size() > max_length) {
        std::string what = min_length == max_length ? "expected " + std::to_string(min_length) + " bytes"
                                                    : "expected " + std::to_string(min_length) + " to " +
                                                          std::to_string(max_length) + " bytes";
        return fail(error, where, what + ", got " + std::to_string(out->size()));
    }
    return 0;
}

// A note for the reader of the file: a string, or an array of strings (one a line).
int check_comment(const json &object, const std::string &path, std::string *error)
{
    auto it = object.find(key_comment);
    if (it == object.end() || it->is_string())
        return 0;
    std::string where = member_path(path, key_comment);
    if (!it->is_array())
        return fail(error, where, "expected a string or an array of strings");
    for (size_t i = 0; i < it->size(); i++)
        if (!(*it)[i].is_string())
            return fail(error, index_path(where, i), "expected a string");
    return 0;
}

// Sense data must say its own length truly: fixed (70h/71h) and descriptor
// (72h/73h) formats both count the bytes after byte 7 in byte 7.
int check_sense(const std::vector<uint8_t> &sense, const std::string &where, std::string *error)
{
    if (sense.empty())
        return 0;
    unsigned code = sense[0] & 0x7F;
    if (code < 0x70 || code > 0x73)
        return 0;
    if (sense.size() < 8)
        return fail(error, where, "sense data shorter than its 8-byte header");
    if (sense.size() != 8u + sense[7])
        return fail(error, where,
                    "additional sense length " + std::to_string(sense[7]) + " (byte 7) but " +
                        std::to_string(sense.size() - 8) + " bytes after byte 7");
    return 0;
}

int require(const json &object, const char *key, const std::string &path, std::string *error)
{
    if (object.find(key) == object.end())
        return fail(error, member_path(path, key), "missing (required)");
    return 0;
}

int kind_by_name(const std::string &name, bool with_sleep)
{
    for (int k = 0; k < kind_count; k++)
        if (name == sim_kind_names[k] && (with_sleep || !kind_is_signal_only(k)))
            return k;
    return -1;
}

std::string kind_list(bool with_sleep)
{
    std::string list;
    for (int k = 0; k < kind_count; k++) {
        if (kind_is_signal_only(k) && !with_sleep)
            continue;
        if (!list.empty())
            list += ", ";
        list += sim_kind_names[k];
    }
    return list;
}

// Copies text into bytes [at, at + width) padded with blanks, as INQUIRY fields are.
void put_padded(std::vector<uint8_t> *data, size_t at, size_t width, const std::string &text)
{
    for (size_t i = 0; i < width; i++)
        (*data)[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

// A member that, when there, is an array of records, each read by read_one.
template <typename record>
int read_records(const json &object, const char *key, const std::string &path, const char *what,
                 int (*read_one)(const json &, const std::string &, record *, std::string *),
                 std::vector<record> *out, std::string *error)
{
    if (!object.contains(key))
        return 0;
    const json &items = object[key];
    std::string where = member_path(path, key);
    if (!items.is_array())
        return fail(error, where, std::string("expected an array of ") + what);
    for (size_t i = 0; i < items.size(); i++) {
        record one{};
        if (read_one(items[i], index_path(where, i), &one, error))
            return -1;
        out->push_back(one);
    }
    return 0;
}

int read_fault(const json &object, const std::string &path, sim_fault *fault, std::string *error)
{
    if (check_fields(object, path,
                     {key_call, key_n, key_count, key_errno, key_status, key_sense, key_transport}, error))
        return -1;
    if (require(object, key_call, path, error))
        return -1;
    std::string call;
    if (read_string(object, key_call, path, 64, &call, error))
        return -1;
    fault->kind = kind_by_name(call, false);
    if (fault->kind < 0)
        return fail(error, member_path(path, key_call),
                    "unknown call " + json_text(call) + " (one of " + kind_list(false) + ")");

    int64_t n = 1, count = 1;
    if (read_int(object, key_n, path, 1, INT64_MAX, &n, error) ||
        read_int(object, key_count, path, 0, INT64_MAX, &count, error))
        return -1;
    fault->n = static_cast<uint64_t>(n);
    fault->count = static_cast<uint64_t>(count);

    int ways = object.contains(key_errno) + object.contains(key_status) + object.contains(key_transport);
    if (ways != 1)
        return fail(error, path, "expected exactly one of errno, status, transport");
    if (object.contains(key_sense) && !object.contains(key_status) && !object.contains(key_transport))
        return fail(error, member_path(path, key_sense), "only with status or transport");

    int64_t value = 0;
    if (object.contains(key_errno)) {
        fault->how = how_errno;
        if (read_int(object, key_errno, path, 1, 4095, &value, error))
            return -1;
        fault->error = static_cast<int>(value);
        return 0;
    }
    if (!kind_is_scsi(fault->kind)) {
        const char *field = object.contains(key_status) ? key_status : key_transport;
        return fail(error, member_path(path, field),
                    "only for SCSI commands (a " + call + " fault takes errno)");
    }
    if (object.contains(key_status)) {
        fault->how = how_status;
        if (read_int(object, key_status, path, 0, 255, &value, error) ||
            read_hex(object, key_sense, path, 0, 255, &fault->sense, error) ||
            check_sense(fault->sense, member_path(path, key_sense), error))
            return -1;
        fault->status = static_cast<int>(value);
        return 0;
    }
    fault->how = how_transport;
    std::string transport;
    if (read_string(object, key_transport, path, 64, &transport, error))
        return -1;
    if (transport == "host")
        fault->transport = transport_host;
    else if (transport == "driver")
        fault->transport = transport_driver;
    else if (transport == "timeout")
        fault->transport = transport_timeout;
    else
        return fail(error, member_path(path, key_transport), "expected \"host\", \"driver\" or \"timeout\"");
    return read_hex(object, key_sense, path, 0, 255, &fault->sense, error) ||
                   check_sense(fault->sense, member_path(path, key_sense), error)
               ? -1
               : 0;
}

int read_drive(const json &object, const std::string &path, sim_drive *drive, std::string *error)
{
    if (check_fields(object, path,
                     {key_vendor, key_product, key_revision, key_serial, key_inquiry_hex, key_inquiry_length,
                      key_max_block, key_block_limits_hex, key_modes, key_writebuf_seconds, key_new_revision,
                      key_missing_after_reset, key_pending_sense, key_power_on, key_tape_loaded,
                      key_buffer_size, key_mode5_offsets, key_faults, key_comment},
                     error) ||
        check_comment(object, path, error))
        return -1;

    std::string vendor = "VENDOR", product = "PRODUCT", revision = "0001", serial = "000000000000";
    std::vector<uint8_t> inquiry_hex;
    int64_t inquiry_length = 48, max_block = 65536, missing = 0;
    double writebuf_seconds = 0;
    if (read_string(object, key_vendor, path, 8, &vendor, error) ||
        read_string(object, key_product, path, 16, &product, error) ||
        read_string(object, key_revision, path, 4, &revision, error) ||
        read_string(object, key_serial, path, 12, &serial, error) ||
        read_hex(object, key_inquiry_hex, path, 1, 255, &inquiry_hex, error) ||
        read_int(object, key_inquiry_length, path, 0, 255, &inquiry_length, error) ||
        read_int(object, key_max_block, path, 0, 16777215, &max_block, error) ||
        read_hex(object, key_block_limits_hex, path, 6, 6, &drive->block_limits, error) ||
        read_number(object, key_writebuf_seconds, path, 0, 86400, &writebuf_seconds, error) ||
        read_int(object, key_missing_after_reset, path, 0, 4095, &missing, error) ||
        read_hex(object, key_pending_sense, path, 0, 255, &drive->pending_sense, error) ||
        check_sense(drive->pending_sense, member_path(path, key_pending_sense), error))
        return -1;

    drive->inquiry_length = static_cast<int>(inquiry_length);
    if (object.contains(key_inquiry_hex)) {
        drive->inquiry = inquiry_hex;
    } else {
        // Standard INQUIRY data of a removable sequential-access device.
        drive->inquiry.assign(48, 0);
        drive->inquiry[0] = 0x01;
        drive->inquiry[1] = 0x80;
        drive->inquiry[2] = 0x02;
        drive->inquiry[3] = 0x02;
        drive->inquiry[4] = static_cast<uint8_t>(inquiry_length >= 5 ? inquiry_length - 5 : 0);
        put_padded(&drive->inquiry, 8, 8, vendor);
        put_padded(&drive->inquiry, 16, 16, product);
        put_padded(&drive->inquiry, 32, 4, revision);
        put_padded(&drive->inquiry, 36, 12, serial);
    }
    if (drive->inquiry.size() < static_cast<size_t>(inquiry_length))
        drive->inquiry.resize(static_cast<size_t>(inquiry_length), 0);

    if (!object.contains(key_block_limits_hex)) {
        uint32_t m = static_cast<uint32_t>(max_block);
        drive->block_limits = {
            0x00, static_cast<uint8_t>(m >> 16), static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m), 0x00,
            0x01};
    }

    drive->modes = 1u << 4 | 1u << 5 | 1u << 7;
    if (object.contains(key_modes)) {
        const json &modes = object[key_modes];
        std::string where = member_path(path, key_modes);
        if (!modes.is_array())
            return fail(error, where, "expected an array of modes");
        drive->modes = 0;
        for (size_t i = 0; i < modes.size(); i++) {
            const json &m = modes[i];
            if (!m.is_number_integer())
                return fail(error, index_path(where, i), "expected an integer");
            if (m.is_number_unsigned() ? m.get<uint64_t>() > 31
                                       : (m.get<int64_t>() < 0 || m.get<int64_t>() > 31))
                return fail(error, index_path(where, i), "out of range (0 to 31)");
            drive->modes |= 1u << m.get<int64_t>();
        }
    }

    drive->power_on = false;
    drive->tape_at_start = true;
    drive->mode5_offsets = false;
    int64_t buffer_size = 64 << 20;
    if (read_bool(object, key_power_on, path, &drive->power_on, error) ||
        read_bool(object, key_tape_loaded, path, &drive->tape_at_start, error) ||
        read_bool(object, key_mode5_offsets, path, &drive->mode5_offsets, error) ||
        read_int(object, key_buffer_size, path, 0, 64 << 20, &buffer_size, error))
        return -1;
    drive->buffer_size = static_cast<uint32_t>(buffer_size);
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

    drive->writebuf_us = static_cast<int64_t>(writebuf_seconds * 1e6 + 0.5);
    drive->missing_after_reset = static_cast<int>(missing);

    std::string new_revision;
    if (read_string(object, key_new_revision, path, 4, &new_revision, error))
        return -1;
    drive->has_new_revision = object.contains(key_new_revision);
    for (size_t i = 0; i < 4; i++)
        drive->new_revision[i] = i < new_revision.size() ? static_cast<uint8_t>(new_revision[i]) : ' ';

    return read_records(object, key_faults, path, "faults", read_fault, &drive->faults, error);
}

// The drives by id and the entry names seen so far, so that each entry is
// checked in constant time however many there are.
struct entry_index {
    std::unordered_map<std::string, int> drives;
    std::unordered_set<std::string> names;
};

int read_entry(const json &object, const std::string &path, sim_state *state, entry_index *index,
               std::string *error)
{
    if (check_fields(object, path, {key_name, key_drive, key_open_errno}, error) ||
        require(object, key_name, path, error))
        return -1;
    sim_entry entry{};
    entry.drive = -1;
    std::string drive;
    int64_t open_errno = 0;
    if (read_string(object, key_name, path, 255, &entry.name, error) ||
        read_string(object, key_drive, path, 1 << 20, &drive, error) ||
        read_int(object, key_open_errno, path, 0, 4095, &open_errno, error))
        return -1;
    std::string name_path = member_path(path, key_name);
    if (entry.name.empty() || entry.name == "." || entry.name == ".." ||
        entry.name.find('/') != std::string::npos || entry.name.find('\0') != std::string::npos)
        return fail(error, name_path, "not a node name: " + json_text(entry.name));
    if (!index->names.insert(entry.name).second)
        return fail(error, name_path, "duplicate entry " + json_text(entry.name));
    if (object.contains(key_drive)) {
        auto found = index->drives.find(drive);
        if (found == index->drives.end())
            return fail(error, member_path(path, key_drive), "unknown drive " + json_text(drive));
        entry.drive = found->second;
    }
    entry.open_errno = static_cast<int>(open_errno);
    state->entries.push_back(std::move(entry));
    return 0;
}

int read_signal(const json &object, const std::string &path, sim_signal *signal, std::string *error)
{
    if (check_fields(object, path, {key_at, key_n, key_signal, key_after, key_every_ms, key_count}, error) ||
        require(object, key_at, path, error) || require(object, key_signal, path, error))
        return -1;
    std::string at, name;
    int64_t n = 1, count = 1;
    double after = 0, every_ms = 0;
    if (read_string(object, key_at, path, 64, &at, error) ||
        read_string(object, key_signal, path, 64, &name, error) ||
        read_int(object, key_n, path, 1, INT64_MAX, &n, error) ||
        read_number(object, key_after, path, 0, UINT32_MAX, &after, error) ||
        read_number(object, key_every_ms, path, 0, 1e9, &every_ms, error) ||
        read_int(object, key_count, path, 1, 1000000000, &count, error))
        return -1;
    signal->at = kind_by_name(at, true);
    if (signal->at < 0)
        return fail(error, member_path(path, key_at),
                    "unknown call " + json_text(at) + " (one of " + kind_list(true) + ")");
    signal->signal = signal_by_name(name);
    if (signal->signal < 0)
        return fail(error, member_path(path, key_signal), "expected one of " + signal_list());
    for (const char *field : {key_after, key_every_ms})
        if (object.contains(field) && signal->at != kind_sleep)
            return fail(error, member_path(path, field), "only for \"at\": \"sleep\"");
    if (object.contains(key_count) && signal->at != kind_sleep && signal->at != kind_write)
        return fail(error, member_path(path, key_count), "only for \"at\": \"sleep\" or \"write\"");
    signal->every_ns = static_cast<int64_t>(every_ms * 1e6 + 0.5);
    if (count > 1 && signal->at == kind_sleep && signal->every_ns <= 0)
        return fail(error, member_path(path, key_count), "more than one signal needs every_ms above 0");
    signal->n = static_cast<uint64_t>(n);
    signal->after_ns = static_cast<int64_t>(after * 1e9 + 0.5);
    signal->count = static_cast<uint64_t>(count);
    return 0;
}

int read_clock_step(const json &object, const std::string &path, sim_clock_step *step, std::string *error)
{
    if (check_fields(object, path, {key_n, key_after, key_seconds}, error) ||
        require(object, key_seconds, path, error))
        return -1;
    int64_t n = 1;
    double after = 0, seconds = 0;
    if (read_int(object, key_n, path, 1, INT64_MAX, &n, error) ||
        read_number(object, key_after, path, 0, UINT32_MAX, &after, error) ||
        read_number(object, key_seconds, path, -1e9, 1e9, &seconds, error))
        return -1;
    step->n = static_cast<uint64_t>(n);
    step->after_ns = static_cast<int64_t>(after * 1e9 + 0.5);
    step->step_ns = static_cast<int64_t>(seconds * 1e9 + (seconds < 0 ? -0.5 : 0.5));
    return 0;
}

// The wall clock a Linux kernel keeps: nanoseconds in a signed 64-bit number,
// and no time set before the epoch or within 30 years of that number's end,
// which is left for the time that passes while the system runs. Steps may
// come in any order (a step due after its sleep comes in the next one), so
// the clock start plus all steps forward, and plus all steps back, must stay
// inside; the first step that would take it out is named.
constexpr int64_t wall_clock_max_seconds = INT64_MAX / 1000000000 - 30LL * 365 * 86400;

int check_clock_range(const sim_state *state, const std::string &top, std::string *error)
{
    const int64_t most_ns = wall_clock_max_seconds * 1000000000;
    int64_t forward = state->clock_ns, back = state->clock_ns;
    for (size_t i = 0; i < state->clock_steps.size(); i++) {
        const int64_t step = state->clock_steps[i].step_ns;  // at most 1e18 either way
        if (step > 0 ? forward > most_ns - step : back < -step) {
            return fail(error, member_path(index_path(member_path(top, key_clock_steps), i), key_seconds),
                        "takes the wall clock out of range (0 to " + std::to_string(wall_clock_max_seconds) +
                            " seconds since the epoch)");
        }
        (step > 0 ? forward : back) += step;
    }
    return 0;
}

int read_scenario(const json &root, sim_state *state, std::string *error)
{
    const std::string top = "$";
    if (check_fields(root, top,
                     {key_euid, key_clock_start, key_sleep_scale, key_system_status, key_rmt_errno,
                      key_entries, key_drives, key_signals, key_clock_steps, key_comment, key_real_devices},
                     error) ||
        check_comment(root, top, error))
        return -1;
    int64_t euid = 0, clock_start = 1000000, system_status = 0, rmt_errno = 0;
    double sleep_scale = 0;
    if (read_int(root, key_euid, top, 0, 4294967294LL, &euid, error) ||
        read_int(root, key_clock_start, top, 0, INT32_MAX, &clock_start, error) ||
        read_number(root, key_sleep_scale, top, 0, 100, &sleep_scale, error) ||
        read_int(root, key_system_status, top, INT32_MIN, INT32_MAX, &system_status, error) ||
        read_int(root, key_rmt_errno, top, 0, 4095, &rmt_errno, error))
        return -1;
    state->euid = static_cast<uint32_t>(euid);
    state->clock_ns = clock_start * 1000000000;
    // The host was booted a while before the program started.
    state->boot_ns = state->clock_ns - 1000 * 1000000000LL;
    state->sleep_scale = sleep_scale;
    state->system_status = static_cast<int>(system_status);
    state->rmt_errno = static_cast<int>(rmt_errno);
    if (root.contains(key_real_devices)) {
        if (!root[key_real_devices].is_boolean())
            return fail(error, member_path(top, key_real_devices), "expected true or false");
        state->real_devices = root[key_real_devices].get<bool>();
        // Nothing to simulate beside the real nodes.
        for (const char *other : {key_entries, key_drives, key_rmt_errno, key_system_status})
            if (state->real_devices && root.contains(other))
                return fail(error, member_path(top, other), "not with real_devices");
    }

    if (root.contains(key_drives)) {
        const json &drives = root[key_drives];
        std::string where = member_path(top, key_drives);
        if (!drives.is_object())
            return fail(error, where, "expected an object of drives by id");
        for (auto it = drives.begin(); it != drives.end(); ++it) {
            sim_drive drive{};
            drive.id = it.key();
            if (drive.id.empty())
                return fail(error, member_path(where, it.key()), "empty drive id");
            if (read_drive(it.value(), member_path(where, it.key()), &drive, error))
                return -1;
            state->drives.push_back(std::move(drive));
        }
    }
    if (root.contains(key_entries)) {
        const json &entries = root[key_entries];
        std::string where = member_path(top, key_entries);
        if (!entries.is_array())
            return fail(error, where, "expected an array of entries");
        entry_index index;
        index.drives.reserve(state->drives.size());
        for (size_t d = 0; d < state->drives.size(); d++)
            index.drives.emplace(state->drives[d].id, static_cast<int>(d));
        index.names.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); i++)
            if (read_entry(entries[i], index_path(where, i), state, &index, error))
                return -1;
    }
    if (read_records(root, key_signals, top, "signals", read_signal, &state->signals, error) ||
        read_records(root, key_clock_steps, top, "clock steps", read_clock_step, &state->clock_steps, error))
        return -1;
    return check_clock_range(state, top, error);
}

int read_file(const char *path, std::string *text, std::string *error)
{
    int fd = open_own_file(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("cannot read: ") + strerror(errno);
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

// The parser keeps the last of two equal keys without a word; a scenario that
// says a thing twice is refused, the first such key named with its path. A
// first pass through the parser's event interface finds it: the parser's own
// callback form scans the enclosing object again after every object inside it,
// which for thousands of drives costs seconds.
struct key_frame {
    bool object;
    std::unordered_set<std::string> keys;  // a set: an object may hold many thousand keys
    std::string key;                       // object: the key whose value comes next
    size_t index;                          // array: the index of the next element
};

std::string frame_path(const std::vector<key_frame> &frames, size_t depth)
{
    std::string path = "$";
    for (size_t i = 1; i <= depth; i++)
        path = frames[i - 1].object ? member_path(path, frames[i - 1].key)
                                    : index_path(path, frames[i - 1].index);
    return path;
}

// The events nlohmann's sax_parse sends; only keys and nesting matter here.
struct duplicate_keys {
    std::vector<key_frame> frames;
    std::string found;  // the first duplicate key's path, or empty

    bool value()
    {
        if (!frames.empty() && !frames.back().object)
            frames.back().index++;
        return true;
    }
    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(json::number_integer_t) { return value(); }
    bool number_unsigned(json::number_unsigned_t) { return value(); }
    bool number_float(json::number_float_t, const std::string &) { return value(); }
    bool string(std::string &) { return value(); }
    bool binary(json::binary_t &) { return value(); }
    bool start_object(size_t)
    {
        frames.push_back({true, {}, {}, 0});
        return true;
    }
    bool start_array(size_t)
    {
        frames.push_back({false, {}, {}, 0});
        return true;
    }
    bool key(std::string &key)
    {
        key_frame &frame = frames.back();
        if (!frame.keys.insert(key).second && found.empty())
            found = member_path(frame_path(frames, frames.size() - 1), key) + ": duplicate key";
        frame.key = key;
        return true;
    }
    bool end_object() { return end(); }
    bool end_array() { return end(); }
    bool end()
    {
        frames.pop_back();
        return value();
    }
    bool parse_error(size_t, const std::string &, const nlohmann::detail::exception &) { return false; }
};

}  // namespace

int load_scenario(const char *path, sim_state *state, std::string *error)
{
    std::string text;
    if (read_file(path, &text, error))
        return -1;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        *error = "starts with a byte-order mark (not plain JSON)";
        return -1;
    }
    duplicate_keys keys;
    if (!json::sax_parse(text, &keys)) {
        *error = "not valid JSON";
        return -1;
    }
    if (!keys.found.empty()) {
        *error = keys.found;
        return -1;
    }
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded()) {
        *error = "not valid JSON";
        return -1;
    }
    return read_scenario(root, state, error);
}
