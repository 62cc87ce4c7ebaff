// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Where mcload stops a download that could only go wrong, and how the menu
// ends at end of input: a block limit of 0, an image the host adapter cannot
// carry in one command, chunks beyond the 24-bit buffer offset, an eject
// command that would not fit its buffer.
#include <gtest/gtest.h>

#include "session.h"
#include "scenario_keys.h"

namespace {

const std::string path = "/dev/rmt/0ln";
const drive_identity exabyte = {"EXABYTE", "EXB-8505", "0A1B", "S00000000001"};
const drive_identity hp = {"HP", "C1537A", "L708", "HP0000000002"};

std::string menu_around(const std::string &image_path, int image_size, const std::string &line,
                        const std::string &download)
{
    return start_text(image_path, image_size) + list_text({line}) + prompt_text(1) + "\n" + line +
           confirm_question + download + press_enter + list_text({line}) + prompt_text(1);
}

const std::vector<std::string> nothing_sent = {"mt", "open", "sg_io 12", "sg_io 05", "close"};

// Every chunk would be empty: the chunked procedure treats the limit like a
// failed READ BLOCK LIMITS; the single command refuses the image as too long.
TEST(zero_block_limit, chunked_download_stops_as_after_a_failed_read_block_limits)
{
    nlohmann::json drive = identity_json(exabyte);
    drive[key_max_block] = 0;
    outcome o = run_download(one_drive(drive), image_bytes(1000), download_dialogue{});
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
    EXPECT_EQ(o.out, menu_around(o.image_path, 1000, drive_line(path, exabyte),
                                 eject_chunked + block_limits_failed));
    EXPECT_EQ(download_steps(o.transcript), nothing_sent) << dump(o.transcript);
    EXPECT_TRUE(events_of(o.transcript, "reset").empty());
}

TEST(zero_block_limit, single_command_refuses_the_image)
{
    nlohmann::json drive = identity_json(hp);
    drive[key_max_block] = 0;
    outcome o = run_download(one_drive(drive), image_bytes(1000), download_dialogue{});
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
    EXPECT_EQ(o.out, menu_around(o.image_path, 1000, drive_line(path, hp),
                                 eject_single + too_big_for_one_command(1000, 0)));
    EXPECT_EQ(download_steps(o.transcript), nothing_sent) << dump(o.transcript);
}

// A single-command family sends the whole image in one command: one that
// the host adapter cannot carry (here 128 pages, 512 KiB) is refused before
// the eject, nothing touched; an image the adapter carries goes, and where
// the host does not say, the block limit alone decides, as it always did.
struct host_limit_case {
    const char *name;
    bool limits;  // the host answers the generic driver's two limits
    int image_size;
    bool refused;
};

void PrintTo(const host_limit_case &c, std::ostream *os) { *os << c.name; }

const host_limit_case single_host_limit_cases[] = {
    {"over_the_host_limit", true, 614400, true},
    {"one_byte_over", true, 524289, true},
    {"at_the_host_limit", true, 524288, false},
    {"limits_unavailable", false, 614400, false},
};

using single_host_limit_test = testing::TestWithParam<host_limit_case>;

TEST_P(single_host_limit_test, an_image_the_host_cannot_carry_in_one_command_is_refused_before_the_eject)
{
    const host_limit_case &c = GetParam();
    nlohmann::json drive = identity_json(hp);
    drive[key_max_block] = 2097152;
    if (c.limits) {
        drive[key_blksectget] = 1310720;
        drive[key_sg_tablesize] = 128;
    }
    std::string image = image_bytes(c.image_size);
    download_dialogue d;
    d.timeout_ms = 20000;
    outcome o = run_download(one_drive(drive), image, d);
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
    const std::string line = drive_line(path, hp);
    if (c.refused) {
        EXPECT_EQ(o.out,
                  menu_around(o.image_path, c.image_size, line, too_big_for_the_host(c.image_size, 524288)));
        EXPECT_TRUE(download_steps(o.transcript).empty()) << dump(o.transcript);
        for (const event &e : o.transcript)
            EXPECT_NE(tag_of(e), "mt") << e.dump();
        EXPECT_TRUE(commands(o.transcript, op_write_buffer).empty());
        EXPECT_TRUE(events_of(o.transcript, "reset").empty());
        // The list's two probes open the drive; the download never does.
        EXPECT_EQ(opened_paths(o.transcript), (std::vector<std::string>{path, path}));
    } else {
        EXPECT_EQ(o.out, menu_around(o.image_path, c.image_size, line,
                                     eject_single + final_chunk(c.image_size) + success_single + post_text));
        EXPECT_EQ(last_buffer(o.transcript, "d").value("bytes", ""), to_hex(image));
    }
}

INSTANTIATE_TEST_SUITE_P(host_limit, single_host_limit_test, testing::ValuesIn(single_host_limit_cases),
                         [](const testing::TestParamInfo<host_limit_case> &info) { return info.param.name; });

// With 4096-byte chunks, an image of 16 MiB + 4096 + 100 bytes would need
// chunks at 16 MiB and beyond, which the 3-byte offset field cannot carry:
// the drive would store them over the start of its buffer.
TEST(buffer_offset, chunks_beyond_the_24_bit_offset_are_refused_before_any_is_sent)
{
    const int size = 16777216 + 4096 + 100;
    nlohmann::json drive = identity_json(exabyte);
    drive[key_max_block] = 4096;
    download_dialogue d;
    d.timeout_ms = 30000;  // a 16 MiB image to write and load
    outcome o = run_download(one_drive(drive), image_bytes(size), d);
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
    EXPECT_EQ(o.out, menu_around(o.image_path, size, drive_line(path, exabyte),
                                 eject_chunked + "Cannot Download Firmware, since firmware of size " +
                                     std::to_string(size) + " needs buffer offsets beyond 16777215 \n"));
    EXPECT_EQ(download_steps(o.transcript), nothing_sent) << dump(o.transcript);
    EXPECT_TRUE(events_of(o.transcript, "reset").empty());
}

// The last chunk may start at 16,777,215 itself, the largest offset the field
// holds: 16 MiB in chunks of a third of 2^24 - 1 ends with one byte there.
TEST(buffer_offset, a_last_chunk_at_the_largest_offset_is_sent)
{
    const int size = 16777216;
    const int limit = 16777215 / 3;
    nlohmann::json drive = identity_json(exabyte);
    drive[key_max_block] = limit;
    std::string image = image_bytes(size);
    download_dialogue d;
    d.timeout_ms = 60000;  // 16 MiB through the simulator and its transcript
    outcome o = run_download(one_drive(drive), image, d);
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
    std::vector<event> sent = commands(o.transcript, op_write_buffer);
    ASSERT_EQ(sent.size(), 4u) << dump(o.transcript);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(cdb_of(sent[static_cast<size_t>(k)]), write_buffer_cdb(5, k * limit, k < 3 ? limit : 1, 1));
    EXPECT_EQ(last_buffer(o.transcript, "d").value("bytes", ""), to_hex(image));
}

// The eject command line is formed in a 256-byte buffer; a device path too
// long for it must not run as a cut-off command.
struct eject_case {
    const char *name;
    int digits;  // the node is <digits zeros>ln
    bool runs;
};

// Test names and messages show the case by its name.
void PrintTo(const eject_case &c, std::ostream *os) { *os << c.name; }

// "mt -f " + "/dev/rmt/" + node + " offline  2>/dev/null \n" is 38 + node
// characters; 255 of them and the terminating zero fill the buffer.
const eject_case eject_cases[] = {
    {"fills_the_buffer", 215, true},
    {"one_character_too_long", 216, false},
    {"far_too_long", 250, false},
};

using eject_test = testing::TestWithParam<eject_case>;

TEST_P(eject_test, the_eject_command_is_run_whole_or_not_at_all)
{
    const eject_case &c = GetParam();
    std::string node = std::string(static_cast<size_t>(c.digits), '0') + "ln";
    const std::string long_path = "/dev/rmt/" + node;
    nlohmann::json drive = identity_json(hp);
    nlohmann::json scenario = {{key_entries, nlohmann::json::array({{{key_name, node}, {key_drive, "d"}}})},
                               {key_drives, {{"d", drive}}}};
    outcome o = run_download(scenario, image_bytes(1000), download_dialogue{});
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);

