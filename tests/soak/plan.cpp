// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

#include "mcload.h"
#include "plan.h"
#include "scenario.h"

#include <cerrno>
#include <csignal>
#include <string_view>

uint64_t next_random(soak_random *r)
{
    uint64_t z = (r->state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int pick(soak_random *r, int low, int high)
{
    uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - low) + 1;
    return static_cast<int>(low + static_cast<int64_t>(next_random(r) % span));
}

bool chance(soak_random *r, int percent) { return pick(r, 0, 99) < percent; }

template <typename T, size_t n> static const T &one_of(soak_random *r, const T (&table)[n])
{
    return table[pick(r, 0, static_cast<int>(n) - 1)];
}

// Drives as their makers sell them: how the download goes to each, from
// their manuals. The last is of no family the program knows.
struct drive_model {
    const char *vendor;
    const char *product;
    bool chunked;
    int mode;
};
constexpr drive_model models[] = {
    {"EXABYTE", "EXB-8505", true, 5},      {"TANDBERG", "SLR100", true, 7},  {"HP", "C1533A", false, 4},
    {"ARCHIVE", "Python 25601", false, 5}, {"QUANTUM", "DLT7000", false, 5}, {"SONY", "SDX-500C", false, 5},
};

// True when every family of the program's table names one of the models.
consteval bool every_family_has_a_model()
{
    for (const download_entry &family : download_array) {
        bool found = false;
        for (const drive_model &m : models)
            found = found || std::string_view(m.vendor).find(family.name) != std::string_view::npos ||
                    std::string_view(m.product).find(family.name) != std::string_view::npos;
        if (!found)
            return false;
    }
    return true;
}
static_assert(every_family_has_a_model(), "a family of the program's table has no drive model here");

// Sense data a drive may answer with (fixed format, and one descriptor format).
using bytes = std::vector<uint8_t>;
static const bytes senses[] = {
    {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x24, 0, 0, 0, 0,
     0},  // illegal request, invalid field in CDB
    {0x70, 0, 0x06, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x29, 0, 0, 0, 0, 0},  // unit attention, power on
    {0x70, 0, 0x02, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x04, 1, 0, 0, 0, 0},  // not ready, becoming ready
    {0x70, 0, 0x03, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x11, 0, 0, 0, 0, 0},  // medium error
    {0x70, 0, 0x04, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x44, 0, 0, 0, 0,
     0},  // hardware error, internal target failure
    {0x70, 0, 0x0b, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x47, 0, 0, 0, 0, 0},  // aborted command, parity error
    {0x72, 0x05, 0x24, 0, 0, 0, 0, 0},                                   // descriptor format, illegal request
};
// BUSY, RESERVATION CONFLICT, TASK SET FULL.
static const int other_statuses[] = {0x08, 0x18, 0x28};
static const int fault_errnos[] = {EIO, ENXIO, EBUSY, EINVAL, ENOMEM, ENODEV, EAGAIN};
static const char *const fault_calls[] = {"open",     "inquiry",  "request_sense", "block_limits",
                                          "writebuf", "writebuf", "reset",         "mtiocget"};
static const char *const signal_names[] = {"SIGINT", "SIGQUIT", "SIGHUP", "SIGTERM", "SIGPIPE"};
// "write": bursts at the program's own writes, the warning box's among them,
// so signals land inside the handler.
static const char *const signal_events[] = {"open",     "inquiry", "request_sense", "block_limits",
                                            "writebuf", "reset",   "mtiocget",      "sleep",
                                            "sleep",    "sleep",   "write",         "write"};
static const int outside_signals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, 0};
// Texts of a download after which the outside may strike.
static const char *const outside_texts[] = {"Ejecting Tape",          "Downloading firmware of size",
                                            "Downloading Successful", "Sending scsi-reset",
                                            "Waiting for device",     "Select Tape Device"};

