// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The scenario's records as the recorder and the tests' builders write them:
// each field under its own key, nothing written that was left empty, and
// what is written reads back as the same records and loads.
#include "support.h"

#include "mcload_sim.h"
#include "scenario_model.h"

#include <gtest/gtest.h>

namespace {

// A record with every field set, each to a value no other field has.
scenario full_scenario()
{
    // The positions are call, n, count, errno, status, sense, transport, and {} leaves a field
    // empty. Three faults are needed because the reader wants exactly one of errno, status and
    // transport in each. A count of 0 is a value that was set, so it must come out as "count": 0,
    // unlike the empty count of by_status.
    scenario_fault by_errno{"open", 2, 0, 5, {}, {}, {}};
    scenario_fault by_status{"writebuf", {}, {}, {}, 2, std::vector<uint8_t>{0x70, 0, 5, 0, 0, 0, 0, 0}, {}};
    scenario_fault by_transport{"inquiry", {}, 3, {}, {}, {}, "timeout"};
    scenario_drive drive{};
    drive.pending_sense = std::vector<uint8_t>{0x70, 0x00, 0x06, 0, 0, 0, 0, 0};
    drive.vendor = "VEND";
    drive.product = "PROD";
    drive.revision = "REV1";
    drive.serial = "SER";
    drive.inquiry_length = 36;
    drive.max_block = 4096;
    drive.tape_loaded = false;
    drive.modes = std::vector<int>{5};
    drive.mode5_offsets = true;
    drive.writebuf_seconds = 0.5;
    drive.new_revision = "REV2";
    drive.missing_after_reset = 19;
    drive.power_on = true;
    drive.buffer_size = 1024;
    drive.blksectget = 1310720;
    drive.sg_tablesize = 128;
    drive.device_reset = false;
    drive.target_reset = false;
    drive.bus_reset = true;
    drive.vpd_serial = "HU19487TKL";
    drive.evpd = true;
    drive.faults = {by_errno, by_status, by_transport};
    drive.comment = {"a drive"};
    // A second drive holds the two raw byte fields and leaves the rest empty. Entry 1ln and the
    // node change below name it; the reader refuses a drive name that is not in drives.
    scenario_drive raw{};
    raw.inquiry_hex = std::vector<uint8_t>{0x01, 0x80};
    raw.block_limits_hex = std::vector<uint8_t>{0, 0, 0x10, 0, 0, 1};

    scenario s{};
    s.comment = {"line one", "line two"};
    s.euid = 1000;
    s.clock_start = 2000000;
    s.sleep_scale = 0.25;
    s.system_status = 256;
    s.rmt_errno = 13;
    // The positions are name, drive and open_errno. 2ln has no drive and answers an open with
    // errno 6, so its drive key has to be missing from the text, not null or empty.
    s.entries = {{"0ln", "d", {}}, {"1ln", "raw", {}}, {"2ln", {}, 6}};
    s.drives = {{"d", drive}, {"raw", raw}};
    // Three signals are needed because the reader does not let the fields meet in one: after and
    // every_ms go with "sleep" alone, every_ms may not stand beside storm_seconds, and threads
    // needs storm_seconds.
    s.signals = {{"sleep", 2, "SIGINT", 0.05, 50.0, 45, {}, {}},
                 {"write", {}, "SIGQUIT", {}, {}, {}, {}, {}},
                 {"system", 1, "SIGTERM", {}, {}, {}, 1.5, 4}};
    s.clock_steps = {{3, 10.0, -3600.0}};
    s.node_changes = {{"0ln", 3, "raw"}};
    return s;
}

TEST(scenario_model, every_field_is_written_under_its_own_key_and_read_back)
{
    // An ordered_json keeps its keys in the order of the text, so comparing dumps pins the order
    // in which scenario_json writes the fields as well as their names and values. A field moved in
    // the writer has to move here too.
    const nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"({
        "comment": ["line one", "line two"],
        "euid": 1000, "clock_start": 2000000, "sleep_scale": 0.25, "system_status": 256, "rmt_errno": 13,
        "entries": [{"name": "0ln", "drive": "d"}, {"name": "1ln", "drive": "raw"},
                    {"name": "2ln", "open_errno": 6}],
        "drives": {
            "d": {"pending_sense": "70 00 06 00 00 00 00 00",
                  "vendor": "VEND", "product": "PROD", "revision": "REV1", "serial": "SER",
                  "inquiry_length": 36, "max_block": 4096, "tape_loaded": false, "modes": [5],
                  "mode5_offsets": true, "writebuf_seconds": 0.5, "new_revision": "REV2",
                  "missing_after_reset": 19, "power_on": true, "buffer_size": 1024,
                  "blksectget": 1310720, "sg_tablesize": 128, "device_reset": false, "target_reset": false,
                  "bus_reset": true, "vpd_serial": "HU19487TKL", "evpd": true,
                  "faults": [{"call": "open", "n": 2, "count": 0, "errno": 5},
                             {"call": "writebuf", "status": 2, "sense": "70 00 05 00 00 00 00 00"},
                             {"call": "inquiry", "count": 3, "transport": "timeout"}],
                  "comment": ["a drive"]},
            "raw": {"inquiry_hex": "01 80", "block_limits_hex": "00 00 10 00 00 01"}},
        "signals": [{"at": "sleep", "n": 2, "signal": "SIGINT", "after": 0.05, "every_ms": 50.0, "count": 45},
                    {"at": "write", "signal": "SIGQUIT"},
                    {"at": "system", "n": 1, "signal": "SIGTERM", "storm_seconds": 1.5, "threads": 4}],
        "clock_steps": [{"n": 3, "after": 10.0, "seconds": -3600.0}],
        "node_changes": [{"name": "0ln", "n": 3, "drive": "raw"}]
    })");
    const nlohmann::ordered_json written = scenario_json(full_scenario());
    EXPECT_EQ(written.dump(), expected.dump());

    // The strict reader takes all of it, no unknown key, no wrong type, and
    // gives back the same records; the simulator loads it.
    scenario read{};
    std::string error;
    // A failed read ends the test here, since the records in read could not be compared; the
    // reader's own message is shown.
    ASSERT_EQ(read_scenario(written.dump(2), &read, &error), 0) << error;
    // The records are compared through their text: what was read is written again and must give
    // the same dump.
    EXPECT_EQ(scenario_json(read).dump(), expected.dump());
    const std::string path = write_temp("model.json", written.dump(2));
    EXPECT_EQ(mcload_sim_start(path.c_str(), nullptr), 0);
    mcload_sim_start(nullptr, nullptr);
}

