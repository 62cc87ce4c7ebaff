// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Interrupt and quit outside a download: the host's default action until
// the handler is installed, the farewell after; and the Enter pause.
#include "expect.h"
#include "scenario_keys.h"
#include "scenario.h"
#include "session.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>

namespace {

struct early_signal {
    const char *what;
    const char *at;  // the simulator event the signal is raised in
    const char *signal;
    int number;
    bool with_image;
};

// While the image loads, pauses and the drives are probed, nothing of
// mcload's own runs on a signal: the process ends by the host's default.
TEST(interrupt, before_the_handler_ends_the_program_by_the_default_action)
{
    const early_signal cases[] = {
        {"interrupt in the 10-second pause", "sleep", "SIGINT", SIGINT, true},
        {"quit in the 10-second pause", "sleep", "SIGQUIT", SIGQUIT, true},
        {"interrupt during INQUIRY", "inquiry", "SIGINT", SIGINT, false},
        {"quit during REQUEST SENSE", "request_sense", "SIGQUIT", SIGQUIT, true},
        {"interrupt during the drive-type request", "mtiocget", "SIGINT", SIGINT, false},
        {"hang-up during INQUIRY", "inquiry", "SIGHUP", SIGHUP, false},
        {"kill in the 10-second pause", "sleep", "SIGTERM", SIGTERM, true},
    };
    for (const early_signal &c : cases) {
        mc_dir_ptr dir_owner = mc_own_temp_dir();
        const std::string &dir = *dir_owner;
        mc_write_file(dir, "fw.bin", std::string(64, 'f'));
        json scenario = one_drive(standard_drive(), {"0ln"});
        scenario[key_signals] = json::array({{{key_at, c.at}, {key_signal, c.signal}}});
        outcome f = run_to_end(
            dir, c.with_image ? std::vector<std::string>{"fw.bin"} : std::vector<std::string>{}, scenario);
        EXPECT_TRUE(WIFSIGNALED(f.status) && WTERMSIG(f.status) == c.number)
            << c.what << ": status " << f.status;
        EXPECT_EQ(f.out, c.with_image ? start_text("fw.bin", 64) : "") << c.what;
        EXPECT_EQ(events_of(f.transcript, "signal").size(), 1u) << c.what;
    }
}

std::vector<std::string> eleven_nodes()
{
    std::vector<std::string> nodes;
    for (int i = 0; i < 11; ++i)
        nodes.push_back(std::to_string(i) + "ln");
    return nodes;
}

TEST(interrupt, at_the_list_pause_says_farewell)
{
    for (const char *key : {"\x03", "\x1c"}) {
        mc_run_ptr run_owner = mc_start({}, one_drive(standard_drive(), eleven_nodes()).dump());
        mc_run *run = run_owner.get();
        ASSERT_TRUE(mc_expect(run, press_enter)) << mc_stdout(run);
        mc_send_raw(run, key);
        int status = mc_wait(run);
        EXPECT_TRUE(mc_exited_with(status, 0)) << int(key[0]) << ": " << status;
        std::string expected = list_header;
        for (int i = 0; i < 10; ++i)
            expected += standard_line(i, std::to_string(i) + "ln");
        EXPECT_EQ(mc_stdout(run), expected + press_enter + farewell) << int(key[0]);
    }
}

// mcload fw.bin (ten bytes) on one drive at 0ln, in a dir of its own. The
// run is declared after its dir, so it ends before the dir goes.
struct menu_run {
    mc_dir_ptr dir;
    mc_run_ptr run;
};

menu_run start_with_image()
{
    menu_run m;
    m.dir = mc_own_temp_dir();
    mc_write_file(*m.dir, "fw.bin", "0123456789");
    m.run = mc_start_in(*m.dir, {"fw.bin"}, one_drive(standard_drive(), {"0ln"}).dump());
    return m;
}

TEST(interrupt, at_the_menu_prompt_says_farewell)
{
    for (const char *key : {"\x03", "\x1c"}) {
        menu_run m = start_with_image();
        mc_run *run = m.run.get();
        ASSERT_TRUE(mc_expect(run, prompt_text(1))) << mc_stdout(run);
        mc_send_raw(run, key);
        int status = mc_wait(run);
        EXPECT_TRUE(mc_exited_with(status, 0)) << int(key[0]) << ": " << status;
        EXPECT_EQ(mc_stdout(run), start_text("fw.bin", 10) + list_header + standard_line(0, "0ln") +
                                      prompt_text(1) + farewell)
            << int(key[0]);
        EXPECT_EQ(mc_stderr(run), "");
    }
}

// A hang-up or a kill at the menu ends the program as the interrupt key does;
// so does the terminal going away, where the farewell has nowhere to go.
TEST(interrupt, hang_up_or_kill_at_the_menu_prompt_says_farewell)
{
    for (int sig : {SIGHUP, SIGTERM, 0}) {
        menu_run m = start_with_image();
        mc_run *run = m.run.get();
        ASSERT_TRUE(mc_expect(run, prompt_text(1))) << mc_stdout(run);
        if (sig != 0)
            mc_kill(run, sig);
        else
            mc_hang_up(run);
        int status = mc_wait(run);
        EXPECT_TRUE(mc_exited_with(status, 0)) << sig << ": " << status;
        if (sig != 0) {
            EXPECT_EQ(mc_stdout(run), start_text("fw.bin", 10) + list_header + standard_line(0, "0ln") +
                                          prompt_text(1) + farewell)
                << sig;
        }
        EXPECT_EQ(mc_stderr(run), "") << sig;
    }
}

// A write into a pipe nobody reads fails instead of ending the program, from
// the very start: here the signal itself comes while the drives are probed.
TEST(interrupt, a_broken_pipe_never_ends_the_program)
{
    json scenario = one_drive(standard_drive(), {"0ln"});
    scenario[key_signals] = json::array({{{key_at, "inquiry"}, {key_signal, "SIGPIPE"}}});
    outcome f = run_to_end("", {}, scenario);
    EXPECT_TRUE(mc_exited_with(f.status, 0)) << f.status;
    EXPECT_EQ(f.out, list_header + standard_line(0, "0ln"));
    EXPECT_EQ(events_of(f.transcript, "signal").size(), 1u);
}

// What is left of a line the menu took a number from does not answer the
// Enter pause: the pause waits for a line of its own. The line sent to the
// pause is one the menu would refuse: had the pause ended on its own, the
// menu would read it and say so a second time.
TEST(console, a_pause_waits_for_a_new_line)
{
    menu_run m = start_with_image();
    mc_run *run = m.run.get();
    ASSERT_TRUE(mc_expect(run, prompt_text(1))) << mc_stdout(run);
    mc_send(run, "7 and the rest of the line");
    ASSERT_TRUE(mc_expect(run, invalid_selection + press_enter)) << mc_stdout(run);
    mc_send(run, "5");
    ASSERT_TRUE(mc_expect(run, prompt_text(1))) << mc_stdout(run);
    mc_send(run, "-1");
    mc_send(run, "-1");
    int status = mc_wait(run);
    EXPECT_TRUE(mc_exited_with(status, 0)) << status;
    std::string menu = list_header + standard_line(0, "0ln") + prompt_text(1);
    EXPECT_EQ(mc_stdout(run), start_text("fw.bin", 10) + menu + invalid_selection + press_enter + menu)
        << "the pause ended on its own";
}

// End of input at the menu ends it as -1 does, also after a number was read.
TEST(console, end_of_input_at_the_menu_ends_the_program)
{
    mc_dir_ptr dir_owner = mc_own_temp_dir();
    const std::string &dir = *dir_owner;
    mc_write_file(dir, "fw.bin", "0123456789");
    for (bool number_first : {false, true}) {
        mc_run_ptr run_owner = mc_start_in(dir, {"fw.bin"}, one_drive(standard_drive(), {"0ln"}).dump());
        mc_run *run = run_owner.get();
        ASSERT_TRUE(mc_expect(run, prompt_text(1))) << mc_stdout(run);
        if (number_first) {
            mc_send(run, "3");
            ASSERT_TRUE(mc_expect(run, press_enter)) << mc_stdout(run);
            mc_send(run, "");
            ASSERT_TRUE(mc_expect(run, prompt_text(1))) << mc_stdout(run);
        }
        mc_send_eof(run);
        int status = mc_wait(run, 5000);
        EXPECT_TRUE(mc_exited_with(status, 0)) << number_first << ": " << status;
        EXPECT_FALSE(mc_expect(run, prompt_text(1), 0)) << number_first << ": the menu went round again";
    }
}

}  // namespace
