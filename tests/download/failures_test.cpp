// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Downloads that stop early: the single command refused for an image over the
// limit, a device that does not open, READ BLOCK LIMITS failing, the single
// command rejected. Each leaves the drive closed and the menu going on.
#include <cerrno>

#include <gtest/gtest.h>

#include "session.h"
#include "scenario_keys.h"

namespace {

const std::string path = "/dev/rmt/0ln";
// The HP drive takes the whole image in one WRITE BUFFER, while the EXABYTE below takes it in
// chunks; the cases pick between them to reach one path or the other.
const drive_identity hp = {"HP", "C1537A", "L708", "HP0000000002"};
const drive_identity exabyte = {"EXABYTE", "EXB-8505", "0A1B", "S00000000001"};

// Builds the whole expected output around one download that leaves the drive unchanged: the same
// identity goes into the list before and the list after, so a changed revision would break the
// comparison. The download argument is everything printed between the answered confirmation and
// the pause.
std::string menu_around(const outcome &o, int image_size, const drive_identity &drive,
                        const std::string &download)
{
    return start_text(o.image_path, image_size) + list_text({drive_line(path, drive)}) + prompt_text(1) +
           "\n" + drive_line(path, drive) + confirm_question + download + press_enter +
           list_text({drive_line(path, drive)}) + prompt_text(1);
}

// The image size is in bytes; sent tells whether a WRITE BUFFER is expected to reach the drive at
// all.
struct limit_case {
    const char *name;
    int image_size;
    bool sent;
};

// Test names and messages show the case by its name.
void PrintTo(const limit_case &c, std::ostream *os) { *os << c.name; }

using single_limit_test = testing::TestWithParam<limit_case>;

TEST_P(single_limit_test, sends_up_to_the_limit_in_one_command_and_refuses_more)
{
    const limit_case &c = GetParam();
    nlohmann::json drive = identity_json(hp);
    // This is the limit the image size is held against. The HP path cannot split an image, so 4096
    // bytes fit in one command and 4097 have nowhere to go.
    drive[key_max_block] = 4096;
    // Set for both cases, but expected in the rebuilt list only when the image was sent; after a
    // refusal the list must still show L708.
    drive[key_new_revision] = "NEW1";
    std::string image = image_bytes(c.image_size);
    outcome o = run_download(one_drive(drive), image, download_dialogue{});
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
    std::vector<event> sent = commands(o.transcript, op_write_buffer);
    if (c.sent) {
        drive_identity updated = hp;
        updated.revision = "NEW1";
        EXPECT_EQ(o.out, start_text(o.image_path, c.image_size) + list_text({drive_line(path, hp)}) +
                             prompt_text(1) + "\n" + drive_line(path, hp) + confirm_question + eject_single +
                             final_chunk(c.image_size) + success_single + post_text + press_enter +
                             list_text({drive_line(path, updated)}) + prompt_text(1));
        // Stops the test here if the count is wrong, because the next lines index the first
        // command.
        ASSERT_EQ(sent.size(), 1u) << dump(o.transcript);
        // The arguments are mode 4, offset 0, the full image length and a clear control bit.
        EXPECT_EQ(cdb_of(sent[0]), write_buffer_cdb(4, 0, c.image_size, 0));
        EXPECT_EQ(sent[0].value("bytes", ""), to_hex(image));
        return;
    }
    // The refusal has no line end of its own: the pause's text follows it.
    EXPECT_EQ(o.out,
              menu_around(o, c.image_size, hp, eject_single + too_big_for_one_command(c.image_size, 4096)));
    // The size check comes after READ BLOCK LIMITS (05) has given the limit, so the device is
    // already open and must be closed again, with no WRITE BUFFER (3b), reset or wait in between.
    EXPECT_EQ(download_steps(o.transcript),
              (std::vector<std::string>{"mt", "open", "sg_io 12", "sg_io 05", "close"}))
        << dump(o.transcript);
    // These two checks search the whole transcript, not just the download's part of it, so a
    // command or reset issued during either scan would fail them too.
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(events_of(o.transcript, "reset").empty());
}

// The two sizes sit on either side of the boundary, which pins the comparison: equal to the limit
// is accepted, one more byte is refused.
const limit_case limit_cases[] = {
    {"equal_to_the_limit", 4096, true},
    {"one_byte_over_the_limit", 4097, false},
};

// The case name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores; names must also be unique within the suite.
INSTANTIATE_TEST_SUITE_P(single_command, single_limit_test, testing::ValuesIn(limit_cases),
                         [](const testing::TestParamInfo<limit_case> &info) { return info.param.name; });

TEST(single_command, rejected_twice_still_resets_and_waits_30_seconds)
{
    nlohmann::json drive = identity_json(hp);
    drive[key_new_revision] = "NEW1";
    // The fault starts at the first WRITE BUFFER and lasts for two, so the retry is rejected as
    // well and the program has to give up.
    drive[key_faults] = nlohmann::json::array({{{key_call, "writebuf"},
                                                {key_n, 1},
                                                {key_count, 2},
                                                {key_status, 2},
                                                {key_sense, illegal_request}}});
    outcome o = run_download(one_drive(drive), image_bytes(3000), download_dialogue{});
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
    // The chunk line is expected once although the command goes out twice: the retry prints only
    // its rejection. The old revision stays in the list even though the scenario offers NEW1.
    EXPECT_EQ(o.out, menu_around(o, 3000, hp,
                                 eject_single + final_chunk(3000) + write_buffer_rejected() +
                                     write_buffer_rejected() + write_buffer_gave_up() + post_text));
    // Compared with a successful download, the 45 second wait before the reset is missing, while
    // the reset, the 30 second wait, the closing REQUEST SENSE (03) and the close all remain.
    EXPECT_EQ(download_steps(o.transcript),
              (std::vector<std::string>{"mt", "open", "sg_io 12", "sg_io 05", "sg_io 3b", "sg_io 3b", "reset",
                                        "sleep 30", "sg_io 03", "close"}))
        << dump(o.transcript);
}

// The eject text differs between the chunked and the single path and is printed before the open
// fails, so each case carries its own.
struct open_case {
    const char *name;
    drive_identity identity;
    std::string eject;
};

// Test names and messages show the case by its name.
void PrintTo(const open_case &c, std::ostream *os) { *os << c.name; }

using open_failure_test = testing::TestWithParam<open_case>;

TEST_P(open_failure_test, tells_the_operator_and_sends_nothing)
{
    const open_case &c = GetParam();
    nlohmann::json drive = identity_json(c.identity);
    // The probe's open is the first, the check before the eject the second,
    // the download's the third.
    drive[key_faults] = nlohmann::json::array({{{key_call, "open"}, {key_n, 3}, {key_errno, ENXIO}}});
    outcome o = run_download(one_drive(drive), image_bytes(3000), download_dialogue{});
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
    EXPECT_EQ(o.out, menu_around(o, 3000, c.identity, c.eject + open_failed(path, ENXIO)));
    // The failed open is still recorded as a step, but no close follows it, since there is no
    // descriptor to close.
    EXPECT_EQ(download_steps(o.transcript), (std::vector<std::string>{"mt", "open"})) << dump(o.transcript);
    EXPECT_TRUE(commands(o.transcript, op_read_block_limits).empty());
    EXPECT_TRUE(commands(o.transcript, op_write_buffer).empty());
    EXPECT_TRUE(events_of(o.transcript, "reset").empty());
}

// One drive for each download path, since both have to handle a failed open.
const open_case open_cases[] = {
    {"chunked", exabyte, eject_chunked},
    {"single", hp, eject_single},
};

INSTANTIATE_TEST_SUITE_P(open_failure, open_failure_test, testing::ValuesIn(open_cases),
                         [](const testing::TestParamInfo<open_case> &info) { return info.param.name; });

// READ BLOCK LIMITS fails once; the device is closed, so choosing the drive
// again opens it afresh and the second download goes through.
TEST(block_limits, failure_closes_the_device_and_the_next_attempt_succeeds)
{
    nlohmann::json drive = identity_json(exabyte);
    // Makes the 5000-byte image of the second attempt go out as two chunks.
    drive[key_max_block] = 4096;
    drive[key_new_revision] = "NEW1";
    // With no count given, only the first READ BLOCK LIMITS fails, and the one in the second
    // attempt succeeds.
    drive[key_faults] =
        nlohmann::json::array({{{key_call, "block_limits"},
                                {key_n, 1},
                                {key_status, 2},
                                {key_sense, "70 00 02 00 00 00 00 0a 00 00 00 00 04 01 00 00 00 00"}}});
    std::string image = image_bytes(5000);
    // Two downloads have to run in one process, so the session is driven directly instead of
    // through run_download. The session owns the run, so s must outlive the raw pointer taken from
    // it.
    session_ptr s = start_session(image, {}, one_drive(drive));
    mc_run *run = s->run.get();
    ASSERT_EQ(download_twice_then_quit(run), "") << mc_stdout(run);
    int status = mc_wait(run);
    EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);

