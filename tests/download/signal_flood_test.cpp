// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// A flood of signals during a download, also inside the handler's own
// writes: a signal that lands inside the handler waits until its box is
// written and then shows a box of its own, so the flood becomes a run of
// whole boxes, and the stack stays small however many come. Thousands of
// signals are raised from inside the writes of the handler, with a stack
// limit of 256 KiB in the child: a handler that nested once per signal would
// run out of stack between the WRITE BUFFER and the reset.
#include <gtest/gtest.h>

#include <csignal>

#include "session.h"
#include "scenario_keys.h"

namespace {

const std::string path = "/dev/rmt/0ln";
const drive_identity exabyte = {"EXABYTE", "EXB-8505", "0A1B", "S00000000001"};
constexpr int flood = 5000;
constexpr long small_stack = 256 * 1024;

struct flood_case {
    const char *name;
    nlohmann::json first;      // the signal that reaches the handler idle
    const char *flood_signal;  // raised at each of the handler's writes from then on
    std::string before, rest;  // the download's lines before and after the box
    bool hang_up;              // the terminal treated as gone: nothing more is read
};

void PrintTo(const flood_case &c, std::ostream *os) { *os << c.name; }

std::vector<flood_case> flood_cases()
{
    const std::string chunks = eject_chunked + partial_chunk(4096) + partial_chunk(4096) + final_chunk(1808);
    return {
        {"interrupts_in_the_self_test",
         {{key_at, "sleep"}, {key_n, 2}, {key_after, 10}, {key_signal, "SIGINT"}},
         "SIGINT",
         chunks + success_chunked,
         post_text,
         false},
        {"kills_between_two_chunks",
         {{key_at, "writebuf"}, {key_n, 2}, {key_signal, "SIGQUIT"}},
         "SIGTERM",
         eject_chunked + partial_chunk(4096) + partial_chunk(4096),
         final_chunk(1808) + success_chunked + post_text,
         false},
        {"quits_in_the_ready_wait",
         {{key_at, "sleep"}, {key_n, 3}, {key_after, 20}, {key_signal, "SIGTERM"}},
         "SIGQUIT",
         chunks + success_chunked + post_text,
         "",
         false},
        // Hang-ups that land inside the handler still drop the terminal's
        // input: the program ends by itself at the rebuilt list.
        {"hang_ups_at_the_reset",
         {{key_at, "reset"}, {key_n, 1}, {key_signal, "SIGINT"}},
         "SIGHUP",
         chunks + success_chunked + reset_line,
         device_reset_done + waiting_line,
         true},
    };
}

using flood_test = testing::TestWithParam<flood_case>;

TEST_P(flood_test, shows_one_box_after_another_and_the_download_completes)
{
    const flood_case &c = GetParam();
    nlohmann::json scenario = one_drive(identity_json(exabyte));
    scenario[key_drives]["d"][key_max_block] = 4096;
    scenario[key_signals] = nlohmann::json::array(
        {c.first, {{key_at, "write"}, {key_n, 1}, {key_count, flood}, {key_signal, c.flood_signal}}});
    std::string image = image_bytes(10000);
    mc_child_setup setup;
    setup.stack_bytes = small_stack;
    session_ptr s = start_session_with(image, {}, scenario, setup);
    mc_run *run = s->run.get();
    ASSERT_TRUE(reply(run, prompt_text(1), "0")) << mc_stdout(run);
    ASSERT_TRUE(reply(run, confirm_question, "y")) << mc_stdout(run);
    if (!c.hang_up) {
        ASSERT_TRUE(reply(run, press_enter, "")) << mc_stdout(run);
        ASSERT_TRUE(reply(run, prompt_text(1), "-1")) << mc_stdout(run);
    }
    int status = mc_wait(run);
    ASSERT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status) << "\n" << mc_stdout(run);

    const std::string line = drive_line(path, exabyte);
    // The first signal's box, then one for each signal raised inside the
    // write of the box before it.
    std::string boxes;
    for (int i = 0; i <= flood; i++)
        boxes += warning_box;
    EXPECT_TRUE(mc_stdout(run) == start_text(s->image_path, 10000) + list_text({line}) + prompt_text(1) +
                                      "\n" + line + confirm_question + c.before + boxes + c.rest +
                                      press_enter + list_text({line}) + prompt_text(1))
        << mc_stdout(run).substr(0, 3000);
    std::vector<event> t = mc_transcript(run);
    std::vector<event> signals = events_of(t, "signal");
    ASSERT_EQ(signals.size(), 1u + flood);
    EXPECT_EQ(signals[flood].value("at", ""), "write");
    EXPECT_EQ(signals[flood].value("signal", ""), c.flood_signal);

    std::vector<std::string> steps;
    for (const std::string &tag : download_steps(t))
        if (tag.rfind("sleep", 0) != 0)
            steps.push_back(tag);
    EXPECT_EQ(steps, (std::vector<std::string>{"mt", "open", "sg_io 12", "sg_io 05", "sg_io 3b", "sg_io 3b",
                                               "sg_io 3b", "reset", "sg_io 03", "close"}))
        << dump(t);
    std::vector<event> download = download_events(t);
    EXPECT_EQ(slept_between(download, "sg_io 3b", "reset"), 45.0) << dump(t);
    EXPECT_EQ(slept_between(download, "reset", "sg_io 03"), 30.0) << dump(t);
    EXPECT_EQ(last_buffer(t, "d").value("bytes", ""), to_hex(image));
}

INSTANTIATE_TEST_SUITE_P(signal_flood, flood_test, testing::ValuesIn(flood_cases()),
                         [](const testing::TestParamInfo<flood_case> &info) { return info.param.name; });

// At the menu the flood meets the farewell: the first interrupt ends the
// program with the farewell written once, whatever lands inside its write.
TEST(signal_flood, at_the_menu_ends_the_program_once)
{
    nlohmann::json scenario = one_drive(identity_json(exabyte));
    scenario[key_signals] =
        nlohmann::json::array({{{key_at, "write"}, {key_n, 1}, {key_count, flood}, {key_signal, "SIGINT"}}});
    mc_child_setup setup;
    setup.stack_bytes = small_stack;
    session_ptr s = start_session_with(image_bytes(100), {}, scenario, setup);
    mc_run *run = s->run.get();
    ASSERT_TRUE(mc_expect(run, prompt_text(1))) << mc_stdout(run);
    mc_send_raw(run, "\x03");
    int status = mc_wait(run);
    ASSERT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);
    const std::string line = drive_line(path, exabyte);
    EXPECT_EQ(mc_stdout(run), start_text(s->image_path, 100) + list_text({line}) + prompt_text(1) + farewell);
    EXPECT_EQ(events_of(mc_transcript(run), "signal").size(), 1u);
}

}  // namespace
