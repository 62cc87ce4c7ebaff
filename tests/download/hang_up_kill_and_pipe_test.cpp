// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// What the system around mcload does to a download besides the keyboard: the terminal or
// the connection closed (SIGHUP), a kill (SIGTERM), output into a pipe whose
// reader has gone (SIGPIPE). None of them may end the process between the
// WRITE BUFFER and the reset; after a hang-up the program ends by itself.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "session.h"
#include "scenario_keys.h"

namespace {

const std::string path = "/dev/rmt/0ln";
const drive_identity exabyte = {"EXABYTE", "EXB-8505", "0A1B", "S00000000001"};

// Everything a download of 10000 bytes in 4096-byte chunks sends, without the waits.
const std::vector<std::string> whole_download = {"mt",       "open",     "sg_io 12", "sg_io 05", "sg_io 3b",
                                                 "sg_io 3b", "sg_io 3b", "reset",    "sg_io 03", "close"};

std::vector<std::string> without_sleeps(const std::vector<std::string> &steps)
{
    std::vector<std::string> out;
    for (const std::string &tag : steps)
        if (tag.rfind("sleep", 0) != 0)
            out.push_back(tag);
    return out;
}

// The download ran whole: every chunk, both waits their full length, the
// reset, the closing REQUEST SENSE and the close; the drive holds the image.
void expect_whole_download(const std::vector<event> &transcript, const std::string &image)
{
    EXPECT_EQ(without_sleeps(download_steps(transcript)), whole_download) << dump(transcript);
    std::vector<event> download = download_events(transcript);
    EXPECT_GE(slept_between(download, "sg_io 3b", "reset"), 45.0) << dump(transcript);
    EXPECT_GE(slept_between(download, "reset", "sg_io 03"), 30.0) << dump(transcript);
    EXPECT_EQ(last_buffer(transcript, "d").value("bytes", ""), to_hex(image));
}

const std::string sent = eject_chunked + partial_chunk(4096) + partial_chunk(4096) + final_chunk(1808);

std::string before_download(const session &s)
{
    return start_text(s.image_path, 10000) + list_text({drive_line(path, exabyte)}) + prompt_text(1) + "\n" +
           drive_line(path, exabyte) + confirm_question;
}

// SIGHUP at a chosen point of the download, on a terminal that stays: the box,
// the download to its end, and then every read sees end of input, so the
// program ends by itself after the rebuilt list.
TEST(hang_up, during_a_download_lets_it_finish_then_the_program_ends)
{
    struct hang_up_case {
        const char *name;
        nlohmann::json signal;
        std::string before, rest;
    };
    const hang_up_case cases[] = {
        {"between two chunks",
         {{key_at, "writebuf"}, {key_n, 2}},
         eject_chunked + partial_chunk(4096) + partial_chunk(4096),
         final_chunk(1808) + success_chunked + post_text},
        {"in the self test wait",
         {{key_at, "sleep"}, {key_n, 2}, {key_after, 10}},
         sent + success_chunked,
         post_text},
        {"at the reset",
         {{key_at, "reset"}, {key_n, 1}},
         sent + success_chunked + reset_line,
         device_reset_done + waiting_line},
    };
    for (const hang_up_case &c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json scenario = chunked_drive();
        nlohmann::json signal = c.signal;
        signal["signal"] = "SIGHUP";
        scenario[key_signals] = nlohmann::json::array({signal});
        std::string image = image_bytes(10000);
        session_ptr s = start_session(image, {}, scenario);
        ASSERT_TRUE(reply(s->run.get(), prompt_text(1), "0")) << mc_stdout(s->run.get());
        ASSERT_TRUE(reply(s->run.get(), confirm_question, "y")) << mc_stdout(s->run.get());
        // Nothing more is typed: the pause and the menu see end of input.
        int status = mc_wait(s->run.get());
        EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);
        EXPECT_EQ(mc_stdout(s->run.get()), before_download(*s) + c.before + warning_box + c.rest +
                                               press_enter + list_text({drive_line(path, exabyte)}) +
                                               prompt_text(1));
        std::vector<event> t = mc_transcript(s->run.get());
        expect_whole_download(t, image);
        EXPECT_EQ(events_of(t, "signal").size(), 1u);
    }
}

// The terminal really goes away (the test closes its side of the pty) while
// the drive does its self test; the waits take real time here, scaled down,
// so that the hang-up lands inside the download.
TEST(hang_up, closing_the_terminal_during_a_download_lets_it_finish)
{
    nlohmann::json scenario = chunked_drive();
    scenario[key_sleep_scale] = 0.04;  // 45 s -> 1.8 s, 30 s -> 1.2 s
    std::string image = image_bytes(10000);
    session_ptr s = start_session(image, {}, scenario);
    ASSERT_TRUE(reply(s->run.get(), prompt_text(1), "0")) << mc_stdout(s->run.get());
    ASSERT_TRUE(reply(s->run.get(), confirm_question, "y")) << mc_stdout(s->run.get());
    ASSERT_TRUE(mc_expect(s->run.get(), success_chunked)) << mc_stdout(s->run.get());
    // The line comes just before the wait begins: let the wait get under way.
    usleep(300 * 1000);
    mc_hang_up(s->run.get());
    int status = mc_wait(s->run.get(), 20000);
    EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status) << "\n" << mc_stderr(s->run.get());
    std::vector<event> t = mc_transcript(s->run.get());
    expect_whole_download(t, image);
    // The hang-up came inside the download: one of its waits was cut short.
    bool cut_short = false;
    for (const event &e : events_of(download_events(t), "sleep"))
        cut_short = cut_short || e.value("interrupted", false);
    EXPECT_TRUE(cut_short) << dump(t);
    // After it the list was rebuilt once, and the program ended at the menu
    // (the probe, the download's two checks, the rebuild).
    EXPECT_EQ(commands(t, op_inquiry).size(), 4u) << dump(t);
}