static scenario_fault random_fault(soak_random *r)
{
    scenario_fault fault{};
    fault.call = one_of(r, fault_calls);
    const std::string &call = fault.call;
    fault.n = pick(r, 1, 4);
    // Every call from the nth on: rarely, for the drive-type query ends the program.
    int count = pick(r, 0, 3);
    if (count == 0 && call == "mtiocget" && !chance(r, 30))
        count = 1;
    if (count != 1)
        fault.count = count;
    bool scsi = call != "open" && call != "reset" && call != "mtiocget";
    int how = scsi ? pick(r, 0, 3) : 0;
    if (how == 0)
        fault.error = one_of(r, fault_errnos);
    else if (how == 1 || how == 2) {
        fault.status = chance(r, 85) ? 2 : one_of(r, other_statuses);
        if (chance(r, 90))
            fault.sense = one_of(r, senses);
    } else
        fault.transport = chance(r, 50) ? "host" : "driver";
    return fault;
}

static scenario_signal random_signal(soak_random *r)
{
    scenario_signal signal{};
    signal.at = one_of(r, signal_events);
    const std::string &at = signal.at;
    signal.n = pick(r, 1, 6);
    signal.signal = one_of(r, signal_names);
    if (at == "sleep") {
        signal.after = pick(r, 0, 50000) / 1000.0;
        if (chance(r, 40)) {
            signal.every_ms = pick(r, 1, 5000) / 10.0;
            signal.count = pick(r, 2, 60);
        }
    } else if (at == "write") {
        signal.n = pick(r, 1, 3);
        signal.count = chance(r, 50) ? pick(r, 1, 10) : pick(r, 1000, 5000);
    }
    return signal;
}

// A block limit to go with the image: around its size, a part of it, tiny
// for a short image, huge, or none at all.
static int random_block_limit(soak_random *r, int size)
{
    switch (pick(r, 0, 9)) {
    case 0:
        return size;
    case 1:
        return size - 1;
    case 2:
        return size + 1;
    case 3:
        return size / 2 > 0 ? size / 2 : 1;
    case 4:
        return size / 3 + 1;
    case 5:
        return size / pick(r, 4, 30) + 1;
    case 6:
        return 65536;
    case 7:
        return chance(r, 50) ? 0 : 16777215;
    default:
        return pick(r, size / 40 + 1, 2 * size + 1);
    }
}

// Bytes a damaged drive or an emulator may put into its identity, which a
// terminal would act on: escape, bell, backspace, tab, delete.
static const char odd_bytes[] = {'\x1b', '\x07', '\x08', '\t', '\x7f', '\x01', '\x1f'};

// The text with one of the odd bytes in place of its character at, or
// added when the text is shorter than its field.
static std::string with_odd_byte(soak_random *r, std::string text, size_t width)
{
    size_t at = static_cast<size_t>(pick(r, 0, static_cast<int>(width) - 1));
    char byte = one_of(r, odd_bytes);
    if (at < text.size())
        text[at] = byte;
    else
        text += byte;
    return text;
}

static scenario_drive random_drive(soak_random *r, const drive_model &model, int size, planned_drive *planned)
{
    scenario_drive drive{};
    drive.vendor = model.vendor;
    drive.product = model.product;
    drive.revision = "0A1B";
    // Appended: GCC 12 sees a false overlap in "..." + std::string (-Wrestrict).
    drive.serial = std::string("S0000000000").append(std::to_string(pick(r, 0, 9)));
    // Now and then an odd identity: a byte a terminal acts on in one field
    // (the family's name stays whole in the vendor, so the family is kept).
    if (chance(r, 10)) {
        std::optional<std::string> scenario_drive::*const fields[] = {
            &scenario_drive::product, &scenario_drive::revision, &scenario_drive::serial,
            &scenario_drive::vendor};
        const size_t widths[] = {16, 4, 12, 8};
        int f = pick(r, 0, 3);
        std::string text = *(drive.*fields[f]);
        if (f == 3 && text.size() < 8)
            drive.vendor = text + one_of(r, odd_bytes);
        else if (f < 3)
            drive.*fields[f] = with_odd_byte(r, text, widths[f]);
    }
    planned->chunked = model.chunked;
    planned->max_block = random_block_limit(r, size);
    drive.max_block = planned->max_block;
    if (chance(r, 20))
        drive.modes = std::vector<int>{chance(r, 50) ? model.mode : pick(r, 0, 7)};
    // The standard refuses offsets in mode 5; EXABYTE's drives take them.
    if (model.mode == 5 && model.chunked)
        drive.mode5_offsets = chance(r, 85);
    if (chance(r, 15))
        drive.buffer_size = pick(r, size / 2 + 1, size + 100);
    if (chance(r, 20))
        drive.writebuf_seconds = pick(r, 0, 40) / 10.0;
    if (chance(r, 40))
        drive.new_revision = "0B00";
    if (chance(r, 25))
        drive.missing_after_reset = chance(r, 50) ? ENXIO : ENODEV;
    if (chance(r, 25))
        drive.power_on = true;
    if (chance(r, 15))
        drive.pending_sense = chance(r, 50)
                                  ? bytes{0x70, 0, 0x06, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x28, 0, 0, 0, 0, 0}
                                  : bytes{0x70, 0, 0x01, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x17, 0, 0, 0, 0, 0};
    if (chance(r, 30))
        drive.tape_loaded = false;
    return drive;
}