TEST(scenario_model, fields_left_empty_are_not_written)
{
    struct empty_case {
        const char *what;
        scenario s;
        const char *json;
    };
    // Entries are set and must still be dropped by the writer, since the reader refuses entries
    // beside real_devices and the written text has to load.
    scenario real{};
    real.real_devices = true;
    real.entries = {{"0ln", {}, {}}};  // no place in a scenario of the real kernel's nodes
    scenario bare_drive{};
    bare_drive.drives = {{"d", scenario_drive{}}};
    bare_drive.entries = {{"0ln", "d", {}}};
    // Outside real_devices, entries and drives are written even when empty; the omission covers
    // the fields inside them and the other top-level ones. An empty drive becomes {} under its
    // name, so entry 0ln still finds it.
    const empty_case cases[] = {
        {"nothing set: an empty tape directory", scenario{}, R"({"entries":[],"drives":{}})"},
        {"a drive with no field: the defaults", bare_drive,
         R"({"entries":[{"name":"0ln","drive":"d"}],"drives":{"d":{}}})"},
        {"the real kernel's nodes", real, R"({"real_devices":true})"},
    };
    for (const empty_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = scenario_json(c.s).dump();
        EXPECT_EQ(text, c.json);
        const std::string path = write_temp("empty.json", text);
        EXPECT_EQ(mcload_sim_start(path.c_str(), nullptr), 0);
    }
    mcload_sim_start(nullptr, nullptr);
}

}  // namespace