// A kill or a broken pipe raised during the download: a kill shows the box
// like the interrupt key, a broken pipe is ignored; the menu goes on.
TEST(signals, a_kill_or_a_broken_pipe_during_a_download_lets_it_finish)
{
    struct signal_case {
        const char *signal;
        nlohmann::json at;
        std::string before, boxes, rest;
    };
    const signal_case cases[] = {
        {"SIGTERM",
         {{key_at, "writebuf"}, {key_n, 2}},
         eject_chunked + partial_chunk(4096) + partial_chunk(4096),
         warning_box,
         final_chunk(1808) + success_chunked + post_text},
        {"SIGTERM",
         {{key_at, "sleep"}, {key_n, 3}, {key_after, 20}},
         sent + success_chunked + post_text,
         warning_box,
         ""},
        {"SIGPIPE",
         {{key_at, "writebuf"}, {key_n, 2}},
         eject_chunked + partial_chunk(4096) + partial_chunk(4096),
         "",
         final_chunk(1808) + success_chunked + post_text},
        {"SIGPIPE", {{key_at, "sleep"}, {key_n, 2}, {key_after, 3}}, sent + success_chunked, "", post_text},
    };
    for (const signal_case &c : cases) {
        SCOPED_TRACE(std::string(c.signal) + " " + c.at.dump());
        nlohmann::json scenario = chunked_drive();
        nlohmann::json signal = c.at;
        signal["signal"] = c.signal;
        scenario[key_signals] = nlohmann::json::array({signal});
        std::string image = image_bytes(10000);
        outcome o = run_download(scenario, image, download_dialogue{});
        ASSERT_EQ(o.missed, "") << describe(o);
        EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
        EXPECT_EQ(o.out, start_text(o.image_path, 10000) + list_text({drive_line(path, exabyte)}) +
                             prompt_text(1) + "\n" + drive_line(path, exabyte) + confirm_question + c.before +
                             c.boxes + c.rest + press_enter + list_text({drive_line(path, exabyte)}) +
                             prompt_text(1));
        expect_whole_download(o.transcript, image);
    }
}

// Output piped into a reader that has gone (tee or less ended by the
// interrupt key): every line of the download fails to be written, and the
// download still runs to its end.
TEST(broken_pipe, output_into_a_closed_pipe_during_a_download)
{
    mc_dir_ptr dir_owner = mc_own_temp_dir();
    const std::string &dir = *dir_owner;
    std::string image = image_bytes(10000);
    std::string image_path = mc_write_file(dir, "firmware.bin", image);
    mc_run_ptr run_owner = mc_start_piped(dir, {image_path}, chunked_drive().dump());
    mc_run *run = run_owner.get();
    ASSERT_TRUE(reply(run, prompt_text(1), "0")) << mc_stdout(run);
    ASSERT_TRUE(mc_expect(run, confirm_question)) << mc_stdout(run);
    mc_close_output(run);
    mc_send(run, "y");
    mc_close_input(run);
    int status = mc_wait(run);
    EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status) << "\n" << mc_stderr(run);
    std::vector<event> t = mc_transcript(run);
    expect_whole_download(t, image);
}

// The system time set during the waits (by an operator, or NTP) neither
// shortens nor stretches them: they run on the monotonic clock.
TEST(wall_clock, set_during_the_waits_changes_neither)
{
    for (double step : {3600.0, -3600.0}) {
        SCOPED_TRACE(step);
        nlohmann::json scenario = chunked_drive();
        scenario[key_clock_steps] =
            nlohmann::json::array({{{key_n, 2}, {key_after, 10}, {key_seconds, step}},
                                   {{key_n, 3}, {key_after, 10}, {key_seconds, step}}});
        std::string image = image_bytes(10000);
        outcome o = run_download(scenario, image, download_dialogue{});
        ASSERT_EQ(o.missed, "") << describe(o);
        EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
        std::vector<event> download = download_events(o.transcript);
        EXPECT_EQ(events_of(download, "clock_step").size(), 2u) << dump(o.transcript);
        EXPECT_EQ(slept_between(download, "sg_io 3b", "reset"), 45.0) << dump(o.transcript);
        EXPECT_EQ(slept_between(download, "reset", "sg_io 03"), 30.0) << dump(o.transcript);
    }
}

}  // namespace
