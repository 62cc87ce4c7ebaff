// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Where the status line may be drawn, and how wide: only when standard output
// and standard error are the same terminal, and never wider than that
// terminal's width less one column, measured again at each redraw, so the
// "\r" redraws never wrap and never land inside a fixed line.
#include <gtest/gtest.h>

#include <sstream>

#include "session.h"
#include "scenario_keys.h"

namespace {

const std::string path = "/dev/rmt/0ln";
const drive_identity exabyte = {"EXABYTE", "EXB-8505", "0A1B", "S00000000001"};
constexpr int image_size = 10000;

// Everything a one-drive download shows, without any status line.
std::string fixed_text(const std::string &image_path)
{
    const std::string line = drive_line(path, exabyte);
    return start_text(image_path, image_size) + list_text({line}) + prompt_text(1) + "\n" + line +
           confirm_question + eject_chunked + partial_chunk(4096) + partial_chunk(4096) + final_chunk(1808) +
           success_chunked + post_text + press_enter + list_text({line}) + prompt_text(1);
}

// A terminal's output split into its rows: on each row, what stands before
// the first "\r" and after the last is fixed text, and every piece between
// two "\r" is one status write (a draw, with its padding, or an erase).
struct screen {
    std::string fixed;
    std::vector<std::string> status;
};

screen split_screen(const std::string &out)
{
    screen s;
    std::stringstream rows(out);
    std::string row;
    bool first = true;
    while (std::getline(rows, row)) {
        std::vector<std::string> pieces;
        size_t start = 0;
        for (size_t at; (at = row.find('\r', start)) != std::string::npos; start = at + 1)
            pieces.push_back(row.substr(start, at - start));
        pieces.push_back(row.substr(start));
        s.fixed += (first ? "" : "\n") + pieces.front() + (pieces.size() > 1 ? pieces.back() : "");
        for (size_t i = 1; i + 1 < pieces.size(); i++)
            s.status.push_back(pieces[i]);
        first = false;
    }
    if (!out.empty() && out.back() == '\n')
        s.fixed += "\n";
    return s;
}

// A 20-column terminal, narrowed to 12 columns in the middle of the self
// test: every status write fits in 19 columns, and in 11 from the resize on
// (the whole wait after the reset is drawn after it); the fixed lines are
// exactly those of a run without a status line.
TEST(status_width, fits_a_narrow_terminal_and_follows_a_resize)
{
    nlohmann::json scenario = chunked_drive();
    scenario[key_sleep_scale] = 0.02;  // 45 s -> 0.9 s, 30 s -> 0.6 s
    mc_child_setup setup;
    setup.err_on_terminal = true;
    setup.columns = 20;
    session_ptr s = start_session_with(image_bytes(image_size), {}, scenario, setup);
    mc_run *run = s->run.get();
    ASSERT_TRUE(reply(run, prompt_text(1), "0", 10000)) << mc_stdout(run);
    ASSERT_TRUE(reply(run, confirm_question, "y")) << mc_stdout(run);
    ASSERT_TRUE(mc_expect(run, "self test: 5/45 s")) << mc_stdout(run);
    mc_resize(run, 12);
    ASSERT_TRUE(reply(run, press_enter, "", 10000)) << mc_stdout(run);
    ASSERT_TRUE(reply(run, prompt_text(1), "-1", 10000)) << mc_stdout(run);
    int status = mc_wait(run);
    EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);

    const std::string out = mc_stdout(run);
    screen shown = split_screen(out);
    EXPECT_EQ(shown.fixed, fixed_text(s->image_path)) << out;
    bool cut_at_19 = false, cut_at_11 = false;
    for (const std::string &piece : shown.status) {
        EXPECT_LE(piece.size(), 19u) << piece;
        cut_at_19 = cut_at_19 || piece == "sent: 4096 of 10000";
        if (piece.rfind("drive", 0) == 0) {
            EXPECT_LE(piece.size(), 11u) << piece;
            cut_at_11 = cut_at_11 || piece == "drive resta";
        }
    }
    EXPECT_TRUE(cut_at_19) << "no status text was cut to 19 columns:\n" << out;
    EXPECT_TRUE(cut_at_11) << "no status text was cut to 11 columns after the resize:\n" << out;
}

// Where standard output and standard error go when they are not one terminal.
struct apart_case {
    const char *name;
    bool out_piped;              // mcload fw.bin | tee log: stderr the terminal
    bool err_on_other_terminal;  // two windows: the line would land among the fixed lines of neither
};

using status_apart = testing::TestWithParam<apart_case>;

// Not one byte of status is drawn: the fixed lines come alone.
TEST_P(status_apart, draws_no_status_line)
{
    mc_child_setup setup;
    setup.out_piped = GetParam().out_piped;
    setup.err_on_other_terminal = GetParam().err_on_other_terminal;
    session_ptr s = start_session_with(image_bytes(image_size), {}, chunked_drive(), setup);
    mc_run *run = s->run.get();
    ASSERT_TRUE(reply(run, prompt_text(1), "0")) << mc_stdout(run);
    ASSERT_TRUE(reply(run, confirm_question, "y")) << mc_stdout(run);
    ASSERT_TRUE(reply(run, press_enter, "")) << mc_stdout(run);
    ASSERT_TRUE(reply(run, prompt_text(1), "-1")) << mc_stdout(run);
    int status = mc_wait(run);
    EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);
    EXPECT_EQ(mc_stdout(run), fixed_text(s->image_path));
    EXPECT_EQ(mc_stderr(run), "");
}

INSTANTIATE_TEST_SUITE_P(status_width, status_apart,
                         testing::Values(apart_case{"standard_output_a_pipe", true, false},
                                         apart_case{"standard_error_another_terminal", false, true}),
                         [](const testing::TestParamInfo<apart_case> &info) { return info.param.name; });

}  // namespace
