// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The device menu: the range it offers, what it does with numbers outside it,
// with lines that hold no number, with the answers to its two questions, and
// when the rebuilt list comes back empty.
#include <cerrno>

#include <gtest/gtest.h>

#include "session.h"
#include "scenario_keys.h"

namespace {

// The identity decides which dialogue a drive gets below: exabyte goes straight to the
// confirmation and is sent the image in chunks, while sony is first asked about the default mode
// and then takes it as a single command.
const drive_identity exabyte = {"EXABYTE", "EXB-8505", "0A1B", "S00000000001"};
const drive_identity hp = {"HP", "C1537A", "L708", "HP0000000002"};
const drive_identity sony = {"SONY", "SDT-9000", "0100", "SO0000000006"};  // no known family

// Three drives at 0ln, 1ln, 2ln: EXABYTE, HP and one of no known family.
nlohmann::json three_drives()
{
    nlohmann::json entries = nlohmann::json::array();
    // Starts as a JSON null and becomes an object at the first drives[id]. The id "d0" to "d2"
    // ties an entry in the list to its drive's description.
    nlohmann::json drives;
    const drive_identity *all[] = {&exabyte, &hp, &sony};
    for (int i = 0; i < 3; i++) {
        std::string id = "d" + std::to_string(i);
        entries.push_back({{key_name, std::to_string(i) + "ln"}, {key_drive, id}});
        drives[id] = identity_json(*all[i]);
        // The revision a drive reports once a download has gone through. In the tests that decline
        // or refuse, the list therefore has to keep showing the old one.
        drives[id][key_new_revision] = "NEW1";
    }
    // Each inner pair starts with a string, so nlohmann::json builds an object with two members
    // here, not an array of arrays.
    return {{key_entries, entries}, {key_drives, drives}};
}

// Appended, not "..." + std::string: GCC 12 sees a false overlap in that (-Wrestrict).
std::string node(int i) { return std::string("/dev/rmt/").append(std::to_string(i)).append("ln"); }

std::string three_list()
{
    // The order is the menu numbering: the drive at position i is the one that answer i chooses,
    // so it has to match the order in three_drives().
    return list_text({drive_line(node(0), exabyte), drive_line(node(1), hp), drive_line(node(2), sony)});
}

// Each wrong number costs one extra round: refusal, Enter, fresh list. -5 is among them because -1
// is the only negative number that quits.
TEST(menu, offers_the_range_and_refuses_numbers_outside_it)
{
    std::string image = image_bytes(100);
    session_ptr s = start_session(image, {}, three_drives());
    // A plain pointer into the session: s keeps ownership and has to outlive every use of run,
    // including the output checks after the program has ended.
    mc_run *run = s->run.get();
    // 3 is the number of drives, one past the last.
    for (const char *wrong : {"3", "-5", "7"}) {
        // ASSERT rather than EXPECT, since the later steps make sense only if this prompt came. A
        // failure leaves the test and prints the output so far.
        ASSERT_TRUE(reply(run, prompt_text(3), wrong)) << mc_stdout(run);
        ASSERT_TRUE(reply(run, press_enter, "")) << mc_stdout(run);
    }
    ASSERT_TRUE(reply(run, prompt_text(3), "-1")) << mc_stdout(run);
    int status = mc_wait(run);
    EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);
    std::string pass = three_list() + prompt_text(3);
    // A refused number is followed by the message alone. An accepted one would give a newline and
    // the drive's line instead.
    std::string refused = invalid_selection + press_enter;
    // The whole output is compared, so an extra or missing line anywhere fails: three refusals
    // give four passes, the last one answered with -1.
    EXPECT_EQ(mc_stdout(run),
              start_text(s->image_path, 100) + pass + refused + pass + refused + pass + refused + pass);
    EXPECT_EQ(mc_stderr(run), "");
    std::vector<event> transcript = mc_transcript(run);
    // None of the refused numbers may have reached a drive.
    EXPECT_TRUE(download_steps(transcript).empty()) << dump(transcript);
    // The screen is cleared before each of the four lists.
    int clears = 0;
    for (const event &e : events_of(transcript, "system"))
        clears += tag_of(e) == "clear";
    EXPECT_EQ(clears, 4);
}