    std::string command = "mt -f " + long_path + " offline  2>/dev/null \n";
    std::vector<std::string> commands_run;
    for (const event &e : events_of(o.transcript, "system"))
        if (tag_of(e) != "clear")
            commands_run.push_back(e.value("command", ""));
    std::string line = drive_line(long_path, hp);
    if (c.runs) {
        EXPECT_EQ(command.size(), 255u);
        EXPECT_EQ(commands_run, std::vector<std::string>{command});
        EXPECT_EQ(o.out, menu_around(o.image_path, 1000, line,
                                     eject_single + final_chunk(1000) + success_single + post_text));
    } else {
        EXPECT_TRUE(commands_run.empty()) << commands_run[0];
        EXPECT_TRUE(commands(o.transcript, op_read_block_limits).empty());
        EXPECT_EQ(o.out, menu_around(o.image_path, 1000, line,
                                     "Device path too long for the eject command, Aborting Download \n"));
    }
}

INSTANTIATE_TEST_SUITE_P(eject, eject_test, testing::ValuesIn(eject_cases),
                         [](const testing::TestParamInfo<eject_case> &info) { return info.param.name; });

// End of input after a number has been read: the reads that follow return at
// once, so the menu ends as after -1 instead of going round for ever.
TEST(end_of_input, at_the_prompt_after_a_number_ends_the_program)
{
    session_ptr s = start_session(image_bytes(100), {}, one_drive(identity_json(exabyte)));
    mc_run *run = s->run.get();
    ASSERT_TRUE(reply(run, prompt_text(1), "0")) << mc_stdout(run);
    ASSERT_TRUE(reply(run, confirm_question, "n")) << mc_stdout(run);
    ASSERT_TRUE(reply(run, press_enter, "")) << mc_stdout(run);
    ASSERT_TRUE(mc_expect(run, prompt_text(1))) << mc_stdout(run);
    mc_send_eof(run);
    int status = mc_wait(run);
    EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);
    std::string line = drive_line(path, exabyte);
    EXPECT_EQ(mc_stdout(run), start_text(s->image_path, 100) + list_text({line}) + prompt_text(1) + "\n" +
                                  line + confirm_question + press_enter + list_text({line}) + prompt_text(1));
}

TEST(end_of_input, at_a_question_is_a_no_and_then_ends_the_program)
{
    session_ptr s = start_session(image_bytes(100), {}, one_drive(identity_json(exabyte)));
    mc_run *run = s->run.get();
    ASSERT_TRUE(reply(run, prompt_text(1), "0")) << mc_stdout(run);
    ASSERT_TRUE(mc_expect(run, confirm_question)) << mc_stdout(run);
    mc_send_eof(run);
    int status = mc_wait(run);
    EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);
    std::string line = drive_line(path, exabyte);
    EXPECT_EQ(mc_stdout(run), start_text(s->image_path, 100) + list_text({line}) + prompt_text(1) + "\n" +
                                  line + confirm_question + press_enter + list_text({line}) + prompt_text(1));
    EXPECT_TRUE(download_steps(mc_transcript(run)).empty());
}

}  // namespace
