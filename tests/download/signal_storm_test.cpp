// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// A storm of signals as another process sends it: threads that call kill(2)
// on mcload as fast as they can for a second of real time, while the
// program is held inside one step of the download. The kernel delivers the
// next pending signal on every return to user space, the handler's own
// included, so a handler that the signals could enter again inside itself
// would stack a frame per signal until the stack ran out. Here the storm
// becomes a run of whole boxes, the download goes on to its reset and its
// REQUEST SENSE, and at the menu the first signal gives the farewell once.
#include <gtest/gtest.h>

#include "session.h"
#include "scenario_keys.h"

namespace {

const std::string path = "/dev/rmt/0ln";
const drive_identity exabyte = {"EXABYTE", "EXB-8505", "0A1B", "S00000000001"};
constexpr double storm_seconds = 1.0;

nlohmann::json storm(const char *at, int n, const char *signal)
{
    return {
        {key_at, at}, {key_n, n}, {key_signal, signal}, {key_storm_seconds, storm_seconds}, {key_threads, 8}};
}

struct storm_case {
    const char *name;
    const char *at;  // the step the program is held in
    int n;
    const char *signal;
    std::string before, rest;  // the download's lines before and after the boxes
};

void PrintTo(const storm_case &c, std::ostream *os) { *os << c.name; }

std::vector<storm_case> storm_cases()
{
    const std::string sent =
        eject_chunked + partial_chunk(4096) + partial_chunk(4096) + final_chunk(1808) + success_chunked;
    // Sleeps of the run: the pause after the image, then the 45 s, then the 30.
    return {
        {"interrupts_during_the_first_chunk", "writebuf", 1, "SIGINT", eject_chunked + partial_chunk(4096),
         partial_chunk(4096) + final_chunk(1808) + success_chunked + post_text},
        {"kills_during_the_second_chunk", "writebuf", 2, "SIGTERM",
         eject_chunked + partial_chunk(4096) + partial_chunk(4096),
         final_chunk(1808) + success_chunked + post_text},
        {"interrupts_in_the_self_test", "sleep", 2, "SIGINT", sent, post_text},
        {"kills_in_the_self_test", "sleep", 2, "SIGTERM", sent, post_text},
        {"interrupts_at_the_reset", "reset", 1, "SIGINT", sent + reset_line,
         device_reset_done + waiting_line},
        {"kills_at_the_reset", "reset", 1, "SIGTERM", sent + reset_line, device_reset_done + waiting_line},
    };
}

// How many whole boxes text holds at pos, taken out of it.
size_t take_boxes(std::string *text, size_t pos)
{
    size_t boxes = 0;
    while (text->compare(pos, warning_box.size(), warning_box) == 0) {
        text->erase(pos, warning_box.size());
        boxes++;
    }
    return boxes;
}

using storm_test = testing::TestWithParam<storm_case>;

TEST_P(storm_test, shows_whole_boxes_and_the_download_reaches_its_reset)
{
    const storm_case &c = GetParam();
    nlohmann::json scenario = one_drive(identity_json(exabyte));
    scenario[key_drives]["d"][key_max_block] = 4096;
    scenario[key_signals] = nlohmann::json::array({storm(c.at, c.n, c.signal)});
    std::string image = image_bytes(10000);
    download_dialogue d;
    d.timeout_ms = 30000;
    outcome o = run_download(scenario, image, d);
    ASSERT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
    ASSERT_EQ(o.missed, "") << o.out.substr(0, 4000);

    // Whole boxes, one after the other, where the storm was, and nothing
    // else changed.
    const std::string line = drive_line(path, exabyte);
    const std::string head =
        start_text(o.image_path, 10000) + list_text({line}) + prompt_text(1) + "\n" + line + confirm_question;
    std::string out = o.out;
    ASSERT_EQ(out.compare(0, head.size() + c.before.size(), head + c.before), 0) << out.substr(0, 4000);
    const size_t boxes = take_boxes(&out, head.size() + c.before.size());
    EXPECT_GE(boxes, 1u);
    EXPECT_EQ(out, head + c.before + c.rest + press_enter + list_text({line}) + prompt_text(1));

    std::vector<event> storms = events_of(o.transcript, "storm_end");
    ASSERT_EQ(storms.size(), 1u) << dump(o.transcript);
    EXPECT_GE(storms[0].value("sent", 0u), boxes) << "each box answers at least one signal";
    // One box at a time: no handler ran inside another's write.
    EXPECT_EQ(storms[0].value("deepest_writes", 0), 1);

    std::vector<std::string> steps;
    for (const std::string &tag : download_steps(o.transcript))
        if (tag.rfind("sleep", 0) != 0 && tag.rfind("storm", 0) != 0)
            steps.push_back(tag);
    EXPECT_EQ(steps, (std::vector<std::string>{"mt", "open", "sg_io 12", "sg_io 05", "sg_io 3b", "sg_io 3b",
                                               "sg_io 3b", "reset", "sg_io 03", "close"}))
        << dump(o.transcript);
    std::vector<event> download = download_events(o.transcript);
    EXPECT_EQ(slept_between(download, "sg_io 3b", "reset"), 45.0);
    EXPECT_EQ(slept_between(download, "reset", "sg_io 03"), 30.0);
    EXPECT_EQ(last_buffer(o.transcript, "d").value("bytes", ""), to_hex(image));
}

INSTANTIATE_TEST_SUITE_P(signal_storm, storm_test, testing::ValuesIn(storm_cases()),
                         [](const testing::TestParamInfo<storm_case> &info) { return info.param.name; });

// At the menu (held in the screen's clear, its first step) the storm meets
// the farewell: written once, status 0.
TEST(signal_storm, at_the_menu_ends_the_program_with_the_farewell_once)
{
    nlohmann::json scenario = one_drive(identity_json(exabyte));
    scenario[key_signals] = nlohmann::json::array({storm("system", 1, "SIGINT")});
    session_ptr s = start_session(image_bytes(100), {}, scenario);
    mc_run *run = s->run.get();
    int status = mc_wait(run);
    ASSERT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);
    EXPECT_EQ(mc_stdout(run), start_text(s->image_path, 100) + farewell);
}

}  // namespace