session_plan make_plan(uint64_t seed)
{
    soak_random r{seed};
    session_plan plan{};
    plan.seed = seed;
    int size = chance(&r, 10) ? pick(&r, 1, 16) : pick(&r, 17, 12000);
    plan.image.resize(static_cast<size_t>(size));
    for (char &c : plan.image)
        c = static_cast<char>(next_random(&r) >> 56);

    scenario planned_scenario{};
    std::vector<scenario_entry> &entries = planned_scenario.entries;
    int count = pick(&r, 1, 3);
    for (int i = 0; i < count; ++i) {
        planned_drive planned;
        planned.id = "d" + std::to_string(i);
        scenario_drive drive = random_drive(&r, one_of(&r, models), size, &planned);
        for (int f = pick(&r, 0, 3) - (chance(&r, 40) ? 1 : 0); f > 0; --f)
            drive.faults.push_back(random_fault(&r));
        plan.faults += static_cast<int>(drive.faults.size());
        planned_scenario.drives.emplace_back(planned.id, drive);
        entries.push_back({std::to_string(i) + "ln", planned.id, {}});
        // The same drive behind a second node, now and then.
        if (chance(&r, 10))
            entries.push_back({std::to_string(i + 5) + "ln", planned.id, {}});
        plan.drives.push_back(planned);
    }
    // Nodes the inventory skips or that fail.
    if (chance(&r, 20))
        entries.push_back({"7", "d0", {}});
    if (chance(&r, 15))
        entries.push_back({"8ln", {}, one_of(&r, fault_errnos)});
    if (chance(&r, 10))
        entries.push_back({"9ln", {}, {}});
    // The eject through mt fails now and then, and the tape stays in.
    if (chance(&r, 15))
        planned_scenario.system_status = 256;
    // Real waits, scaled far down, so that the outside can strike inside one.
    if (chance(&r, 35))
        planned_scenario.sleep_scale = pick(&r, 1, 4) / 1000.0;
    for (int s = pick(&r, 0, 3) - (chance(&r, 30) ? 1 : 0); s > 0; --s)
        planned_scenario.signals.push_back(random_signal(&r));
    plan.simulator_signals = static_cast<int>(planned_scenario.signals.size());
    plan.scenario = as_json(planned_scenario);

    plan.inputs = pick(&r, 1, 14);
    int outside = pick(&r, 0, 11);
    plan.outside = outside == 0   ? outside_when::at_start
                   : outside <= 2 ? outside_when::after_input
                   : outside <= 6 ? outside_when::after_text
                                  : outside_when::never;
    plan.outside_input = pick(&r, 1, plan.inputs);
    plan.outside_text = one_of(&r, outside_texts);
    plan.outside_delay_ms = chance(&r, 50) ? 0 : pick(&r, 1, 40);
    plan.outside_signal = one_of(&r, outside_signals);
    // A broken pipe before main has run ends any program: the program
    // ignores it from its first line on, so it comes later.
    if (plan.outside == outside_when::at_start && plan.outside_signal == SIGPIPE)
        plan.outside_signal = SIGTERM;
    return plan;
}

bool whole_chunks(const planned_drive &drive, size_t image_size, size_t held)
{
    if (held == image_size)
        return true;
    if (!drive.chunked || drive.max_block <= 0)
        return false;
    return held > 0 && held < image_size && held % static_cast<size_t>(drive.max_block) == 0;
}
