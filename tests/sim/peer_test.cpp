// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The simulator against tools nobody here wrote: sg3-utils (sg_inq,
// sg_write_buffer, sg_reset, sg_requests) and mt-st's mt, each run with the
// simulator preloaded on a simulated node. They must see the scenario's drive,
// and the bytes the drive receives must be the file's. Where these tools and
// the simulator disagree, the simulator is wrong.
#include "support.h"
#include "scenario_keys.h"
#include "expect.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The program's path on PATH, or "".
std::string on_path(const std::string &name)
{
    // Without PATH the search falls back to the two usual directories.
    const char *path = getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty element of PATH means the current directory, as it does in the shell.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// Skips the test, saying why, when a tool is not installed.
#define REQUIRE_TOOLS(...)                                                                                   \
    for (const char *tool : {__VA_ARGS__})                                                                   \
        if (on_path(tool).empty())                                                                           \
    GTEST_SKIP() << tool << " is not installed (sg3-utils, mt-st: scripts/deps.sh installs them)"

// What one tool did as seen from outside, its status and output, together with the events the
// simulator logged inside it.
struct tool_run {
    probe_run run;
    std::vector<json> transcript;
};

// Runs the tool in a process of its own with the simulator preloaded, then reads what that process
// logged. The tool must be on PATH, since an empty result from on_path is passed on unchecked;
// tests call REQUIRE_TOOLS first.
tool_run run_tool(const std::string &scenario, const std::string &name, const std::vector<std::string> &args)
{
    static int serial;
    // A new number for each run keeps the files apart: the first run uses peer-1.json and
    // peer-1.jsonl, so no run reads another's events.
    std::string n = std::to_string(++serial);
    std::string scenario_path = write_temp("peer-" + n + ".json", scenario);
    std::string log_path = temp_dir() + "/peer-" + n + ".jsonl";
    tool_run t;
    t.run = run_preloaded(on_path(name), scenario_path, log_path, args);
    t.transcript = read_transcript(log_path);
    return t;
}

// Builds the failure message: exit status, both output streams, then one line per event.
std::string describe(const tool_run &t)
{
    std::string text =
        "status " + std::to_string(t.run.status) + "\nstdout:\n" + t.run.out + "stderr:\n" + t.run.err;
    for (const json &line : t.transcript) {
        // A copy is changed, so the transcript stays whole for the checks.
        json shown = line;
        // Data is logged as two hex digits a byte, and a whole image would swamp the message.
        // 20000 digits are shown as "10000 bytes".
        if (shown.contains("bytes"))
            shown["bytes"] = std::to_string(shown["bytes"].get<std::string>().size() / 2) + " bytes";
        text += shown.dump() + "\n";
    }
    return text;
}

// One drive behind the single entry 0ln, taking blocks of up to 4096 bytes in modes 5 and 7. The
// argument decides whether mode 5 may be used at an offset. Tests that need other limits change
// the returned json before dumping it.
json exabyte_scenario(bool mode5_offsets)
{
    json drive = {{key_vendor, "EXABYTE"},           {key_product, "EXB-8505"}, {key_revision, "0A1B"},
                  {key_serial, "S00000000001"},      {key_max_block, 4096},     {key_modes, {5, 7}},
                  {key_mode5_offsets, mode5_offsets}};
    // json::array states that the entries are a list, where bare braces would leave the json
    // library to choose between an array and an object.
    return {{key_entries, json::array({{{key_name, "0ln"}, {key_drive, "d"}}})},
            {key_drives, {{"d", drive}}}};
}

// Spells the bytes as the transcript does, in lower-case hex without separators, so the two
// strings compare directly.
std::string file_hex(const std::string &bytes)
{
    std::string text;
    char pair[3];
    // Taking each byte as unsigned keeps values from 0x80 up at two digits; a negative char would
    // be widened to something like ffffff80.
    for (unsigned char c : bytes) {
        snprintf(pair, sizeof pair, "%02x", c);
        text += pair;
    }
    return text;
}

TEST(peer, sg_inq_sees_the_scenarios_drive_on_both_nodes)
{
    REQUIRE_TOOLS("sg_inq");
    // The scenario names only 0ln, yet the generic node /dev/sg0 must lead to the same drive.
    for (const char *node : {"/dev/rmt/0ln", "/dev/sg0"}) {
        SCOPED_TRACE(node);
        tool_run t = run_tool(exabyte_scenario(true).dump(), "sg_inq", {node});
        ASSERT_TRUE(mc_exited_with(t.run.status, 0)) << describe(t);
        for (const char *line : {"Peripheral device type: tape", " Vendor identification: EXABYTE",
                                 " Product identification: EXB-8505", " Product revision level: 0A1B",
                                 " Unit serial number: S00000000001"})
            EXPECT_NE(t.run.out.find(line), std::string::npos) << line << "\n" << describe(t);
    }
}

TEST(peer, sg_write_buffer_in_chunks_delivers_the_file_byte_for_byte)
{
    REQUIRE_TOOLS("sg_write_buffer");
    std::string image;
    // The i / 256 term makes each block of 256 bytes differ from the one before, so a chunk stored
    // at the wrong offset shows. Byte 0 is 0, while byte 4096 is 16.
    for (int i = 0; i < 10000; i++)
        image += static_cast<char>((i * 7 + i / 256) & 0xFF);
    std::string image_path = write_temp("peer-image.bin", image);
    struct chunk_case {
        const char *mode;
        bool mode5_offsets;
    };
    for (chunk_case c : {chunk_case{"5", true}, chunk_case{"7", false}}) {
        SCOPED_TRACE(c.mode);
        tool_run t =
            run_tool(exabyte_scenario(c.mode5_offsets).dump(), "sg_write_buffer",
                     {std::string("--mode=") + c.mode, "--bpw=4096", "--in=" + image_path, "/dev/rmt/0ln"});
        ASSERT_TRUE(mc_exited_with(t.run.status, 0)) << describe(t);
        std::vector<json> sent = events_of(t.transcript, "sg_io");
        // 10000 bytes at 4096 a command make chunks of 4096, 4096 and 1808.
        ASSERT_EQ(sent.size(), 3u) << describe(t);
        // The second chunk: after the opcode, mode and buffer id, 00 10 00 is the offset 4096 and
        // the next 00 10 00 is the length 4096.
        EXPECT_EQ(sent[1].value("cdb", ""), std::string("3b 0") + c.mode + " 00 00 10 00 00 10 00 00");
        EXPECT_EQ(sent[2].value("len", 0), 10000 - 8192);
        std::vector<json> buffer = events_of(t.transcript, "buffer");
        // The three chunks must end up in one buffer that equals the file.
        ASSERT_EQ(buffer.size(), 1u) << describe(t);
        EXPECT_EQ(buffer[0].value("bytes", ""), file_hex(image));
    }
    // A drive that keeps to the standard refuses mode 5 at an offset, and the tool says so.
    tool_run strict = run_tool(exabyte_scenario(false).dump(), "sg_write_buffer",
                               {"--mode=5", "--bpw=4096", "--in=" + image_path, "/dev/rmt/0ln"});
    EXPECT_FALSE(mc_exited_with(strict.run.status, 0)) << describe(strict);
    EXPECT_NE(strict.run.err.find("Illegal request"), std::string::npos) << describe(strict);
}

TEST(peer, sg_reset_resets_the_drive_through_either_node)
{
    REQUIRE_TOOLS("sg_reset");
    struct reset_case {
        const char *option, *node, *kind;
    };
    for (reset_case c :
         {reset_case{"--device", "/dev/rmt/0ln", "device"}, reset_case{"--target", "/dev/sg0", "target"},
          reset_case{"--bus", "/dev/rmt/0ln", "bus"}}) {
        SCOPED_TRACE(c.option);
        tool_run t = run_tool(exabyte_scenario(true).dump(), "sg_reset", {c.option, c.node});
        ASSERT_TRUE(mc_exited_with(t.run.status, 0)) << describe(t);
        std::vector<json> resets = events_of(t.transcript, "reset");
        // Exactly one reset, of the kind asked for, so the tool did not have to try another kind.
        ASSERT_EQ(resets.size(), 1u) << describe(t);
        EXPECT_EQ(resets[0].value("kind", ""), c.kind);
        EXPECT_FALSE(resets[0].contains("errno")) << describe(t);
    }
}

// The host adapter's limits: sg_write_buffer leaves the chunk size to the
// operator, and a chunk past what the adapter carries fails in the host.
TEST(peer, sg_write_buffer_past_the_host_adapters_limit_fails_and_within_it_goes)
{
    REQUIRE_TOOLS("sg_write_buffer");
    std::string image(16384, '\x5a');
    std::string image_path = write_temp("peer-limit.bin", image);
    json scenario = exabyte_scenario(true);
    // The drive's own block limit is raised well past both chunk sizes, which leaves the host
    // adapter as the one to refuse.
    scenario[key_drives]["d"][key_max_block] = 65536;
    scenario[key_drives]["d"][key_blksectget] = 1310720;
    scenario[key_drives]["d"][key_sg_tablesize] = 2;  // 8192 bytes at one page an entry
    for (const char *bpw : {"16384", "8192"}) {
        SCOPED_TRACE(bpw);
        tool_run t = run_tool(scenario.dump(), "sg_write_buffer",
                              {"--mode=5", std::string("--bpw=") + bpw, "--in=" + image_path, "/dev/sg0"});
        // Two table entries of 4096 bytes carry 8192 at most, so 16384 is refused and 8192 just
        // fits.
        const bool fits = std::string(bpw) == "8192";
        EXPECT_EQ(mc_exited_with(t.run.status, 0), fits) << describe(t);
        std::vector<json> sent = events_of(t.transcript, "sg_io");
        ASSERT_FALSE(sent.empty()) << describe(t);
        // An event without errno reads as 0 here, meaning the command went through. Only the first
        // command is checked, as it already decides the case.
        EXPECT_EQ(sent[0].value("errno", 0), fits ? 0 : EINVAL) << describe(t);
    }
}

// A host adapter without a target-reset handler: sg_reset reports the
// failure, and a logical unit reset still goes.
TEST(peer, sg_reset_of_a_kind_the_adapter_lacks_fails)
{
    REQUIRE_TOOLS("sg_reset");
    json scenario = exabyte_scenario(true);
    scenario[key_drives]["d"][key_target_reset] = false;
    tool_run refused = run_tool(scenario.dump(), "sg_reset", {"--target", "/dev/sg0"});
    EXPECT_FALSE(mc_exited_with(refused.run.status, 0)) << describe(refused);
    // The same scenario in a fresh process, so the refused reset leaves nothing behind.
    tool_run done = run_tool(scenario.dump(), "sg_reset", {"--device", "/dev/sg0"});
    EXPECT_TRUE(mc_exited_with(done.run.status, 0)) << describe(done);
}

TEST(peer, sg_inq_reads_the_serial_of_the_unit_serial_number_page)
{
    REQUIRE_TOOLS("sg_inq");
    json scenario = exabyte_scenario(true);
    scenario[key_drives]["d"][key_serial] = "";
    // Page 0x80 has a serial key of its own. Its value differs from the serial in
    // exabyte_scenario, so finding it in the output shows which one the tool was given.
    scenario[key_drives]["d"][key_vpd_serial] = "HU19487TKL";
    tool_run t = run_tool(scenario.dump(), "sg_inq", {"--page=0x80", "/dev/sg0"});
    ASSERT_TRUE(mc_exited_with(t.run.status, 0)) << describe(t);
    EXPECT_NE(t.run.out.find("Unit serial number: HU19487TKL"), std::string::npos) << describe(t);
}

TEST(peer, sg_requests_reads_the_power_on_unit_attention)
{
    REQUIRE_TOOLS("sg_requests");
    json scenario = exabyte_scenario(true);
    scenario[key_drives]["d"][key_power_on] = true;
    tool_run t = run_tool(scenario.dump(), "sg_requests", {"/dev/sg0"});
    // The tool exits with 0 although a unit attention is pending, because sense data is the normal
    // answer to REQUEST SENSE.
    ASSERT_TRUE(mc_exited_with(t.run.status, 0)) << describe(t);
    // It decodes the data on standard error.
    EXPECT_NE(t.run.err.find("Sense key: Unit Attention"), std::string::npos) << describe(t);
    EXPECT_NE(t.run.err.find("Power on, reset, or bus device reset occurred"), std::string::npos)
        << describe(t);
}

TEST(peer, mt_takes_the_tape_offline_on_the_tape_node_only)
{
    REQUIRE_TOOLS("mt");
    tool_run t = run_tool(exabyte_scenario(true).dump(), "mt", {"-f", "/dev/rmt/0ln", "offline"});
    ASSERT_TRUE(mc_exited_with(t.run.status, 0)) << describe(t);
    std::vector<json> ops = events_of(t.transcript, "mtioctop");
    // Going offline must reach the driver as a single tape operation, and one without an error.
    ASSERT_EQ(ops.size(), 1u) << describe(t);
    EXPECT_EQ(ops[0].value("op", ""), "offline");
    EXPECT_FALSE(ops[0].contains("errno"));

    // Each run starts the scenario anew in its own process, so the tape taken offline above is
    // online again here.
    tool_run status = run_tool(exabyte_scenario(true).dump(), "mt", {"-f", "/dev/rmt/0ln", "status"});
    ASSERT_TRUE(mc_exited_with(status.run.status, 0)) << describe(status);
    EXPECT_NE(status.run.out.find("ONLINE"), std::string::npos) << describe(status);
    // The generic node is no tape: the driver's status request is refused there.
    tool_run generic = run_tool(exabyte_scenario(true).dump(), "mt", {"-f", "/dev/sg0", "status"});
    EXPECT_FALSE(mc_exited_with(generic.run.status, 0)) << describe(generic);
}

}  // namespace
