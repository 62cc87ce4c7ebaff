// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The tape device inventory: which nodes are probed and how, what leaves a
// drive out, the list's columns and its pages.
#include "expect.h"
#include "scenario_keys.h"
#include "scenario.h"
#include "session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>

namespace {

using std::string_literals::operator""s;

TEST(inventory, probes_only_digit_ln_nodes_in_directory_order)
{
    outcome f = run_to_end("", {}, one_drive(standard_drive(), {"0", "0n", "1ln", "0lbn", "0ln", "1m"}));
    EXPECT_TRUE(mc_exited_with(f.status, 0)) << f.status;
    EXPECT_EQ(opened_paths(f.transcript), (std::vector<std::string>{"/dev/rmt/1ln", "/dev/rmt/0ln"}));
    EXPECT_EQ(f.out, list_header + standard_line(0, "1ln") + standard_line(1, "0ln"));
}

TEST(inventory, takes_any_digits_before_ln_and_nothing_else)
{
    outcome f = run_to_end(
        "", {}, one_drive(standard_drive(), {"ln", "0LN", "12ln", "x0ln", "0lnb", "0l", "007ln", "1lnn"}));
    EXPECT_TRUE(mc_exited_with(f.status, 0)) << f.status;
    EXPECT_EQ(opened_paths(f.transcript),
              (std::vector<std::string>{"/dev/rmt/ln", "/dev/rmt/12ln", "/dev/rmt/007ln"}));
}

// Each probe: open read-only without delay, REQUEST SENSE, INQUIRY for 48
// bytes, the drive-type request, close; one device open at a time.
TEST(inventory, probes_each_node_in_order_and_closes_it)
{
    outcome f = run_to_end("", {}, one_drive(standard_drive(), {"0ln", "1ln"}));
    EXPECT_TRUE(mc_exited_with(f.status, 0)) << f.status;
    std::vector<std::string> steps;
    for (const json &e : f.transcript) {
        std::string ev = e.value("ev", "");
        // The host layer's open of the generic node for the probe's descriptor is not the probe's.
        if ((ev == "open" && e.value("path", "").rfind("/dev/sg", 0) == 0) ||
            (ev == "close" && e.value("node", "") == "sg0"))
            continue;
        if (ev == "open") {
            int flags = e.value("flags", -1);
            EXPECT_EQ(flags & O_ACCMODE, O_RDONLY) << e.dump();
            EXPECT_NE(flags & O_NONBLOCK, 0) << e.dump();
            steps.push_back("open " + e.value("path", ""));
        } else if (ev == "sg_io") {
            steps.push_back("sg_io " + e.value("cdb", "") + " " + std::to_string(e.value("len", -1)));
        } else if (ev == "mtiocget" || ev == "close") {
            steps.push_back(ev + " " + e.value("node", ""));
        }
    }
    const std::vector<std::string> probe = {"sg_io 03 00 00 00 ff 00 255", "sg_io 12 00 00 00 30 00 48"};
    std::vector<std::string> expected;
    for (const std::string node : {"0ln", "1ln"}) {
        expected.push_back("open /dev/rmt/" + node);
        expected.insert(expected.end(), probe.begin(), probe.end());
        expected.push_back("mtiocget " + node);
        expected.push_back("close " + node);
    }
    EXPECT_EQ(steps, expected);
}

// After a reset (here the power on) with a tape loaded, the tape driver
// answers SG_IO on its own node with EIO until the tape is repositioned; the
// drive's generic node, which sysfs names, goes on answering.
TEST(inventory, a_drive_whose_tape_node_refuses_pass_through_is_probed_through_its_generic_node)
{
    json scenario = one_drive(standard_drive(), {"0ln"});
    scenario[key_drives]["d"][key_power_on] = true;
    outcome f = run_to_end("", {}, scenario);
    EXPECT_TRUE(mc_exited_with(f.status, 0)) << f.status;
    EXPECT_EQ(f.out, list_header + standard_line(0, "0ln"));
    EXPECT_EQ(f.err, "");
    std::vector<json> commands = events_of(f.transcript, "sg_io");
    ASSERT_EQ(commands.size(), 2u);
    for (const json &e : commands) {
        EXPECT_EQ(e.value("node", ""), "sg0") << e.dump();
        EXPECT_EQ(e.value("status", -1), 0) << e.dump();
    }
}

TEST(inventory, nodes_that_do_not_open_are_reported_and_skipped)
{
    json scenario = one_drive(standard_drive(), {"0ln", "1ln", "2ln", "3ln"});
    scenario[key_entries][1][key_open_errno] = ENXIO;
    scenario[key_entries][2][key_open_errno] = EBUSY;
    outcome f = run_to_end("", {}, scenario);
    EXPECT_TRUE(mc_exited_with(f.status, 0)) << f.status;
    EXPECT_EQ(f.err, "Unable to open device: /dev/rmt/1ln, <Error:> "s + strerror(ENXIO) +
                         "\nUnable to open device: /dev/rmt/2ln, <Error:> " + strerror(EBUSY) + "\n");
    EXPECT_EQ(f.out, list_header + standard_line(0, "0ln") + standard_line(1, "3ln"));
}

// A drive whose INQUIRY fails leaves no record; the numbers close up.
TEST(inventory, a_failed_inquiry_leaves_the_drive_out)
{
    json scenario = one_drive(standard_drive(), {"0ln", "1ln", "2ln"});
    scenario[key_entries][1]["drive"] = "mute";
    scenario[key_drives]["mute"] = identity_json({"QUANTUM", "DLT4000", "CD50", "Q00000000001"});
    scenario[key_drives]["mute"][key_faults] =
        json::array({{{key_call, "inquiry"},
                      {key_status, 2},
                      {key_sense, "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 00 00 00"}}});
    outcome f = run_to_end("", {}, scenario);
    EXPECT_TRUE(mc_exited_with(f.status, 0)) << f.status;
    EXPECT_EQ(f.out, "uscsi_cmd: command inquiry failed - uscsi_status = 2\n"
                     "Illegal request during inquiry\n"
                     "ASC: 0x24   ASCQ: 0x0\n" +
                         list_header + standard_line(0, "0ln") + standard_line(1, "2ln"));
    EXPECT_EQ(f.err, "inquiry failed: 1 - 2\n");
    // The failed node got no drive-type request and was closed.
    EXPECT_EQ(events_of(f.transcript, "mtiocget").size(), 2u);
    int tape_closes = 0;
    for (const json &e : events_of(f.transcript, "close"))
        tape_closes += e.value("node", "").rfind("sg", 0) != 0;
    EXPECT_EQ(tape_closes, 3);
}

TEST(inventory, a_refused_drive_type_request_ends_the_program)
{
    json scenario = one_drive(standard_drive(), {"0ln", "1ln", "2ln"});
    scenario[key_entries][1]["drive"] = "odd";
    scenario[key_drives]["odd"] = identity_json({"HP", "C1533A", "9503", "H00000000001"});
    scenario[key_drives]["odd"][key_faults] = json::array({{{key_call, "mtiocget"}, {key_errno, EIO}}});
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{{}, {"fw.bin"}}) {
        mc_dir_ptr dir_owner = mc_own_temp_dir();
        const std::string &dir = *dir_owner;
        mc_write_file(dir, "fw.bin", "firmware");
        outcome f = run_to_end(dir, args, scenario);
        EXPECT_TRUE(mc_exited_with(f.status, 255)) << f.status;
        EXPECT_EQ(f.err, "MTIOCGETDRIVETYPE failed :: "s + strerror(EIO) + "\n");
        EXPECT_EQ(f.out, args.empty() ? "" : start_text("fw.bin", 8));
        // No further node is probed.
        EXPECT_EQ(opened_paths(f.transcript), (std::vector<std::string>{"/dev/rmt/0ln", "/dev/rmt/1ln"}));
    }
}