// Numbers past the range of a 32-bit integer are no drive numbers either:
// 2^32 must not wrap round to drive 0, nor 2^32 - 1 to -1 (quit).
TEST(menu, refuses_numbers_beyond_the_integer_range)
{
    std::string image = image_bytes(100);
    session_ptr s = start_session(image, {}, three_drives());
    mc_run *run = s->run.get();
    // Cut to 32 bits, the first three would become 0, -1 and 1: a confirmation for drive 0, a
    // silent exit, a confirmation for drive 1. None of these shows the refusal's Enter prompt, so
    // the replies below would fail. The fourth does not fit 64 bits either.
    for (const char *wrong : {"4294967296", "4294967295", "-4294967295", "99999999999999999999"}) {
        ASSERT_TRUE(reply(run, prompt_text(3), wrong)) << mc_stdout(run);
        ASSERT_TRUE(reply(run, press_enter, "")) << "after " << wrong << ":\n" << mc_stdout(run);
    }
    ASSERT_TRUE(reply(run, prompt_text(3), "-1")) << mc_stdout(run);
    int status = mc_wait(run);
    EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);
    std::string pass = three_list() + prompt_text(3);
    std::string refused = invalid_selection + press_enter;
    // Four refusals between five lists.
    EXPECT_EQ(mc_stdout(run), start_text(s->image_path, 100) + pass + refused + pass + refused + pass +
                                  refused + pass + refused + pass);
}

TEST(menu, takes_the_first_of_two_numbers_and_drops_the_second)
{
    std::string image = image_bytes(100);
    session_ptr s = start_session(image, {}, three_drives());
    mc_run *run = s->run.get();
    // Were the rest of the line read as the answer, its y would start a download.
    ASSERT_TRUE(reply(run, prompt_text(3), "1 y")) << mc_stdout(run);
    // The n has to be asked for afresh, which shows that the leftover " y" of the line before was
    // thrown away.
    ASSERT_TRUE(reply(run, confirm_question, "n")) << mc_stdout(run);
    ASSERT_TRUE(reply(run, press_enter, "")) << mc_stdout(run);
    ASSERT_TRUE(reply(run, prompt_text(3), "-1")) << mc_stdout(run);
    int status = mc_wait(run);
    EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);
    // Drive 1 is the HP, so its line after the prompt proves that the 1 was taken as the choice.
    EXPECT_EQ(mc_stdout(run), start_text(s->image_path, 100) + three_list() + prompt_text(3) + "\n" +
                                  drive_line(node(1), hp) + confirm_question + press_enter + three_list() +
                                  prompt_text(3));
    EXPECT_TRUE(download_steps(mc_transcript(run)).empty());
}

struct answer_case {
    // Also becomes the last part of the test's name, so it has to be unique and made of letters,
    // digits and underscores only.
    const char *name;
    bool unknown;        // the drive has no family: the default-mode question comes first
    std::string first;   // the answer to the first question asked
    std::string second;  // the answer to the confirmation, when the first was a yes to the default mode
    // Decides whether a confirmation follows the default-mode question. It is looked at only when
    // unknown is true.
    bool first_is_yes;
    // True exactly when the last question asked was answered with a yes.
    bool downloads;
};

// Test names and messages show the case by its name.
void PrintTo(const answer_case &c, std::ostream *os) { *os << c.name; }

// The pairs differ in one respect at a time: y and Y show that case does not matter, yes that the
// rest of the line does not, and " y" that a leading blank is not skipped and makes the answer a
// no.
const answer_case answer_cases[] = {
    {"default_y_then_n", true, "y", "n", true, false},
    {"default_Y_then_n", true, "Y", "n", true, false},
    {"default_yes_then_Y", true, "yes", "Y", true, true},
    {"default_blank_y", true, " y", "", false, false},
    {"default_enter", true, "", "", false, false},
    {"default_n", true, "n", "", false, false},
    {"confirm_y", false, "y", "", true, true},
    {"confirm_Y", false, "Y", "", true, true},
    {"confirm_yes", false, "yes", "", true, true},
    {"confirm_blank_y", false, " y", "", false, false},
    {"confirm_enter", false, "", "", false, false},
    {"confirm_n", false, "n", "", false, false},
};

