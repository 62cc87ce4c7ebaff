// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Start-up: the root check, the options, the operands, the list-only run.
#include "expect.h"
#include "scenario_keys.h"
#include "scenario.h"
#include "session.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

// Quotes each argument, so that where one ends and the next begins stays clear in a failure
// message: {"-x", "fw.bin"} gives mcload '-x' 'fw.bin', and no arguments give the bare name.
std::string describe(const std::vector<std::string> &args)
{
    std::string s = "mcload";
    for (const std::string &a : args)
        s += " '" + a + "'";
    return s;
}

// The argument lists include an unknown option and a missing file, each of which has its own
// message in a root run. Getting the same single line for all of them shows that the user check
// comes before the options are judged and before an image is opened.
TEST(startup, refuses_a_user_without_root_before_reading_anything)
{
    json scenario = one_drive(standard_drive(), {"0ln"});
    scenario[key_euid] = 1000;
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {}, {"-t"}, {"-x"}, {"-x", "fw.bin"}, {"fw.bin"}, {"--", "missing.bin"}}) {
        outcome f = run_to_end("", args, scenario);
        // WEXITSTATUS means something only for a process that exited by itself, so WIFEXITED has
        // to be asked first; a run killed by a signal fails here too.
        EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == 1)
            << describe(args) << " status " << f.status;
        EXPECT_EQ(f.out, "mcload can only be executed as root \n") << describe(args);
        EXPECT_EQ(f.err, "") << describe(args);
        EXPECT_TRUE(events_of(f.transcript, "opendir").empty()) << describe(args);
    }
}

// An unknown letter is refused alone, behind a valid one in the same word (-tx), and after a valid
// option (-t -v). Empty standard output also shows that no image was opened first, since a load
// begins by printing its file name.
TEST(startup, an_unknown_option_gives_the_usage_on_standard_error)
{
    json scenario = one_drive(standard_drive(), {"0ln"});
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"-x"}, {"-tx"}, {"-t", "-v", "fw.bin"}, {"-?"}, {"-T"}, {"-x", "missing.bin"}, {"--trace"}}) {
        outcome f = run_to_end("", args, scenario);
        // An exit status keeps only its low eight bits, so a status of -1 arrives here as 255.
        EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == 255)
            << describe(args) << " status " << f.status;
        EXPECT_EQ(f.err, usage_text) << describe(args);
        EXPECT_EQ(f.out, "") << describe(args);
        EXPECT_TRUE(events_of(f.transcript, "opendir").empty()) << describe(args);
    }
}

TEST(startup, without_a_file_name_lists_the_drives_and_ends)
{
    outcome f = run_to_end("", {}, one_drive(standard_drive(), {"0ln", "1ln"}));
    EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == 0) << f.status;
    EXPECT_EQ(f.out, list_header + standard_line(0, "0ln") + standard_line(1, "1ln"));
    EXPECT_EQ(f.err, "");
    // Only the list: no menu, so no screen clearing and no eject.
    EXPECT_TRUE(events_of(f.transcript, "system").empty());
}

TEST(startup, trace_option_shows_each_command_block_of_the_scan)
{
    // The fifth byte is the allocation length: hexadecimal 30 asks for 48 bytes of INQUIRY data.
    const std::string inquiry_trace = "uscsi inquiry [12 00 00 00 30 00]\n";
    // A repeated -t must act like a single one, neither switching the trace off again nor doubling
    // its lines.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{{"-t"}, {"-t", "-t"}}) {
        outcome f = run_to_end("", args, one_drive(standard_drive(), {"0ln", "1ln"}));
        EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == 0) << describe(args) << " " << f.status;
        // Two nodes give two trace lines, both ahead of the header: the scan is complete before
        // the list is printed.
        EXPECT_EQ(f.out, inquiry_trace + inquiry_trace + list_header + standard_line(0, "0ln") +
                             standard_line(1, "1ln"))
            << describe(args);
    }
}

