// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The harness itself: what it cannot start or write fails the test, and a
// check for what must not appear is bounded by what must.
#include "expect.h"
#include "scenario.h"
#include "session.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

// The dir is checked by no one before the fork: the child's chdir fails, its step and errno come
// back through the exec pipe, and the parent reaps it.
TEST(harness, a_child_that_never_started_is_reported_so)
{
    static mc_run_ptr run;
    EXPECT_NONFATAL_FAILURE(run = mc_start_in("/nonexistent-dir-of-the-harness", {}, "{}"), "never started");
    EXPECT_EQ(mc_wait(run.get()), mc_not_started);
    EXPECT_NE(mc_start_error(run.get()).find("chdir: No such file or directory"), std::string::npos)
        << mc_start_error(run.get());
    // A static owner outlives the test, so the run's files are removed here, not at program exit.
    run.reset();
}

TEST(harness, no_dir_means_no_file_at_the_root)
{
    static std::string path = "unset";
    EXPECT_NONFATAL_FAILURE(path = mc_write_file("", "harness-test-file", "x"), "no dir");
    EXPECT_EQ(path, "");
    EXPECT_NE(access("/harness-test-file", F_OK), 0);
    static mc_run_ptr run;
    // An empty dir is refused before the fork, yet a run comes back, so mc_wait can be asked.
    EXPECT_NONFATAL_FAILURE(run = mc_start_in("", {}, "{}"), "never started");
    EXPECT_EQ(mc_wait(run.get()), mc_not_started);
    run.reset();
}

TEST(harness, what_must_not_appear_is_looked_for_up_to_what_must)
{
    mc_run_ptr owner = mc_start({}, one_drive(standard_drive(), {"0ln", "1ln"}).dump());
    mc_run *run = owner.get();
    EXPECT_TRUE(mc_expect_absent_before(run, "1:/dev", "0:/dev")) << mc_stdout(run);
    // The search resumes after "0:/dev". "1:/dev" (6 bytes) counts only if it ends by the start of
    // "/1ln", at pos - 4.
    EXPECT_FALSE(mc_expect_absent_before(run, "1:/dev", "/1ln")) << mc_stdout(run);
    // A timeout (-2) fails too: its low seven bits are 126, not 0.
    EXPECT_TRUE(WIFEXITED(mc_wait(run)));
}

}  // namespace