using answer_test = testing::TestWithParam<answer_case>;

// One drive, one choice, then one or two questions. Whatever the answers, the menu comes back
// after Enter and is left with -1.
TEST_P(answer_test, only_a_line_starting_with_y_is_yes)
{
    const answer_case &c = GetParam();
    const drive_identity &drive = c.unknown ? sony : exabyte;
    nlohmann::json fields = identity_json(drive);
    fields[key_new_revision] = "NEW1";
    std::string image = image_bytes(100);
    session_ptr s = start_session(image, {}, one_drive(fields));
    mc_run *run = s->run.get();
    const std::string &first_question = c.unknown ? default_mode_question : confirm_question;
    ASSERT_TRUE(reply(run, prompt_text(1), "0")) << mc_stdout(run);
    ASSERT_TRUE(reply(run, first_question, c.first)) << mc_stdout(run);
    if (c.unknown && c.first_is_yes) {
        ASSERT_TRUE(reply(run, confirm_question, c.second)) << mc_stdout(run);
    }
    ASSERT_TRUE(reply(run, press_enter, "")) << mc_stdout(run);
    ASSERT_TRUE(reply(run, prompt_text(1), "-1")) << mc_stdout(run);
    int status = mc_wait(run);
    EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);

    const std::string path = "/dev/rmt/0ln";
    std::string questions = first_question + (c.unknown && c.first_is_yes ? confirm_question : "");
    std::string download;
    // A copy, so that the first list is expected with the old revision and the second with the new
    // one, but only after a download.
    drive_identity after = drive;
    if (c.downloads) {
        download = c.unknown ? eject_single + final_chunk(100) + success_single + post_text
                             : eject_chunked + final_chunk(100) + success_chunked + post_text;
        after.revision = "NEW1";
    }
    EXPECT_EQ(mc_stdout(run), start_text(s->image_path, 100) + list_text({drive_line(path, drive)}) +
                                  prompt_text(1) + "\n" + drive_line(path, drive) + questions + download +
                                  press_enter + list_text({drive_line(path, after)}) + prompt_text(1));
    std::vector<event> transcript = mc_transcript(run);
    // The 100 bytes fit into one chunk, so the chunked procedure too sends a single WRITE BUFFER.
    // A declined download sends none.
    EXPECT_EQ(commands(transcript, op_write_buffer).size(), c.downloads ? 1u : 0u) << dump(transcript);
}

INSTANTIATE_TEST_SUITE_P(menu, answer_test, testing::ValuesIn(answer_cases),
                         [](const testing::TestParamInfo<answer_case> &info) { return info.param.name; });

// With no earlier number to fall back on, "abc" ends the program like -1: status 0, no refusal and
// no second list.
TEST(menu, a_line_without_a_number_at_the_first_prompt_ends_the_program)
{
    session_ptr s = start_session(image_bytes(100), {}, three_drives());
    ASSERT_TRUE(reply(s->run.get(), prompt_text(3), "abc")) << mc_stdout(s->run.get());
    int status = mc_wait(s->run.get());
    EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);
    EXPECT_EQ(mc_stdout(s->run.get()), start_text(s->image_path, 100) + three_list() + prompt_text(3));
}

TEST(menu, end_of_input_at_the_first_prompt_ends_the_program)
{
    session_ptr s = start_session(image_bytes(100), {}, three_drives());
    // Waits for the prompt first, so that the end of input meets the program while it is reading
    // the choice.
    ASSERT_TRUE(mc_expect(s->run.get(), prompt_text(3))) << mc_stdout(s->run.get());
    mc_send_eof(s->run.get());
    int status = mc_wait(s->run.get());
    EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);
    EXPECT_EQ(mc_stdout(s->run.get()), start_text(s->image_path, 100) + three_list() + prompt_text(3));
}

