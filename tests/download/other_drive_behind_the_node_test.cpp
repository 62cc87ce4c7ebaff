// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The image reaches only the drive the operator confirmed. A fabric that
// renumbers its drives (an FC or SAS loop reset), or a drive deleted and
// another added under the name, can put another drive behind the chosen
// node after the list was shown: the node is probed again before the eject
// and asked again on the download's own handle before anything is sent. On
// any difference, or no answer, nothing more reaches any drive; the operator
// reads why, and the menu rebuilds the list.
#include <gtest/gtest.h>

#include <cerrno>

#include "scenario_keys.h"
#include "session.h"

namespace {

const drive_identity exabyte = {"EXABYTE", "EXB-8505", "0A1B", "S00000000001"};
const drive_identity hp = {"HP", "C1537A", "L708", "HP0000000002"};

struct change_case {
    const char *name;
    nlohmann::json node_changes;     // when the nodes lead to other drives
    nlohmann::json faults;           // of drive "a"
    const drive_identity *now;       // what the refusal names; null: no answer
    bool ejected;                    // the refusal came after the eject
    std::vector<std::string> after;  // the nodes' drives in the rebuilt list
};

void PrintTo(const change_case &c, std::ostream *os) { *os << c.name; }

// Opens of 0ln: 1 the scan, 2 the check before the eject, 3 the download's.
std::vector<change_case> change_cases()
{
    using json = nlohmann::json;
    return {
        {"renumbered_between_the_list_and_the_choice",
         json::array({{{key_name, "0ln"}, {key_n, 2}, {key_drive, "b"}},
                      {{key_name, "1ln"}, {key_n, 2}, {key_drive, "a"}}}),
         json::array(),
         &hp,
         false,
         {"b", "a"}},
        {"replaced_between_the_check_and_the_download_open",
         json::array({{{key_name, "0ln"}, {key_n, 3}, {key_drive, "b"}}}),
         json::array(),
         &hp,
         true,
         {"b", "b"}},
        {"not_answering_the_check",
         json::array(),
         json::array({{{key_call, "open"}, {key_n, 2}, {key_errno, ENXIO}}}),
         nullptr,
         false,
         {"a", "b"}},
    };
}

using change_test = testing::TestWithParam<change_case>;

TEST_P(change_test, sends_nothing_and_the_menu_rebuilds_the_list)
{
    const change_case &c = GetParam();
    nlohmann::json scenario = {
        {key_entries, {{{key_name, "0ln"}, {key_drive, "a"}}, {{key_name, "1ln"}, {key_drive, "b"}}}},
        {key_drives, {{"a", identity_json(exabyte)}, {"b", identity_json(hp)}}},
    };
    scenario[key_drives]["a"][key_faults] = c.faults;
    if (!c.node_changes.empty())
        scenario[key_node_changes] = c.node_changes;
    download_dialogue d;
    d.drives = 2;
    d.drives_after = 2;
    outcome o = run_download(scenario, image_bytes(3000), d);
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);

    const std::string first = drive_line("/dev/rmt/0ln", exabyte), second = drive_line("/dev/rmt/1ln", hp);
    std::vector<std::string> rebuilt;
    for (size_t i = 0; i < c.after.size(); i++)
        rebuilt.push_back(
            drive_line("/dev/rmt/" + std::to_string(i) + "ln", c.after[i] == "a" ? exabyte : hp));
    EXPECT_EQ(o.out, start_text(o.image_path, 3000) + list_text({first, second}) + prompt_text(2) + "\n" +
                         first + confirm_question + (c.ejected ? eject_chunked : "") +
                         other_drive_refused("/dev/rmt/0ln", c.now) + press_enter + list_text(rebuilt) +
                         prompt_text(2));

    // Nothing but the questions about identity reached any drive after the
    // choice: no WRITE BUFFER, no READ BLOCK LIMITS, no reset, no read-write
    // open but the one that was asked and closed.
    EXPECT_TRUE(commands(o.transcript, 0x3B).empty()) << dump(o.transcript);
    EXPECT_TRUE(commands(o.transcript, 0x05).empty()) << dump(o.transcript);
    EXPECT_TRUE(events_of(o.transcript, "reset").empty()) << dump(o.transcript);
    if (c.ejected)
        EXPECT_EQ(download_steps(o.transcript), (std::vector<std::string>{"mt", "open", "sg_io 12", "close"}))
            << dump(o.transcript);
    else
        EXPECT_TRUE(download_steps(o.transcript).empty()) << "no eject: " << dump(o.transcript);
}

INSTANTIATE_TEST_SUITE_P(other_drive, change_test, testing::ValuesIn(change_cases()),
                         [](const testing::TestParamInfo<change_case> &info) { return info.param.name; });

// Drives that leave INQUIRY bytes 36-47 blank are told apart by the serial
// of their unit serial number page, which the list shows: two drives of one
// model whose INQUIRY data match byte for byte differ there, and the check
// compares it too, at both questions. The refusal names the drive now as
// the list would show it.
struct serial_change_case {
    const char *name;
    int at_open;                     // the open of 0ln that reaches drive b
    nlohmann::json b;                // drive b, beside a's INQUIRY data
    std::string now_serial;          // the refusal's serial column
    std::vector<std::string> steps;  // the download's, from the eject
};

