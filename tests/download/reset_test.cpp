// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The reset after a download: the least disruptive first, the logical unit
// alone, then its target, then the whole bus, each only when the one before
// failed in the host (EIO is how Linux says a reset did not happen, as for a
// kind the host adapter has no handler for). The operator is told which one
// reset the drive, before a bus reset that every device on the bus goes with
// it, and when all fail to power the drive off and on.
#include <gtest/gtest.h>

#include "session.h"
#include "scenario_keys.h"

namespace {

const std::string path = "/dev/rmt/0ln";
const drive_identity hp = {"HP", "C1537A", "L708", "HP0000000002"};
const std::string inquiry_trace = trace_cdb("inquiry", {0x12, 0, 0, 0, 0x30, 0});
const std::string block_limits_trace = trace_cdb("read block limits", {5, 0, 0, 0, 0, 0});
// The sense report of a reset whose request failed with EIO: the host has no
// sense data, and the reset has no command to name.
const std::string reset_sense_report = "No sense during device reset\n";
const std::string power_cycle = "Device reset failed: power the drive off and on before using it \n";

struct reset_case {
    const char *name;
    bool trace;
    nlohmann::json drive;            // merged into the drive: its faults, the kinds its adapter lacks
    std::vector<std::string> kinds;  // the resets the drive saw
    std::string after_reset_line;    // between "Sending scsi-reset ..." and "Waiting ..."
    std::string err;
};

void PrintTo(const reset_case &c, std::ostream *os) { *os << c.name; }

nlohmann::json reset_fault(int count, int error)
{
    return {{key_call, "reset"}, {key_count, count}, {key_errno, error}};
}

const nlohmann::json no_device_reset = {{key_device_reset, false}};
const nlohmann::json no_device_or_target_reset = {{key_device_reset, false}, {key_target_reset, false}};
const std::vector<std::string> all_three = {"device", "target", "bus"};

const reset_case reset_cases[] = {
    {"logical_unit_reset", false, nlohmann::json::object(), {"device"}, device_reset_done, ""},
    {"logical_unit_reset_traced",
     true,
     nlohmann::json::object(),
     {"device"},
     device_reset_done,
     "Reset Succeeded \n"},
    {"no_logical_unit_reset_on_the_adapter",
     false,
     no_device_reset,
     {"device", "target"},
     reset_sense_report + target_reset_done,
     ""},
    {"logical_unit_reset_refused_with_ebusy",
     false,
     {{key_faults, {reset_fault(1, 16)}}},
     {"device", "target"},
     target_reset_done,
     ""},
    {"neither_logical_unit_nor_target_reset", false, no_device_or_target_reset, all_three,
     reset_sense_report + reset_sense_report + bus_reset_warning + bus_reset_done, ""},
    {"neither_logical_unit_nor_target_reset_traced", true, no_device_or_target_reset, all_three,
     reset_sense_report + reset_sense_report + bus_reset_warning + bus_reset_done, "Reset Succeeded \n"},
    {"all_three_fail_with_eio",
     false,
     {{key_faults, {reset_fault(3, 5)}}},
     all_three,
     reset_sense_report + reset_sense_report + bus_reset_warning + reset_sense_report + power_cycle,
     ""},
    {"all_three_fail_with_eio_traced",
     true,
     {{key_faults, {reset_fault(3, 5)}}},
     all_three,
     reset_sense_report + reset_sense_report + bus_reset_warning + reset_sense_report + power_cycle,
     "Reset Failed \n"},
    {"all_three_refused",
     false,
     {{key_faults, {reset_fault(3, 16)}}},
     all_three,
     bus_reset_warning + power_cycle,
     ""},
};

using post_download_reset = testing::TestWithParam<reset_case>;

TEST_P(post_download_reset, a_failed_reset_is_followed_by_the_next_wider_one_and_told)
{
    const reset_case &c = GetParam();
    nlohmann::json drive = identity_json(hp);
    drive[key_max_block] = 65536;
    drive.merge_patch(c.drive);
    download_dialogue d;
    if (c.trace)
        d.options = {"-t"};
    outcome o = run_download(one_drive(drive), image_bytes(1000), d);
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);

    std::string line = drive_line(path, hp);
    std::string scan = c.trace ? inquiry_trace : "";
    std::string download = scan + eject_single;
    if (c.trace)
        download += opening_device(path) + inquiry_trace + block_limits_trace + block_limit_trace(65536) +
                    transfer_limit_trace(0, 1000);
    download += final_chunk(1000);
    if (c.trace)
        download += trace_cdb("Write Buffer", write_buffer_cdb(4, 0, 1000, 0)) + command_time(0);
    download += success_single;
    if (c.trace)
        download += reset_trace;
    download += reset_line + c.after_reset_line + waiting_line;
    EXPECT_EQ(o.out, start_text(o.image_path, 1000) + scan + list_text({line}) + prompt_text(1) + "\n" +
                         line + confirm_question + download + press_enter + scan + list_text({line}) +
                         prompt_text(1));
    EXPECT_EQ(o.err, c.err);

    std::vector<std::string> kinds;
    for (const event &e : events_of(o.transcript, "reset"))
        kinds.push_back(e.value("kind", ""));
    EXPECT_EQ(kinds, c.kinds) << dump(o.transcript);
    // The waits and the closing REQUEST SENSE follow in every case.
    std::vector<std::string> steps = download_steps(o.transcript);
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(steps.end() - 3, steps.end()),
              (std::vector<std::string>{"sleep 30", "sg_io 03", "close"}))
        << dump(o.transcript);
}

INSTANTIATE_TEST_SUITE_P(failures, post_download_reset, testing::ValuesIn(reset_cases),
                         [](const testing::TestParamInfo<reset_case> &info) { return info.param.name; });

// A second drive on the same bus: a logical unit reset leaves it as it was,
// a bus reset resets it too (its next REQUEST SENSE, in the scan after the
// download, reports 29h/02h).
TEST(bus_reset, only_a_bus_reset_reaches_the_other_drives_on_the_bus)
{
    const drive_identity other = {"HP", "C1533A", "9503", "HP0000000009"};
    for (bool adapter_lacks_both : {false, true}) {
        SCOPED_TRACE(adapter_lacks_both ? "bus reset" : "logical unit reset");
        nlohmann::json drive = identity_json(hp);
        if (adapter_lacks_both)
            drive.merge_patch(no_device_or_target_reset);
        nlohmann::json scenario = {
            {key_entries, nlohmann::json::array({{{key_name, "0ln"}, {key_drive, "d"}},
                                                 {{key_name, "1ln"}, {key_drive, "o"}}})},
            {key_drives, {{"d", drive}, {"o", identity_json(other)}}}};
        download_dialogue d;
        d.drives = 2;
        d.drives_after = 2;
        outcome o = run_download(scenario, image_bytes(1000), d);
        ASSERT_EQ(o.missed, "") << describe(o);
        // The other drive's REQUEST SENSE in the scan after the download.
        std::vector<event> sense;
        for (const event &e : commands(o.transcript, 0x03))
            if (e.value("node", "") == "1ln" || e.value("drive", "") == "o")
                sense.push_back(e);
        ASSERT_EQ(sense.size(), 2u) << dump(o.transcript);
        const std::string reply = sense[1].value("reply", "");
        ASSERT_GE(reply.size(), 41u) << reply;
        EXPECT_EQ(reply.substr(6, 2), adapter_lacks_both ? "06" : "00") << reply;
        EXPECT_EQ(reply.substr(36, 5), adapter_lacks_both ? "29 02" : "00 00") << reply;
    }
}

}  // namespace