// Vendor and product stop at a zero byte; revision and serial are written
// byte for byte, zero bytes too; the drives' blank padding is kept. (The
// drive that sends 36 bytes has no vital product data to ask instead.)
TEST(inventory, columns_show_the_identity_as_the_drive_gave_it)
{
    json scenario = {
        {key_entries, json::array({{{key_name, "0ln"}, {key_drive, "zero"}},
                                   {{key_name, "1ln"}, {key_drive, "full"}},
                                   {{key_name, "2ln"}, {key_drive, "short"}},
                                   {{key_name, "3ln"}, {key_drive, "blank"}}})},
        {key_drives,
         {{"zero",
           {{key_inquiry_hex, "01 80 02 02 2b 00 00 00"
                              " 45 58 41 42 00 59 54 45"                          // EXAB\0YTE
                              " 45 58 42 2d 38 35 30 35 00 61 62 63 64 65 66 67"  // EXB-8505\0abcdefg
                              " 30 00 31 42"                                      // 0\01B
                              " 53 30 00 00 30 30 30 30 30 30 30 31"}}},          // S0\0\000000001
          {"full", identity_json({"TANDBERG", "SLR100 Tape Unit", "0707", "123456789012"})},
          {"short",
           {{key_vendor, "ARCHIVE"},
            {key_product, "Python 25601"},
            {key_revision, "5AC"},
            {key_serial, "ZZZZZZZZZZZZ"},
            {key_inquiry_length, 36},
            {key_evpd, false}}},
          {"blank", identity_json({"HP", "C1533A", "9503", ""})}}}};
    outcome f = run_to_end("", {}, scenario);
    EXPECT_TRUE(mc_exited_with(f.status, 0)) << f.status;
    EXPECT_EQ(f.out, list_header + "0:/dev/rmt/0ln\tEXAB    EXB-8505\t0\0"s + "1B\tS0\0\0"s + "00000001 \n" +
                         "1:/dev/rmt/1ln\tTANDBERG    SLR100 Tape Unit\t0707\t123456789012 \n" +
                         "2:/dev/rmt/2ln\tARCHIVE     Python 25601    \t5AC \t" + std::string(12, '\0') +
                         " \n" + "3:/dev/rmt/3ln\tHP          C1533A          \t9503\t             \n");
}

