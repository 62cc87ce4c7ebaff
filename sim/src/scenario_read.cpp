// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Reading a scenario into its records: every type, range and name is checked
// here, so that whoever takes the records can trust them; the first fault
// found is named with its JSON path ("$.drives.exabyte.vendor").
#include "scenario_keys.h"
#include "scenario_model.h"

#include <cstdint>
#include <initializer_list>
#include <unordered_set>

namespace {

using json = nlohmann::json;

// Writes the path and the message to *error and returns -1, so a check can end in one return
// statement. The readers chain on this: 0 is success, and any nonzero result stops an || chain at
// the first fault, which keeps a later reader from overwriting *error.
int fail(std::string *error, const std::string &path, const std::string &what)
{
    *error = path + ": " + what;
    return -1;
}

// Appends one key to a JSON path. A key made of ASCII letters, digits and underscores that does
// not start with a digit follows a dot; any other key, the empty one too, goes in brackets as a
// quoted JSON string. With path "$.drives", the key "exabyte" gives $.drives.exabyte and the key
// "8mm" gives $.drives["8mm"].
std::string member_path(const std::string &path, const std::string &key)
{
    bool plain = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            plain = false;
    if (plain)
        return path + "." + key;
    // The replace handler matters: by default dump throws on bytes that are not valid UTF-8, and
    // building an error message must not throw.
    return path + "[" + json(key).dump(-1, ' ', false, json::error_handler_t::replace) + "]";
}

// Array elements are named by their zero-based index, so the third entry is $.entries[2].
std::string index_path(const std::string &path, size_t index)
{
    return path + "[" + std::to_string(index) + "]";
}

// Quotes and escapes a value taken from the scenario, so that control characters or quotes in it
// show up as escapes in the message instead of breaking it.
std::string json_text(const std::string &text)
{
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Returns 0 to 15, or -1 for a character that is not a hex digit; parse_hex relies on the negative
// value to tell the two apart.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hex bytes, blanks, tabs and line ends between them allowed.
int parse_hex(const std::string &text, std::vector<uint8_t> *bytes)
{
    bytes->clear();
    // Holds the first digit of a byte until its second one comes; -1 means no digit is waiting.
    // For "A5", high becomes 10, then 10 << 4 | 5 gives 165 (A5h).
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n')
            continue;
        int v = hex_value(c);
        if (v < 0)
            return -1;
        if (high < 0) {
            high = v;
        } else {
            bytes->push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    // A digit still waiting at the end means an odd number of digits, so "123" is refused. Text
    // with no digits at all succeeds with no bytes; the length limits in read_hex decide whether
    // that is acceptable.
    return high < 0 ? 0 : -1;
}

// Refuses anything but an object, and any key not in known, so that a misspelt optional field is
// reported instead of being taken as absent. The record readers call it first: the lookups after
// it count on having an object. A new field must be added to its record's list here as well as to
// the reads, or scenarios that use it are refused.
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

// Each reader leaves *out empty when the field is absent.
template <typename integer>
int read_int(const json &object, const char *key, const std::string &path, int64_t low, int64_t high,
             std::optional<integer> *out, std::string *error)
{
    auto it = object.find(key);
    if (it == object.end())
        return 0;
    std::string where = member_path(path, key);
    // A number written with a fraction or an exponent, such as 5.0, is stored as a floating-point
    // value and refused here, even when it is whole.
    if (!it->is_number_integer())
        return fail(error, where, "expected an integer");
    bool in_range;
    int64_t value = 0;
    // The parser stores non-negative integers as unsigned 64-bit values, which may exceed
    // INT64_MAX. They are compared with high as unsigned first: 18446744073709551615 would turn
    // into -1 if it were cast to int64_t before the check, and could pass where low is negative.
    // high itself must not be negative, or its cast to uint64_t would admit everything.
    if (it->is_number_unsigned()) {
        uint64_t u = it->get<uint64_t>();
        in_range = u <= static_cast<uint64_t>(high);
        value = static_cast<int64_t>(u);
    } else {
        value = it->get<int64_t>();
        in_range = value >= low && value <= high;
    }
    // The unsigned branch has only checked the upper limit, so low is tested here for both
    // branches.
    if (!in_range || value < low)
        return fail(error, where,
                    "out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
    *out = static_cast<integer>(value);
    return 0;
}

// Reads a floating-point value from low to high; whole numbers are accepted too. The bounds are
// cast to int64_t for the message, so they should be whole numbers, or the message would show them
// cut short.
int read_number(const json &object, const char *key, const std::string &path, double low, double high,
                std::optional<double> *out, std::string *error)
{
    auto it = object.find(key);
    if (it == object.end())
        return 0;
    std::string where = member_path(path, key);
    if (!it->is_number())
        return fail(error, where, "expected a number");
    double value = it->get<double>();
    // Written as a negated "inside" test so that a NaN, for which every comparison is false, would
    // be refused too.
    if (!(value >= low && value <= high))
        return fail(error, where,
                    "out of range (" + std::to_string(static_cast<int64_t>(low)) + " to " +
                        std::to_string(static_cast<int64_t>(high)) + ")");
    *out = value;
    return 0;
}

// The limit is on value.size(), which counts bytes of UTF-8: a letter outside ASCII uses up two or
// more of them. An empty string is accepted and differs from an absent field, since *out then
// holds a value.
int read_string(const json &object, const char *key, const std::string &path, size_t max_length,
                std::optional<std::string> *out, std::string *error)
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

int read_bool(const json &object, const char *key, const std::string &path, std::optional<bool> *out,
              std::string *error)
{
    auto it = object.find(key);
    if (it == object.end())
        return 0;
    if (!it->is_boolean())
        return fail(error, member_path(path, key), "expected true or false");
    *out = it->get<bool>();
    return 0;
}

// Reads a string of hex digits into bytes; both limits count decoded bytes, not characters. With
// limits of 6 and 6, "00 01 02 03 04" decodes to five bytes and fails with "expected 6 bytes, got
// 5".
int read_hex(const json &object, const char *key, const std::string &path, size_t min_length,
             size_t max_length, std::optional<std::vector<uint8_t>> *out, std::string *error)
{
    auto it = object.find(key);
    if (it == object.end())
        return 0;
    std::string where = member_path(path, key);
    if (!it->is_string())
        return fail(error, where, "expected a string of hex bytes");
    // Decoded into a local first, so that *out stays as it was when the text or its length is
    // refused.
    std::vector<uint8_t> bytes;
    if (parse_hex(it->get_ref<const std::string &>(), &bytes) != 0)
        return fail(error, where, "not hex bytes");
    if (bytes.size() < min_length || bytes.size() > max_length) {
        std::string what = min_length == max_length ? "expected " + std::to_string(min_length) + " bytes"
                                                    : "expected " + std::to_string(min_length) + " to " +
                                                          std::to_string(max_length) + " bytes";
        return fail(error, where, what + ", got " + std::to_string(bytes.size()));
    }
    *out = std::move(bytes);
    return 0;
}

// A note for the reader of the file: a string, or an array of strings (one a line).
int read_comment(const json &object, const std::string &path, std::vector<std::string> *out,
                 std::string *error)
{
    auto it = object.find(key_comment);
    if (it == object.end())
        return 0;
    if (it->is_string()) {
        // A single string becomes a list of one line, so users of the record handle both forms
        // alike. It is kept whole, even with line ends inside it.
        out->assign(1, it->get<std::string>());
        return 0;
    }
    std::string where = member_path(path, key_comment);
    if (!it->is_array())
        return fail(error, where, "expected a string or an array of strings");
    for (size_t i = 0; i < it->size(); i++) {
        if (!(*it)[i].is_string())
            return fail(error, index_path(where, i), "expected a string");
        out->push_back((*it)[i].get<std::string>());
    }
    return 0;
}

// Sense data must say its own length truly: fixed (70h/71h) and descriptor
// (72h/73h) formats both count the bytes after byte 7 in byte 7.
int check_sense(const std::optional<std::vector<uint8_t>> &given, const std::string &where,
                std::string *error)
{
    // Absent or empty sense data passes. This also lets callers chain the check straight after
    // read_hex, without asking first whether the field was there.
    if (!given || given->empty())
        return 0;
    const std::vector<uint8_t> &sense = *given;
    // The top bit of byte 0 is not part of the response code, so F0h is checked as 70h. Codes
    // outside 70h to 73h have no length rule here and pass as they are.
    unsigned code = sense[0] & 0x7F;
    if (code < 0x70 || code > 0x73)
        return 0;
    // Must come before the length test below, which reads byte 7.
    if (sense.size() < 8)
        return fail(error, where, "sense data shorter than its 8-byte header");
    // Fixed sense of 18 bytes must carry 10 in byte 7, since 8 + 10 = 18; with 11 there it is
    // refused, with the message naming both 11 and 10.
    if (sense.size() != 8u + sense[7])
        return fail(error, where,
                    "additional sense length " + std::to_string(sense[7]) + " (byte 7) but " +
                        std::to_string(sense.size() - 8) + " bytes after byte 7");
    return 0;
}

// Checks only that the key is there, not its type. A later reader of the same key either fails or
// fills its optional, and that is what lets the callers dereference that optional without testing
// it.
int require(const json &object, const char *key, const std::string &path, std::string *error)
{
    if (object.find(key) == object.end())
        return fail(error, member_path(path, key), "missing (required)");
    return 0;
}

// The index of a call in scenario_calls; -1 for no call (of a fault: the
// first scenario_fault_calls only).
int call_by_name(const std::string &name, bool signal)
{
    // Faults may use only the leading part of scenario_calls while signals may use all of it, so
    // the order of that table matters: a call that can take a fault must stand before index
    // scenario_fault_calls.
    const int calls = signal ? static_cast<int>(std::size(scenario_calls)) : scenario_fault_calls;
    for (int k = 0; k < calls; k++)
        if (name == scenario_calls[k])
            return k;
    return -1;
}

// The names call_by_name accepts for the same flag, joined by commas for an error message. Both
// functions must compute the same limit, or the message would list names that are refused.
std::string call_list(bool signal)
{
    const int calls = signal ? static_cast<int>(std::size(scenario_calls)) : scenario_fault_calls;
    std::string list;
    for (int k = 0; k < calls; k++)
        list += std::string(list.empty() ? "" : ", ") + scenario_calls[k];
    return list;
}

// A linear search by exact, case-sensitive name; signal_list goes through the same table, so the
// message and the check agree.
bool known_signal(const std::string &name)
{
    for (const scenario_named_signal &s : scenario_signals)
        if (name == s.name)
            return true;
    return false;
}

std::string signal_list()
{
    std::string list;
    for (const scenario_named_signal &s : scenario_signals)
        list += std::string(list.empty() ? "" : ", ") + "\"" + s.name + "\"";
    return list;
}

// A member that, when there, is an array of records, each read by read_one.
template <typename record>
int read_records(const json &object, const char *key, const std::string &path, const char *what,
                 int (*read_one)(const json &, const std::string &, record *, std::string *),
                 std::vector<record> *out, std::string *error)
{
    if (!object.contains(key))
        return 0;
    // On a const json, operator[] with a key that is not there is undefined behaviour, so the
    // contains test above has to come first.
    const json &items = object[key];
    std::string where = member_path(path, key);
    if (!items.is_array())
        return fail(error, where, std::string("expected an array of ") + what);
    out->reserve(items.size());
    for (size_t i = 0; i < items.size(); i++) {
        record one{};
        if (read_one(items[i], index_path(where, i), &one, error))
            return -1;
        out->push_back(std::move(one));
    }
    return 0;
}

// Reads one fault in three steps: the call and its counters, then the rules on which fields may
// stand together, then the one way of failing that was chosen. The combination rules come before
// the values are read, so a fault with both errno and status is reported as such, whatever the
// values are.
int read_fault(const json &object, const std::string &path, scenario_fault *fault, std::string *error)
{
    if (check_fields(object, path,
                     {key_call, key_n, key_count, key_errno, key_status, key_sense, key_transport}, error))
        return -1;
    if (require(object, key_call, path, error))
        return -1;
    std::optional<std::string> call;
    if (read_string(object, key_call, path, 64, &call, error))
        return -1;
    // Safe to dereference: require has seen the key, and read_string either filled the optional or
    // failed.
    fault->call = *call;
    // Looked up among the calls that can take faults only; the index is kept because
    // scenario_call_is_scsi needs it further down.
    const int kind = call_by_name(fault->call, false);
    if (kind < 0)
        return fail(error, member_path(path, key_call),
                    "unknown call " + json_text(fault->call) + " (one of " + call_list(false) + ")");

    if (read_int(object, key_n, path, 1, INT64_MAX, &fault->n, error) ||
        read_int(object, key_count, path, 0, INT64_MAX, &fault->count, error))
        return -1;

    // Each contains gives 0 or 1, so the sum is how many ways of failing were named. No way gives
    // 0 and errno with status gives 2; both are refused.
    int ways = object.contains(key_errno) + object.contains(key_status) + object.contains(key_transport);
    if (ways != 1)
        return fail(error, path, "expected exactly one of errno, status, transport");
    // With exactly one way present, this can fire only for sense beside errno.
    if (object.contains(key_sense) && !object.contains(key_status) && !object.contains(key_transport))
        return fail(error, member_path(path, key_sense), "only with status or transport");

    // Handled before the SCSI test because errno is open to every call that can take a fault,
    // while status and transport are for SCSI commands alone.
    if (object.contains(key_errno))
        return read_int(object, key_errno, path, 1, 4095, &fault->error, error);
    if (!scenario_call_is_scsi(kind)) {
        const char *field = object.contains(key_status) ? key_status : key_transport;
        return fail(error, member_path(path, field),
                    "only for SCSI commands (a " + fault->call + " fault takes errno)");
    }
    // The order in the chain matters: check_sense looks at fault->sense, which read_hex has just
    // filled or left empty. The sense field is optional, so status alone is enough.
    if (object.contains(key_status))
        return read_int(object, key_status, path, 0, 255, &fault->status, error) ||
                       read_hex(object, key_sense, path, 0, 255, &fault->sense, error) ||
                       check_sense(fault->sense, member_path(path, key_sense), error)
                   ? -1
                   : 0;
    if (read_string(object, key_transport, path, 64, &fault->transport, error))
        return -1;
    const std::string &transport = *fault->transport;
    if (transport != "host" && transport != "driver" && transport != "timeout")
        return fail(error, member_path(path, key_transport), "expected \"host\", \"driver\" or \"timeout\"");
    return read_hex(object, key_sense, path, 0, 255, &fault->sense, error) ||
                   check_sense(fault->sense, member_path(path, key_sense), error)
               ? -1
               : 0;
}

// An empty array gives a present but empty list, which differs from an absent field, where *out
// keeps no value. The list is built aside and handed over only once every mode has passed.
int read_modes(const json &object, const std::string &path, std::optional<std::vector<int>> *out,
               std::string *error)
{
    if (!object.contains(key_modes))
        return 0;
    const json &modes = object[key_modes];
    std::string where = member_path(path, key_modes);
    if (!modes.is_array())
        return fail(error, where, "expected an array of modes");
    std::vector<int> read;
    for (size_t i = 0; i < modes.size(); i++) {
        const json &m = modes[i];
        if (!m.is_number_integer())
            return fail(error, index_path(where, i), "expected an integer");
        // Unsigned values are compared as uint64_t so that a huge one cannot wrap to a small or
        // negative number; the signed branch catches values such as -1. After this test the
        // narrowing to int below cannot lose anything.
        if (m.is_number_unsigned() ? m.get<uint64_t>() > 31 : (m.get<int64_t>() < 0 || m.get<int64_t>() > 31))
            return fail(error, index_path(where, i), "out of range (0 to 31)");
        read.push_back(static_cast<int>(m.get<int64_t>()));
    }
    *out = std::move(read);
    return 0;
}

// Reads one drive in a single || chain that stops at the first fault, so the order of the chain
// decides which of several faults is named. The fields stay optional in the record, so a user of
// it can tell an absent field from a zero, false or empty one.
int read_drive(const json &object, const std::string &path, scenario_drive *drive, std::string *error)
{
    if (check_fields(object, path,
                     {key_vendor,        key_product,          key_revision,     key_serial,
                      key_inquiry_hex,   key_inquiry_length,   key_max_block,    key_block_limits_hex,
                      key_modes,         key_writebuf_seconds, key_new_revision, key_missing_after_reset,
                      key_pending_sense, key_power_on,         key_tape_loaded,  key_buffer_size,
                      key_mode5_offsets, key_blksectget,       key_sg_tablesize, key_device_reset,
                      key_target_reset,  key_bus_reset,        key_vpd_serial,   key_evpd,
                      key_faults,        key_comment},
                     error) ||
        read_comment(object, path, &drive->comment, error))
        return -1;
    // The limits on vendor, product and revision (8, 16 and 4 bytes) are the widths of those
    // fields in standard SCSI INQUIRY data. new_revision, at the end of the chain, has the same
    // limit as revision.
    if (read_string(object, key_vendor, path, 8, &drive->vendor, error) ||
        read_string(object, key_product, path, 16, &drive->product, error) ||
        read_string(object, key_revision, path, 4, &drive->revision, error) ||
        read_string(object, key_serial, path, 12, &drive->serial, error) ||
        read_hex(object, key_inquiry_hex, path, 1, 255, &drive->inquiry_hex, error) ||
        read_int(object, key_inquiry_length, path, 0, 255, &drive->inquiry_length, error) ||
        read_int(object, key_max_block, path, 0, 16777215, &drive->max_block, error) ||
        read_hex(object, key_block_limits_hex, path, 6, 6, &drive->block_limits_hex, error) ||
        read_number(object, key_writebuf_seconds, path, 0, 86400, &drive->writebuf_seconds, error) ||
        read_int(object, key_missing_after_reset, path, 0, 4095, &drive->missing_after_reset, error) ||
        read_hex(object, key_pending_sense, path, 0, 255, &drive->pending_sense, error) ||
        check_sense(drive->pending_sense, member_path(path, key_pending_sense), error) ||
        read_modes(object, path, &drive->modes, error) ||
        read_bool(object, key_power_on, path, &drive->power_on, error) ||
        read_bool(object, key_tape_loaded, path, &drive->tape_loaded, error) ||
        read_bool(object, key_mode5_offsets, path, &drive->mode5_offsets, error) ||
        read_int(object, key_buffer_size, path, 0, 64 << 20, &drive->buffer_size, error) ||
        read_int(object, key_blksectget, path, 1, 2147483647, &drive->blksectget, error) ||
        read_int(object, key_sg_tablesize, path, 1, 65535, &drive->sg_tablesize, error) ||
        read_bool(object, key_device_reset, path, &drive->device_reset, error) ||
        read_bool(object, key_target_reset, path, &drive->target_reset, error) ||
        read_bool(object, key_bus_reset, path, &drive->bus_reset, error) ||
        read_string(object, key_vpd_serial, path, 251, &drive->vpd_serial, error) ||
        read_bool(object, key_evpd, path, &drive->evpd, error) ||
        read_string(object, key_new_revision, path, 4, &drive->new_revision, error))
        return -1;
    // Faults are read last, so a fault in the drive's own fields is named before one in its list
    // of faults.
    return read_records(object, key_faults, path, "faults", read_fault, &drive->faults, error);
}

// The drive ids and the entry names seen so far, so that each entry is
// checked in constant time however many there are.
struct entry_index {
    // Filled by read_root as each drive is accepted, so it is complete before entries or node
    // changes look a drive up.
    std::unordered_set<std::string> drives;
    // Filled by read_entry, which also finds duplicates with it; read_node_change then only looks
    // names up.
    std::unordered_set<std::string> names;
};

// Reads one entry and records its name in the index. The drives must already be in the index,
// since a drive reference is resolved here. An entry without a drive is accepted.
int read_entry(const json &object, const std::string &path, scenario_entry *entry, entry_index *index,
               std::string *error)
{
    if (check_fields(object, path, {key_name, key_drive, key_open_errno}, error) ||
        require(object, key_name, path, error))
        return -1;
    std::optional<std::string> name;
    if (read_string(object, key_name, path, 255, &name, error) ||
        read_string(object, key_drive, path, 1 << 20, &entry->drive, error) ||
        read_int(object, key_open_errno, path, 0, 4095, &entry->open_errno, error))
        return -1;
    entry->name = *name;
    std::string name_path = member_path(path, key_name);
    if (entry->name.empty() || entry->name == "." || entry->name == ".." ||
        entry->name.find('/') != std::string::npos || entry->name.find('\0') != std::string::npos)
        return fail(error, name_path, "not a node name: " + json_text(entry->name));
    // insert does the lookup and the recording in one step; its second member is false when the
    // name was already there.
    if (!index->names.insert(entry->name).second)
        return fail(error, name_path, "duplicate entry " + json_text(entry->name));
    if (entry->drive && index->drives.count(*entry->drive) == 0)
        return fail(error, member_path(path, key_drive), "unknown drive " + json_text(*entry->drive));
    return 0;
}

// Both names must already be known, so this runs after all drives and entries have been read. The
// index is const here: a node change refers to an entry and a drive and introduces neither.
int read_node_change(const json &object, const std::string &path, scenario_node_change *change,
                     const entry_index &index, std::string *error)
{
    if (check_fields(object, path, {key_name, key_n, key_drive}, error) ||
        require(object, key_name, path, error) || require(object, key_drive, path, error))
        return -1;
    std::optional<std::string> name, drive;
    if (read_string(object, key_name, path, 255, &name, error) ||
        read_int(object, key_n, path, 1, INT64_MAX, &change->n, error) ||
        read_string(object, key_drive, path, 1 << 20, &drive, error))
        return -1;
    change->name = *name;
    change->drive = *drive;
    if (index.names.count(change->name) == 0)
        return fail(error, member_path(path, key_name), "unknown entry " + json_text(change->name));
    if (index.drives.count(change->drive) == 0)
        return fail(error, member_path(path, key_drive), "unknown drive " + json_text(change->drive));
    return 0;
}

// Reads one signal: first each field's type and range, then the names, then the rules between
// fields. Those rules depend on "at" and on storm_seconds: after and every_ms need "sleep", count
// needs "sleep" or "write", and threads needs storm_seconds.
int read_signal(const json &object, const std::string &path, scenario_signal *signal, std::string *error)
{
    if (check_fields(
            object, path,
            {key_at, key_n, key_signal, key_after, key_every_ms, key_count, key_storm_seconds, key_threads},
            error) ||
        require(object, key_at, path, error) || require(object, key_signal, path, error))
        return -1;
    std::optional<std::string> at, name;
    if (read_string(object, key_at, path, 64, &at, error) ||
        read_string(object, key_signal, path, 64, &name, error) ||
        read_int(object, key_n, path, 1, INT64_MAX, &signal->n, error) ||
        read_number(object, key_after, path, 0, UINT32_MAX, &signal->after, error) ||
        read_number(object, key_every_ms, path, 0, 1e9, &signal->every_ms, error) ||
        read_int(object, key_count, path, 1, 1000000000, &signal->count, error) ||
        read_number(object, key_storm_seconds, path, 0, 10, &signal->storm_seconds, error) ||
        read_int(object, key_threads, path, 1, 64, &signal->threads, error))
        return -1;
    signal->at = *at;
    signal->signal = *name;
    // Passing true searches the whole table, so a signal may be tied to calls that cannot take a
    // fault.
    const int kind = call_by_name(signal->at, true);
    if (kind < 0)
        return fail(error, member_path(path, key_at),
                    "unknown call " + json_text(signal->at) + " (one of " + call_list(true) + ")");
    if (!known_signal(signal->signal))
        return fail(error, member_path(path, key_signal), "expected one of " + signal_list());
    const bool sleep = signal->at == "sleep", write = signal->at == "write";
    for (const char *field : {key_after, key_every_ms})
        if (object.contains(field) && !sleep)
            return fail(error, member_path(path, field), "only for \"at\": \"sleep\"");
    if (object.contains(key_count) && !sleep && !write)
        return fail(error, member_path(path, key_count), "only for \"at\": \"sleep\" or \"write\"");
    // Several signals in one sleep need a gap between them. With "at": "sleep" and count 3, a
    // missing every_ms counts as 0 and is refused, while count 1 needs no gap and "write" is
    // exempt. The test is on the converted nanoseconds, so a gap that converts to 0 is refused as
    // well.
    if (signal->count.value_or(1) > 1 && sleep && scenario_ms_nanoseconds(signal->every_ms.value_or(0)) <= 0)
        return fail(error, member_path(path, key_count), "more than one signal needs every_ms above 0");
    // read_number lets 0 through because its bounds are inclusive, so zero is refused here, again
    // after conversion to nanoseconds.
    if (signal->storm_seconds && scenario_nanoseconds(*signal->storm_seconds) <= 0)
        return fail(error, member_path(path, key_storm_seconds), "must be above 0");
    // A storm is a span of real time of its own: it has no series.
    for (const char *field : {key_after, key_every_ms, key_count})
        if (object.contains(field) && signal->storm_seconds)
            return fail(error, member_path(path, field), "not with \"storm_seconds\"");
    // Checked by presence, so even "threads": 1 is refused without storm_seconds.
    if (object.contains(key_threads) && !signal->storm_seconds)
        return fail(error, member_path(path, key_threads), "only with \"storm_seconds\"");
    return 0;
}

// Reads one clock step. Its seconds may be negative, for a step back, and are limited to 1e9
// either way; check_clock_range relies on that limit to keep its sums within 64 bits. Whether the
// clock stays in range is decided there, once all steps are known.
int read_clock_step(const json &object, const std::string &path, scenario_clock_step *step,
                    std::string *error)
{
    if (check_fields(object, path, {key_n, key_after, key_seconds}, error) ||
        require(object, key_seconds, path, error))
        return -1;
    std::optional<double> seconds;
    if (read_int(object, key_n, path, 1, INT64_MAX, &step->n, error) ||
        read_number(object, key_after, path, 0, UINT32_MAX, &step->after, error) ||
        read_number(object, key_seconds, path, -1e9, 1e9, &seconds, error))
        return -1;
    step->seconds = *seconds;
    return 0;
}

// The wall clock a Linux kernel keeps: nanoseconds in a signed 64-bit number,
// and no time set before the epoch or within 30 years of that number's end,
// which is left for the time that passes while the system runs. Steps may
// come in any order (a step due after its sleep comes in the next one), so
// the clock start plus all steps forward, and plus all steps back, must stay
// inside; the first step that would take it out is named.
constexpr int64_t wall_clock_max_seconds = INT64_MAX / 1000000000 - 30LL * 365 * 86400;

// Sums the forward and the backward steps separately, each from the clock start, which covers the
// worst order they could come in. With a start of 10 s and steps of +5 s and -12 s, back would
// reach -2 s, so the second step is refused although the total would be 3 s.
int check_clock_range(const scenario &s, const std::string &top, std::string *error)
{
    // About 8.28e18, below the signed 64-bit limit of about 9.22e18. The start given in a scenario
    // is at most INT32_MAX seconds, about 2.1e18 ns, so neither product overflows.
    const int64_t most_ns = wall_clock_max_seconds * 1000000000;
    const int64_t start_ns = s.clock_start.value_or(scenario_default_clock_start) * 1000000000;
    int64_t forward = start_ns, back = start_ns;
    for (size_t i = 0; i < s.clock_steps.size(); i++) {
        const int64_t step = scenario_nanoseconds(s.clock_steps[i].seconds);  // at most 1e18 either way
        // Compared before adding, with the step moved to the other side, so that the sums
        // themselves never leave the range. A step of 0 goes to the backward side and changes
        // nothing.
        if (step > 0 ? forward > most_ns - step : back < -step) {
            return fail(error, member_path(index_path(member_path(top, key_clock_steps), i), key_seconds),
                        "takes the wall clock out of range (0 to " + std::to_string(wall_clock_max_seconds) +
                            " seconds since the epoch)");
        }
        (step > 0 ? forward : back) += step;
    }
    return 0;
}

// Reads the whole scenario in an order the references depend on: drives first, then the entries
// that name drives, then the node changes that name both. The clock check comes last because it
// needs the clock start and all steps. On a fault *s may be partly filled.
int read_root(const json &root, scenario *s, std::string *error)
{
    const std::string top = "$";
    if (check_fields(root, top,
                     {key_euid, key_clock_start, key_sleep_scale, key_system_status, key_rmt_errno,
                      key_entries, key_drives, key_signals, key_clock_steps, key_comment, key_real_devices,
                      key_node_changes},
                     error) ||
        read_comment(root, top, &s->comment, error))
        return -1;
    if (read_int(root, key_euid, top, 0, 4294967294LL, &s->euid, error) ||
        read_int(root, key_clock_start, top, 0, INT32_MAX, &s->clock_start, error) ||
        read_number(root, key_sleep_scale, top, 0, 100, &s->sleep_scale, error) ||
        read_int(root, key_system_status, top, INT32_MIN, INT32_MAX, &s->system_status, error) ||
        read_int(root, key_rmt_errno, top, 0, 4095, &s->rmt_errno, error) ||
        read_bool(root, key_real_devices, top, &s->real_devices, error))
        return -1;
    // Nothing to simulate beside the real nodes.
    for (const char *other : {key_entries, key_drives, key_rmt_errno, key_system_status, key_node_changes})
        if (s->real_devices.value_or(false) && root.contains(other))
            return fail(error, member_path(top, other), "not with real_devices");

    entry_index index;
    if (root.contains(key_drives)) {
        const json &drives = root[key_drives];
        std::string where = member_path(top, key_drives);
        if (!drives.is_object())
            return fail(error, where, "expected an object of drives by id");
        s->drives.reserve(drives.size());
        index.drives.reserve(drives.size());
        // nlohmann::json keeps object members sorted by key, so s->drives comes out in order of
        // id, not in the order of the file. Two equal ids cannot arrive here, since read_scenario
        // has already refused duplicate keys.
        for (auto it = drives.begin(); it != drives.end(); ++it) {
            if (it.key().empty())
                return fail(error, member_path(where, it.key()), "empty drive id");
            scenario_drive drive{};
            if (read_drive(it.value(), member_path(where, it.key()), &drive, error))
                return -1;
            index.drives.insert(it.key());
            s->drives.emplace_back(it.key(), std::move(drive));
        }
    }
    if (root.contains(key_entries)) {
        const json &entries = root[key_entries];
        std::string where = member_path(top, key_entries);
        if (!entries.is_array())
            return fail(error, where, "expected an array of entries");
        index.names.reserve(entries.size());
        // Sized once before the loop, so the pointers to elements handed to read_entry stay valid
        // while it fills them in place.
        s->entries.resize(entries.size());
        for (size_t i = 0; i < entries.size(); i++)
            if (read_entry(entries[i], index_path(where, i), &s->entries[i], &index, error))
                return -1;
    }
    if (root.contains(key_node_changes)) {
        const json &changes = root[key_node_changes];
        std::string where = member_path(top, key_node_changes);
        if (!changes.is_array())
            return fail(error, where, "expected an array of node changes");
        s->node_changes.resize(changes.size());
        for (size_t i = 0; i < changes.size(); i++)
            if (read_node_change(changes[i], index_path(where, i), &s->node_changes[i], index, error))
                return -1;
    }
    if (read_records(root, key_signals, top, "signals", read_signal, &s->signals, error) ||
        read_records(root, key_clock_steps, top, "clock steps", read_clock_step, &s->clock_steps, error))
        return -1;
    return check_clock_range(*s, top, error);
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

// Builds the path through the outermost depth frames, each adding its current key or index. If the
// root is at key "entries" and the array is at index 1, depth 1 gives $.entries and depth 2 gives
// $.entries[1]. depth must not exceed frames.size().
std::string frame_path(const std::vector<key_frame> &frames, size_t depth)
{
    std::string path = "$";
    for (size_t i = 1; i <= depth; i++)
        path = frames[i - 1].object ? member_path(path, frames[i - 1].key)
                                    : index_path(path, frames[i - 1].index);
    return path;
}

// Far deeper than any scenario goes (a fault's sense is 5 levels down), and
// shallow enough that a file of nothing but brackets stops at once rather
// than build millions of frames and values.
constexpr size_t most_nesting = 32;

// The events nlohmann's sax_parse sends; only keys and nesting matter here.
struct duplicate_keys {
    std::vector<key_frame> frames;
    std::string found;     // the first duplicate key's path, or empty
    std::string too_deep;  // the path of a value nested deeper than most_nesting, or empty

    // Refuses a new object or array beyond most_nesting levels; else opens its frame.
    bool start(bool object)
    {
        // The root takes the first frame, so 32 levels may be open and the 33rd is refused. The
        // full depth is used for the path because the new value sits at the current key or index
        // of the innermost frame.
        if (frames.size() >= most_nesting) {
            too_deep = frame_path(frames, frames.size()) + ": nested deeper than " +
                       std::to_string(most_nesting) + " levels";
            return false;
        }
        frames.push_back({object, {}, {}, 0});
        return true;
    }

    // Called once for each finished value. In an array it moves on to the next index; in an object
    // nothing is needed, since the next key event replaces the current key.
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
    bool start_object(size_t) { return start(true); }
    bool start_array(size_t) { return start(false); }
    bool key(std::string &key)
    {
        // The parser reports a key only inside an open object, so there is a frame to take.
        key_frame &frame = frames.back();
        // The enclosing object's own path is needed, hence one level less than the stack:
        // frame.key still holds the previous key at this point. found is set only once, so the
        // first duplicate is the one reported.
        if (!frame.keys.insert(key).second && found.empty())
            found = member_path(frame_path(frames, frames.size() - 1), key) + ": duplicate key";
        frame.key = key;
        return true;
    }
    bool end_object() { return end(); }
    bool end_array() { return end(); }
    bool end()
    {
        // The frame is popped before value is called, so that the finished object or array counts
        // as one element of its parent. While it was open, the parent's index still pointed at it,
        // which keeps the paths inside it right.
        frames.pop_back();
        return value();
    }
    bool parse_error(size_t, const std::string &, const nlohmann::detail::exception &) { return false; }
};

}  // namespace

// Turns the text into records in two passes: the first checks syntax, nesting and duplicate keys,
// the second builds the value tree that read_root reads. Returns 0, or -1 with *error set. *out is
// untouched if the text fails before read_root, but may be partly filled if read_root refuses it,
// so use it only after a 0.
int read_scenario(const std::string &text, scenario *out, std::string *error)
{
    // Tested here because the parser skips a byte-order mark by itself and would accept the file.
    // compare copes with text shorter than three bytes, the empty text included.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        *error = "starts with a byte-order mark (not plain JSON)";
        return -1;
    }
    // This pass has to run before the tree is built: the nesting limit keeps deep input from ever
    // reaching json::parse, and in the tree a repeated key could no longer be seen.
    duplicate_keys keys;
    if (!json::sax_parse(text, &keys)) {
        *error = keys.too_deep.empty() ? "not valid JSON" : keys.too_deep;
        return -1;
    }
    // Looked at only after the whole text has parsed, so a syntax error later in the file is
    // reported ahead of a duplicate key.
    if (!keys.found.empty()) {
        *error = keys.found;
        return -1;
    }
    // With exceptions turned off, a parse failure comes back as a discarded value, which is tested
    // next, instead of being thrown.
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded()) {
        *error = "not valid JSON";
        return -1;
    }
    *out = scenario{};
    // *out was reset just before this, so nothing from an earlier scenario remains in fields that
    // this one leaves out.
    return read_root(root, out, error);
}