TEST(menu, a_line_without_a_number_later_chooses_the_last_drive_again)
{
    session_ptr s = start_session(image_bytes(100), {}, three_drives());
    mc_run *run = s->run.get();
    // "abc" in the second round has to lead to the same question as "2" did in the first. The n
    // keeps both rounds free of a download, so the list stays the same.
    for (const char *choice : {"2", "abc"}) {
        ASSERT_TRUE(reply(run, prompt_text(3), choice)) << mc_stdout(run);
        ASSERT_TRUE(reply(run, default_mode_question, "n")) << mc_stdout(run);
        ASSERT_TRUE(reply(run, press_enter, "")) << mc_stdout(run);
    }
    ASSERT_TRUE(reply(run, prompt_text(3), "-1")) << mc_stdout(run);
    int status = mc_wait(run);
    EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);
    std::string pass = three_list() + prompt_text(3) + "\n" + drive_line(node(2), sony) +
                       default_mode_question + press_enter;
    EXPECT_EQ(mc_stdout(run), start_text(s->image_path, 100) + pass + pass + three_list() + prompt_text(3));
}

TEST(menu, a_rebuild_that_loses_the_only_drive_ends_with_the_empty_list)
{
    nlohmann::json drive = identity_json(exabyte);
    drive[key_missing_after_reset] = ENXIO;
    download_dialogue d;
    d.drives_after = 0;
    outcome o = run_download(one_drive(drive), image_bytes(100), d);
    ASSERT_EQ(o.missed, "") << describe(o);
    EXPECT_TRUE(mc_exited_with(o.status, 0)) << mc_status_text(o.status);
    const std::string line = drive_line("/dev/rmt/0ln", exabyte);
    EXPECT_EQ(o.out, start_text(o.image_path, 100) + list_text({line}) + prompt_text(1) + "\n" + line +
                         confirm_question + eject_chunked + final_chunk(100) + success_chunked + post_text +
                         press_enter + empty_list_text);
    // The rebuild is quiet: the node that no longer opens is not reported.
    EXPECT_EQ(o.err, "");
    // The drive went with its reset: the REQUEST SENSE after it (and its one
    // retry) goes to the generic node kept open since the download's first
    // request and fails there; nothing looks the node up again.
    EXPECT_EQ(download_steps(o.transcript),
              (std::vector<std::string>{"mt", "open", "sg_io 12", "sg_io 05", "sg_io 3b", "sleep 45", "reset",
                                        "sleep 30", "sg_io 03", "sg_io 03", "close"}));
    const std::vector<event> steps = download_events(o.transcript, 0);
    int generic_opens = 0;
    for (const event &e : steps)
        generic_opens += tag_of(e) == "open sg";
    EXPECT_EQ(generic_opens, 1);
    const std::vector<event> senses = commands(steps, op_request_sense);
    ASSERT_EQ(senses.size(), 2u);
    for (const event &e : senses) {
        EXPECT_EQ(e.value("node", ""), "sg0");
        EXPECT_EQ(e.value("errno", 0), ENODEV);
    }
}

TEST(menu, the_interrupt_key_at_the_prompt_says_farewell)
{
    session_ptr s = start_session(image_bytes(100), {}, three_drives());
    ASSERT_TRUE(mc_expect(s->run.get(), prompt_text(3))) << mc_stdout(s->run.get());
    // The byte Ctrl-C produces, sent without a line end, so it acts as the key and not as an
    // answer to the prompt.
    mc_send_raw(s->run.get(), "\x03");
    int status = mc_wait(s->run.get());
    EXPECT_TRUE(mc_exited_with(status, 0)) << mc_status_text(status);
    // The farewell sets this ending apart from -1 and end of input, where the output stops at the
    // prompt. The status is 0 here as well, not a death by signal.
    EXPECT_EQ(mc_stdout(s->run.get()),
              start_text(s->image_path, 100) + three_list() + prompt_text(3) + farewell);
}

}  // namespace