void PrintTo(const serial_change_case &c, std::ostream *os) { *os << c.name; }

const serial_change_case serial_change_cases[] = {
    {"another_serial_before_the_eject", 2, {{key_vpd_serial, "HU2222222222"}}, "HU2222222222", {}},
    {"another_serial_on_the_download_handle",
     3,
     {{key_vpd_serial, "HU2222222222"}},
     "HU2222222222",
     {"mt", "open", "sg_io 12", "sg_io 12", "close"}},
    {"the_page_refused_now", 2, {{key_evpd, false}}, std::string(12, ' '), {}},
};

using serial_change_test = testing::TestWithParam<serial_change_case>;

TEST_P(serial_change_test, a_drive_with_another_unit_serial_gets_nothing)
{
    const serial_change_case &c = GetParam();
    const drive_identity listed = {"HP", "Ultrium 5-SCSI", "Z6ED", "HU1111111111"};
    nlohmann::json a = identity_json({listed.vendor, listed.product, listed.revision, ""});
    a[key_vpd_serial] = listed.serial;
    nlohmann::json b = identity_json({listed.vendor, listed.product, listed.revision, ""});
    b.merge_patch(c.b);
    nlohmann::json scenario = one_drive(a);
    scenario[key_drives] = {{"d", a}, {"b", b}};
    scenario[key_node_changes] =
        nlohmann::json::array({{{key_name, "0ln"}, {key_n, c.at_open}, {key_drive, "b"}}});
    outcome o = run_download(scenario, image_bytes(3000), download_dialogue{});
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
    drive_identity now = listed;
    now.serial = c.now_serial;
    const std::string line = drive_line("/dev/rmt/0ln", listed);
    EXPECT_EQ(o.out, start_text(o.image_path, 3000) + list_text({line}) + prompt_text(1) + "\n" + line +
                         confirm_question + (c.steps.empty() ? "" : eject_single) +
                         other_drive_refused("/dev/rmt/0ln", &now) + press_enter +
                         list_text({drive_line("/dev/rmt/0ln", now)}) + prompt_text(1));
    EXPECT_TRUE(commands(o.transcript, 0x3B).empty()) << dump(o.transcript);
    EXPECT_TRUE(events_of(o.transcript, "reset").empty()) << dump(o.transcript);
    EXPECT_EQ(download_steps(o.transcript), c.steps) << dump(o.transcript);
}

INSTANTIATE_TEST_SUITE_P(other_drive, serial_change_test, testing::ValuesIn(serial_change_cases),
                         [](const testing::TestParamInfo<serial_change_case> &info) {
                             return info.param.name;
                         });

// The listed drive itself, its serial in the page, is asked the page at both
// questions and gets its image.
TEST(other_drive, the_listed_drive_with_its_unit_serial_gets_the_image)
{
    const drive_identity listed = {"HP", "Ultrium 5-SCSI", "Z6ED", "HU1111111111"};
    nlohmann::json a = identity_json({listed.vendor, listed.product, listed.revision, ""});
    a[key_vpd_serial] = listed.serial;
    const std::string image = image_bytes(3000);
    outcome o = run_download(one_drive(a), image, download_dialogue{});
    ASSERT_EQ(o.missed, "") << describe(o);
    const std::string line = drive_line("/dev/rmt/0ln", listed);
    EXPECT_EQ(o.out, start_text(o.image_path, 3000) + list_text({line}) + prompt_text(1) + "\n" + line +
                         confirm_question + eject_single + final_chunk(3000) + success_single + post_text +
                         press_enter + list_text({line}) + prompt_text(1));
    std::vector<std::string> pages;
    for (const event &e : commands(o.transcript, 0x12))
        if (cdb_of(e).at(1) == 0x01)
            pages.push_back(e.value("cdb", ""));
    // The scan, the check before the eject, the download's handle, the rebuilt list.
    EXPECT_EQ(pages, std::vector<std::string>(4, "12 01 80 00 ff 00")) << dump(o.transcript);
    EXPECT_EQ(last_buffer(o.transcript, "d").value("bytes", ""), to_hex(image));
}

// With the download refused the flag is down again: the interrupt key at the
// next prompt ends the program with the farewell.
TEST(other_drive, the_refusal_leaves_no_download_in_progress)
{
    nlohmann::json scenario = one_drive(identity_json(exabyte));
    scenario[key_drives]["b"] = identity_json(hp);
    scenario[key_node_changes] = nlohmann::json::array({{{key_name, "0ln"}, {key_n, 2}, {key_drive, "b"}}});
    download_dialogue d;
    d.quit_by_interrupt = true;
    outcome o = run_download(scenario, image_bytes(3000), d);
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
    const std::string line = drive_line("/dev/rmt/0ln", exabyte);
    EXPECT_EQ(o.out, start_text(o.image_path, 3000) + list_text({line}) + prompt_text(1) + "\n" + line +
                         confirm_question + other_drive_refused("/dev/rmt/0ln", &hp) + press_enter +
                         list_text({drive_line("/dev/rmt/0ln", hp)}) + prompt_text(1) + farewell);
}

}  // namespace
