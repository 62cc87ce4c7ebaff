// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// -t adds its trace lines to a download, and nothing else.
#include <gtest/gtest.h>

#include "session.h"
#include "scenario_keys.h"

namespace {

// Runs two whole downloads with -t against a scripted drive and compares standard output and
// standard error, in full, with text built from the dialogue helpers. A trace line that is
// missing, extra or out of place therefore fails the comparison. In one run the image goes out in
// three chunks and succeeds; in the other its single chunk is rejected on both attempts. Both runs
// must still show the reset lines and list the drives again.
const std::string path = "/dev/rmt/0ln";
// The six CDB bytes print in hex, as "uscsi inquiry [12 00 00 00 30 00]"; 0x30 asks for 48 bytes
// of answer.
const std::string inquiry_trace = trace_cdb("inquiry", {0x12, 0, 0, 0, 0x30, 0});
const std::string block_limits_trace = trace_cdb("read block limits", {5, 0, 0, 0, 0, 0});

std::string write_buffer_trace(int mode, int offset, int length, int control_bit)
{
    return trace_cdb("Write Buffer", write_buffer_cdb(mode, offset, length, control_bit));
}

TEST(trace, shows_each_command_the_block_limit_the_command_times_and_the_reset)
{
    const drive_identity exabyte = {"EXABYTE", "EXB-8505", "0A1B", "S00000000001"};
    nlohmann::json drive = identity_json(exabyte);
    drive[key_max_block] = 4096;
    // The host adapter takes 8192 bytes (two pages) in one command.
    drive[key_blksectget] = 1310720;
    // Gives 2 segments, which at 4096 bytes each make the 8192 expected in the trace; the much
    // larger blksectget does not bind.
    drive[key_sg_tablesize] = 8192 / 4096;
    drive[key_writebuf_seconds] = 3;
    drive[key_new_revision] = "NEW1";
    download_dialogue d;
    d.options = {"-t"};
    outcome o = run_download(one_drive(drive), image_bytes(10000), d);
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);

    // The listing before the download shows 0A1B and the one after it NEW1, so each needs its own
    // identity.
    drive_identity updated = exabyte;
    updated.revision = "NEW1";
    // The drive's 4096 is below the host's 8192, so it sets the chunk size: 4096 + 4096 + 1808 =
    // 10000, at offsets 0, 4096 and 8192.
    std::string download = inquiry_trace + eject_chunked + opening_device(path) + inquiry_trace +
                           block_limits_trace + block_limit_trace(4096) + transfer_limit_trace(8192, 4096) +
                           partial_chunk(4096) + write_buffer_trace(5, 0, 4096, 1) + command_time(3) +
                           partial_chunk(4096) + write_buffer_trace(5, 4096, 4096, 1) + command_time(3) +
                           final_chunk(1808) + write_buffer_trace(5, 8192, 1808, 1) + command_time(3) +
                           success_chunked + reset_trace + post_text;
    EXPECT_EQ(o.out, start_text(o.image_path, 10000) + inquiry_trace +
                         list_text({drive_line(path, exabyte)}) + prompt_text(1) + "\n" +
                         drive_line(path, exabyte) + confirm_question + download + press_enter +
                         inquiry_trace + list_text({drive_line(path, updated)}) + prompt_text(1));
    EXPECT_EQ(o.err, reset_succeeded);
}

TEST(trace, announces_the_reset_also_after_a_failed_send)
{
    const drive_identity hp = {"HP", "C1537A", "L708", "HP0000000002"};
    nlohmann::json drive = identity_json(hp);
    drive[key_max_block] = 65536;
    // The fault covers both attempts at the only chunk; with a count of 1 the second attempt would
    // not meet it.
    drive[key_faults] = nlohmann::json::array({{{key_call, "writebuf"},
                                                {key_n, 1},
                                                {key_count, 2},
                                                {key_status, 2},
                                                {key_sense, illegal_request}}});
    download_dialogue d;
    d.options = {"-t"};
    outcome o = run_download(one_drive(drive), image_bytes(3000), d);
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);

    std::string line = drive_line(path, hp);
    std::string attempt = write_buffer_trace(4, 0, 3000, 0) + write_buffer_rejected();
    // No host limit is set in this scenario, so 0 stands for "unknown", and the 3000-byte image,
    // below the drive's 65536, goes as one chunk.
    std::string download = inquiry_trace + eject_single + opening_device(path) + inquiry_trace +
                           block_limits_trace + block_limit_trace(65536) + transfer_limit_trace(0, 3000) +
                           final_chunk(3000) + attempt + attempt + write_buffer_gave_up() + reset_trace +
                           post_text;
    EXPECT_EQ(o.out, start_text(o.image_path, 3000) + inquiry_trace + list_text({line}) + prompt_text(1) +
                         "\n" + line + confirm_question + download + press_enter + inquiry_trace +
                         list_text({line}) + prompt_text(1));
    EXPECT_EQ(o.err, reset_succeeded);
}

}  // namespace