TEST(startup, options_end_at_the_first_operand)
{
    mc_dir_ptr dir_owner = mc_own_temp_dir();
    const std::string &dir = *dir_owner;
    mc_write_file(dir, "fw.bin", std::string(100, 'x'));
    mc_run_ptr run_owner = mc_start_in(dir, {"fw.bin", "-t"}, one_drive(standard_drive(), {"0ln"}).dump());
    mc_run *run = run_owner.get();
    // The prompt must have come before the answer is sent. A miss is recorded without leaving the
    // test, so the run is still answered and waited for.
    EXPECT_TRUE(mc_expect(run, prompt_text(1))) << mc_stdout(run);
    mc_send(run, "-1");
    // Waiting for the end first lets the comparison below cover the whole output, including
    // anything printed after the answer.
    int status = mc_wait(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // "-t" after the file name is a second operand: no trace of the scan.
    EXPECT_EQ(mc_stdout(run),
              start_text("fw.bin", 100) + list_header + standard_line(0, "0ln") + prompt_text(1));
    EXPECT_EQ(mc_stderr(run), "");
}

TEST(startup, double_dash_ends_the_options)
{
    // The empty directory argument gives the run a working directory of its own, where no file is
    // called -t. The failed stat therefore shows that -t was taken as a file name, and the missing
    // list shows that loading comes before the scan.
    outcome f = run_to_end("", {"--", "-t"}, one_drive(standard_drive(), {"0ln"}));
    EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == 1) << f.status;
    EXPECT_EQ(f.out, "opening firmware file: -t \nfirmware_open: stat failed : No such file or directory \n");
    EXPECT_EQ(f.err, "");
}

TEST(startup, only_the_first_of_two_file_names_is_loaded)
{
    mc_dir_ptr dir_owner = mc_own_temp_dir();
    const std::string &dir = *dir_owner;
    mc_write_file(dir, "a.bin", std::string(10, 'a'));
    // b.bin is deliberately not created, so an attempt to load it would show up in the output.
    mc_run_ptr run_owner = mc_start_in(dir, {"a.bin", "b.bin"}, one_drive(standard_drive(), {"0ln"}).dump());
    mc_run *run = run_owner.get();
    EXPECT_TRUE(mc_expect(run, prompt_text(1))) << mc_stdout(run);
    mc_send(run, "-1");
    int status = mc_wait(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(mc_stdout(run),
              start_text("a.bin", 10) + list_header + standard_line(0, "0ln") + prompt_text(1));
}

TEST(startup, a_traced_run_with_an_image_traces_the_scan_after_loading)
{
    mc_dir_ptr dir_owner = mc_own_temp_dir();
    const std::string &dir = *dir_owner;
    mc_write_file(dir, "fw.bin", std::string(7, 'x'));
    mc_run_ptr run_owner = mc_start_in(dir, {"-t", "fw.bin"}, one_drive(standard_drive(), {"0ln"}).dump());
    mc_run *run = run_owner.get();
    EXPECT_TRUE(mc_expect(run, prompt_text(1))) << mc_stdout(run);
    mc_send(run, "-1");
    int status = mc_wait(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(mc_stdout(run), start_text("fw.bin", 7) + "uscsi inquiry [12 00 00 00 30 00]\n" + list_header +
                                  standard_line(0, "0ln") + prompt_text(1));
}

TEST(startup, no_drive_found_ends_with_its_message)
{
    // The node stays in this scenario, so only the error set for the directory can account for the
    // empty list.
    json no_directory = one_drive(standard_drive(), {"0ln"});
    no_directory[key_rmt_errno] = 2;
    // The second scenario has nodes, but none named with digits followed by ln, so they must count
    // as no drives at all.
    for (const json &scenario :
         {one_drive(standard_drive(), {}), one_drive(standard_drive(), {"0", "0n", "1m"}), no_directory}) {
        outcome f = run_to_end("", {}, scenario);
        EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == 0) << scenario.dump() << " " << f.status;
        EXPECT_EQ(f.out, empty_list_text) << scenario.dump();
        EXPECT_EQ(f.err, "") << scenario.dump();
    }
}

TEST(startup, no_drive_found_ends_before_the_menu_with_an_image)
{
    mc_dir_ptr dir_owner = mc_own_temp_dir();
    const std::string &dir = *dir_owner;
    mc_write_file(dir, "fw.bin", "abc");
    // Nothing is typed in this run; the exact output, with no prompt after the message, shows that
    // the menu was not reached although the image had loaded.
    outcome f = run_to_end(dir, {"fw.bin"}, one_drive(standard_drive(), {}));
    EXPECT_TRUE(WIFEXITED(f.status) && WEXITSTATUS(f.status) == 0) << f.status;
    EXPECT_EQ(f.out, start_text("fw.bin", 3) + empty_list_text);
}

}  // namespace
