// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Downloads on drives and a kernel that behave as real ones: unit attentions
// after power on and after each reset, the tape driver that refuses its own
// node after a reset with a tape loaded, and a drive that keeps to the
// standard and refuses offsets in mode 5.
#include <gtest/gtest.h>

#include "session.h"
#include "scenario_keys.h"

namespace {

const std::string path = "/dev/rmt/0ln";
const drive_identity exabyte = {"EXABYTE", "EXB-8505", "0A1B", "S00000000001"};

// The sense key, ASC and ASCQ in REQUEST SENSE data as the transcript shows it ("06/29/00").
std::string condition_of(const event &e)
{
    std::string reply = e.value("reply", "");
    if (reply.size() < 14 * 3 - 1)
        return "short reply " + reply;
    return reply.substr(2 * 3 + 1, 1) + "/" + reply.substr(12 * 3, 2) + "/" + reply.substr(13 * 3, 2);
}

// REQUEST SENSE first in every probe and after every reset: the unit
// attentions of the power on, of each reset and of the changed microcode all
// land there, and no other command is refused.
TEST(unit_attention, mcloads_request_sense_takes_each_one_before_it_can_refuse_a_command)
{
    nlohmann::json drive = identity_json(exabyte);
    drive[key_max_block] = 4096;
    drive[key_modes] = {5};
    drive[key_new_revision] = "NEW1";
    drive[key_power_on] = true;
    std::string image = image_bytes(5000);
    session_ptr s = start_session(image, {}, one_drive(drive));
    mc_run *run = s->run.get();
    ASSERT_EQ(download_twice_then_quit(run), "") << mc_stdout(run);
    int status = mc_wait(run);
    EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);

    drive_identity updated = exabyte;
    updated.revision = "NEW1";
    std::string succeeded = partial_chunk(4096) + final_chunk(904) + success_chunked + post_text;
    std::string first = drive_line(path, exabyte), later = drive_line(path, updated);
    EXPECT_EQ(mc_stdout(run), start_text(s->image_path, 5000) + list_text({first}) + prompt_text(1) + "\n" +
                                  first + confirm_question + eject_chunked + succeeded + press_enter +
                                  list_text({later}) + prompt_text(1) + "\n" + later + confirm_question +
                                  eject_chunked + succeeded + press_enter + list_text({later}) +
                                  prompt_text(1));

    std::vector<event> transcript = mc_transcript(run);
    std::vector<std::string> senses;
    for (const event &e : events_of(transcript, "sg_io")) {
        int opcode = cdb_of(e).at(0);
        if (opcode == op_request_sense)
            senses.push_back(condition_of(e));
        else
            EXPECT_EQ(e.value("status", -1), 0) << "no command refused: " << e.dump();
    }
    // Probe, [download: the check before the eject, after the reset],
    // rebuilt list, twice over; the logical unit reset reports 29h/00h, as
    // the power on does.
    EXPECT_EQ(senses, (std::vector<std::string>{"6/29/00", "0/00/00", "6/29/00", "6/3f/01", "0/00/00",
                                                "6/29/00", "6/3f/01"}))
        << dump(transcript);
}

// The eject failed, so the tape is still in when the drive is reset: the tape
// driver then refuses SG_IO on the tape node, and only the drive's generic
// node carries the closing REQUEST SENSE and the rebuilt list's probe.
TEST(generic_node, a_download_whose_eject_failed_still_senses_and_finds_the_drive_again)
{
    nlohmann::json drive = identity_json(exabyte);
    drive[key_max_block] = 4096;
    drive[key_modes] = {5};
    drive[key_new_revision] = "NEW1";
    nlohmann::json scenario = one_drive(drive);
    scenario[key_system_status] = 256;  // mt exited with status 1
    std::string image = image_bytes(5000);
    outcome o = run_download(scenario, image, download_dialogue{});
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
    drive_identity updated = exabyte;
    updated.revision = "NEW1";
    EXPECT_EQ(o.out, start_text(o.image_path, 5000) + list_text({drive_line(path, exabyte)}) +
                         prompt_text(1) + "\n" + drive_line(path, exabyte) + confirm_question +
                         eject_chunked + partial_chunk(4096) + final_chunk(904) + success_chunked +
                         post_text + press_enter + list_text({drive_line(path, updated)}) + prompt_text(1));
    EXPECT_EQ(o.err, "");
    std::vector<event> after_reset;
    bool reset_seen = false;
    for (const event &e : o.transcript) {
        reset_seen = reset_seen || e.value("ev", "") == "reset";
        if (reset_seen && e.value("ev", "") == "sg_io")
            after_reset.push_back(e);
    }
    ASSERT_EQ(after_reset.size(), 3u) << dump(o.transcript);  // REQUEST SENSE; the probe's two
    for (const event &e : after_reset) {
        EXPECT_EQ(e.value("node", ""), "sg0") << e.dump();
        EXPECT_EQ(e.value("status", -1), 0) << e.dump();
    }
    EXPECT_EQ(last_buffer(o.transcript, "d").value("bytes", ""), to_hex(image));
}

// A drive that keeps to the standard takes no offset in mode 5: the second
// chunk is refused twice, and the drive is still reset and sensed.
TEST(strict_drive, refuses_the_exabyte_chunks_at_offsets_and_mcload_still_resets_and_senses)
{
    nlohmann::json drive = identity_json(exabyte);
    drive.erase("mode5_offsets");
    drive[key_max_block] = 4096;
    drive[key_modes] = {5};
    drive[key_new_revision] = "NEW1";
    outcome o = run_download(one_drive(drive), image_bytes(10000), download_dialogue{});
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
    std::string line = drive_line(path, exabyte);
    EXPECT_EQ(o.out, start_text(o.image_path, 10000) + list_text({line}) + prompt_text(1) + "\n" + line +
                         confirm_question + eject_chunked + partial_chunk(4096) + partial_chunk(4096) +
                         write_buffer_rejected() + write_buffer_rejected() + write_buffer_gave_up() +
                         post_text + press_enter + list_text({line}) + prompt_text(1))
        << "the old revision: the drive took no new microcode";
    EXPECT_EQ(download_steps(o.transcript),
              (std::vector<std::string>{"mt", "open", "sg_io 12", "sg_io 05", "sg_io 3b", "sg_io 3b",
                                        "sg_io 3b", "reset", "sleep 30", "sg_io 03", "close"}))
        << dump(o.transcript);
    std::vector<event> sent = commands(o.transcript, op_write_buffer);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(cdb_of(sent[1]), write_buffer_cdb(5, 4096, 4096, 1));
}

}  // namespace