    drive_identity updated = exabyte;
    updated.revision = "NEW1";
    std::string line = drive_line(path, exabyte);
    std::string failed = "uscsi_cmd: command read block limits failed - uscsi_status = 2\n"
                         "Not ready error during read block limits\n"
                         "ASC: 0x4   ASCQ: 0x1\n" +
                         block_limits_failed;
    // 5000 bytes at 4096 per chunk leave 5000 - 4096 = 904 for the final one.
    std::string succeeded = partial_chunk(4096) + final_chunk(904) + success_chunked + post_text;
    // The list is rebuilt after each attempt: with the old revision after the failure, and with
    // NEW1 only after the download that went through.
    EXPECT_EQ(mc_stdout(run), start_text(s->image_path, 5000) + list_text({line}) + prompt_text(1) + "\n" +
                                  line + confirm_question + eject_chunked + failed + press_enter +
                                  list_text({line}) + prompt_text(1) + "\n" + line + confirm_question +
                                  eject_chunked + succeeded + press_enter +
                                  list_text({drive_line(path, updated)}) + prompt_text(1));

    std::vector<event> transcript = mc_transcript(run);
    // The second argument selects the attempt, counted from 0. The first one ends with the close
    // right after the failed command, without a reset or a wait.
    EXPECT_EQ(download_steps(transcript, 0),
              (std::vector<std::string>{"mt", "open", "sg_io 12", "sg_io 05", "close"}))
        << dump(transcript);
    // The second attempt starts over from the eject and the open instead of resuming, then sends
    // its two chunks and goes through both waits.
    EXPECT_EQ(download_steps(transcript, 1),
              (std::vector<std::string>{"mt", "open", "sg_io 12", "sg_io 05", "sg_io 3b", "sg_io 3b",
                                        "sleep 45", "reset", "sleep 30", "sg_io 03", "close"}))
        << dump(transcript);
    // The drive's buffer must hold both chunks joined in order, with nothing left over from the
    // failed attempt.
    EXPECT_EQ(last_buffer(transcript, "d").value("bytes", ""), to_hex(image));
}

}  // namespace
