// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// mcload started with standard output or standard error closed (by a careless
// wrapper, a cron line, "mcload fw.bin >&-"): no drive, image or transcript
// may take their numbers, so nothing mcload prints can reach a drive, and the
// download runs as on any terminal.
#include <gtest/gtest.h>

#include "session.h"
#include "scenario_keys.h"

namespace {

const std::string path = "/dev/rmt/0ln";
const drive_identity exabyte = {"EXABYTE", "EXB-8505", "0A1B", "S00000000001"};

struct closed_case {
    const char *name;
    std::vector<int> closed;
};

TEST(closed_descriptors, every_drive_descriptor_is_above_2_and_the_download_completes)
{
    const closed_case cases[] = {
        {"standard output closed", {1}},
        {"standard error closed", {2}},
        {"both closed", {1, 2}},
    };
    for (const closed_case &c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json scenario = one_drive(identity_json(exabyte));
        scenario[key_drives]["d"][key_max_block] = 4096;
        std::string image = image_bytes(10000);
        mc_child_setup setup;
        setup.closed = c.closed;
        session_ptr s = start_session_with(image, {}, scenario, setup);
        mc_run *run = s->run.get();
        // Without standard output nothing shows on the terminal to answer;
        // the terminal hands out one typed line per read, so the answers
        // can all be typed at once.
        mc_send(run, "0");
        mc_send(run, "y");
        mc_send(run, "");
        mc_send(run, "-1");
        int status = mc_wait(run);
        EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);

        const bool out_closed = c.closed[0] == 1;
        const std::string line = drive_line(path, exabyte);
        EXPECT_EQ(mc_stdout(run), out_closed ? ""
                                             : start_text(s->image_path, 10000) + list_text({line}) +
                                                   prompt_text(1) + "\n" + line + confirm_question +
                                                   eject_chunked + partial_chunk(4096) + partial_chunk(4096) +
                                                   final_chunk(1808) + success_chunked + post_text +
                                                   press_enter + list_text({line}) + prompt_text(1));
        EXPECT_EQ(mc_stderr(run), "");

        std::vector<event> t = mc_transcript(run);
        ASSERT_FALSE(t.empty());
        for (const event &e : t) {
            EXPECT_NE(e.value("ev", ""), "unparsable") << "mcload wrote into the transcript: " << e.dump();
            if (e.contains("fd")) {
                EXPECT_GT(e["fd"].get<int>(), 2) << e.dump();
            }
        }
        std::vector<std::string> steps;
        for (const std::string &tag : download_steps(t))
            if (tag.rfind("sleep", 0) != 0)
                steps.push_back(tag);
        EXPECT_EQ(steps, (std::vector<std::string>{"mt", "open", "sg_io 12", "sg_io 05", "sg_io 3b",
                                                   "sg_io 3b", "sg_io 3b", "reset", "sg_io 03", "close"}))
            << dump(t);
        EXPECT_EQ(last_buffer(t, "d").value("bytes", ""), to_hex(image));
        // Both scans probed the drive, and the download checked it twice.
        EXPECT_EQ(commands(t, op_inquiry).size(), 4u) << dump(t);
    }
}

}  // namespace