// Drives that leave INQUIRY bytes 36-47 blank (blanks, zero bytes) keep the
// serial number in the unit serial number page: the list shows that one,
// byte for byte as it shows any drive byte. A drive that refuses the page
// keeps the column as it was, with nothing said; a drive with a serial in
// bytes 36-47 is not asked.
TEST(inventory, a_blank_serial_is_taken_from_the_unit_serial_number_page)
{
    struct serial_case {
        const char *what;
        json drive;
        bool asked;          // the page was asked
        std::string column;  // the Serial Number column
    };
    const std::string zeros(12, '\0');
    const serial_case cases[] = {
        {"blanks", {{key_serial, ""}, {key_vpd_serial, "HU19487TKL"}}, true, "HU19487TKL"},
        {"zero bytes, a longer serial",
         {{key_inquiry_length, 36}, {key_vpd_serial, "  1013000123456789"}},
         true,
         "  1013000123456789"},
        {"a control byte in the page", {{key_serial, ""}, {key_vpd_serial, "AB\x1b[2J"}}, true, "AB.[2J"},
        {"the page refused", {{key_serial, ""}, {key_evpd, false}}, true, std::string(12, ' ')},
        {"the page blank too", {{key_serial, ""}, {key_vpd_serial, "    "}}, true, std::string(12, ' ')},
        {"zero bytes, the page refused", {{key_inquiry_length, 36}, {key_evpd, false}}, true, zeros},
        {"a serial in bytes 36-47",
         {{key_serial, "S00000000001"}, {key_vpd_serial, "OTHER"}},
         false,
         "S00000000001"},
        {"vendor bytes in 36-47",
         {{key_inquiry_hex,
           "01 80 02 02 2b 00 00 00 45 58 41 42 59 54 45 20 45 58 42 2d 38 35 30 35 20 20 20 20"
           " 20 20 20 20 30 41 31 42 c0 01 08 00 00 00 00 00 00 00 00 00"},
          {key_vpd_serial, "OTHER"}},
         false,
         "\xc0..\0\0\0\0\0\0\0\0\0"s},
    };
    for (const serial_case &c : cases) {
        SCOPED_TRACE(c.what);
        json drive = identity_json({"EXABYTE", "EXB-8505", "0A1B", "S00000000001"});
        drive.merge_patch(c.drive);
        outcome f = run_to_end("", {}, one_drive(drive));
        EXPECT_TRUE(mc_exited_with(f.status, 0)) << f.status;
        EXPECT_EQ(f.out,
                  list_header + "0:/dev/rmt/0ln\tEXABYTE     EXB-8505        \t0A1B\t" + c.column + " \n");
        EXPECT_EQ(f.err, "");
        std::vector<std::string> inquiries;
        for (const event &e : commands(f.transcript, 0x12))
            inquiries.push_back(e.value("cdb", ""));
        std::vector<std::string> expected = {"12 00 00 00 30 00"};
        if (c.asked)
            expected.push_back("12 01 80 00 ff 00");
        EXPECT_EQ(inquiries, expected);
    }
}

// After every tenth line, when another follows, the list waits for Enter.
// Each pause is answered with a line the menu would take as a choice: had a
// pause not waited for its line, the menu would read it and ask to confirm.
TEST(inventory, pauses_after_every_tenth_drive_when_more_follow)
{
    mc_dir_ptr dir_owner = mc_own_temp_dir();
    const std::string &dir = *dir_owner;
    mc_write_file(dir, "fw.bin", "01234567");
    for (int drives : {10, 11, 20, 21}) {
        std::vector<std::string> nodes;
        std::string expected = start_text("fw.bin", 8) + list_header;
        for (int i = 0; i < drives; ++i) {
            nodes.push_back(std::to_string(i) + "ln");
            expected += standard_line(i, nodes.back());
            if (i % 10 == 9 && i + 1 < drives)
                expected += press_enter;
        }
        expected += prompt_text(drives);
        mc_run_ptr run_owner = mc_start_in(dir, {"fw.bin"}, one_drive(standard_drive(), nodes).dump());
        mc_run *run = run_owner.get();
        for (int pause = 1; pause * 10 < drives; ++pause) {
            // The pause comes before the line after it.
            ASSERT_TRUE(mc_expect_absent_before(run, std::to_string(pause * 10) + ":/dev", press_enter))
                << drives << " drives: " << mc_stdout(run);
            mc_send(run, "0");
        }
        ASSERT_TRUE(mc_expect(run, prompt_text(drives))) << drives << " drives: " << mc_stdout(run);
        mc_send(run, "-1");
        int status = mc_wait(run);
        EXPECT_TRUE(mc_exited_with(status, 0)) << drives << " drives: " << status;
        EXPECT_EQ(mc_stdout(run), expected) << drives << " drives";
    }
}

}  // namespace
