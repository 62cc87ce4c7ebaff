// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The C library calls around the drives, in-process: the directory, opens, the virtual
// clock, signals at chosen calls, system and geteuid.
#include "support.h"
#include "transcript.h"

#include "mcload_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// Runs the simulated C library calls in the test process itself. Each test hands start_sim a JSON
// scenario, makes ordinary calls such as open, sleep or system, and checks their results and
// errno, mostly together with the events read back from the transcript. Scenario nodes live under
// /dev/rmt, while other paths reach the real system. The signal tests share process-wide counters
// that their handlers fill while an intercepted call is still in progress, so they install a
// handler before the call and put the default action back afterwards.
extern "C" int __open_2(const char *path, int flags);
// Glibc's fortified headers call this pair when the open flags are not known at compile time.
// Neither takes a mode, so they serve only opens that create nothing.
extern "C" int __open64_2(const char *path, int flags);

namespace {

// Collects names in the order the directory stream gives them, through readdir64 when large is set
// and readdir otherwise. A failed opendir comes back as the single element "errno N", so a
// comparison with the expected names fails and prints the cause.
std::vector<std::string> list(const char *path, bool large)
{
    std::vector<std::string> names;
    DIR *dir = opendir(path);
    if (!dir)
        return {"errno " + std::to_string(errno)};
    for (;;) {
        const char *name;
        if (large) {
            dirent64 *entry = readdir64(dir);
            name = entry ? entry->d_name : nullptr;
        } else {
            dirent *entry = readdir(dir);
            name = entry ? entry->d_name : nullptr;
        }
        if (!name)
            break;
        // The name is copied into a string here because the entry may be overwritten by the next
        // read of the same stream.
        names.push_back(name);
    }
    closedir(dir);
    return names;
}

TEST(directory, lists_dots_then_the_entries_in_their_order)
{
    // The names are deliberately unsorted, so a listing that sorted them would put 0 before 1ln
    // and fail.
    ASSERT_EQ(start_sim(R"({ "entries": [ { "name": "1ln" }, { "name": "0" }, { "name": "0ln" } ] })"), 0);
    const std::vector<std::string> expected = {".", "..", "1ln", "0", "0ln"};
    EXPECT_EQ(list("/dev/rmt/", false), expected);
    EXPECT_EQ(list("/dev/rmt", false), expected);
    EXPECT_EQ(list("/dev/rmt/", true), expected);
    std::vector<json> opened = events_of(transcript(), "opendir");
    // One line for each of the three listings above. The size is asserted, not just expected,
    // because the lines after it index the vector.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0]["path"], "/dev/rmt/");
    EXPECT_EQ(opened[1]["path"], "/dev/rmt");

    // Any other directory is the real one.
    std::string real = temp_dir() + "/real";
    // The directory has to exist before write_temp puts a file in it.
    mkdir(real.c_str(), 0755);
    write_temp("real/only", "x");
    std::vector<std::string> names = list(real.c_str(), false);
    // A real file system promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "only"}));
}

TEST(directory, fails_with_the_scenarios_errno)
{
    ASSERT_EQ(start_sim(R"({ "rmt_errno": 13, "entries": [ { "name": "0ln" } ] })"), 0);
    // Cleared first, so that a 13 left over from an earlier call cannot pass for the scenario's.
    errno = 0;
    EXPECT_EQ(opendir("/dev/rmt/"), nullptr);
    EXPECT_EQ(errno, 13);
    std::vector<json> opened = events_of(transcript(), "opendir");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["errno"], 13);
}

// The fault counts opens of drive d and hits the second one. 1ln fails by its own open_errno
// instead, and 2ln has no drive at all.
const char *open_scenario = R"({
  "entries": [ { "name": "0ln", "drive": "d" }, { "name": "1ln", "open_errno": 6 }, { "name": "2ln" } ],
  "drives": { "d": { "faults": [ { "call": "open", "n": 2, "errno": 16 } ] } }
})";

TEST(open, fails_as_the_scenario_says)
{
    ASSERT_EQ(start_sim(open_scenario), 0);
    struct open_case {
        const char *path;
        int error;  // 0: opens
    };
    // The order of the rows matters: the three 0ln rows are the first, second and third opens of
    // drive d, and only the second meets the fault.
    const open_case cases[] = {
        {"/dev/rmt/1ln", 6},       // the entry's open_errno
        {"/dev/rmt/9ln", ENOENT},  // not an entry
        {"/dev/rmt/0ln", 0},       // first open of drive d
        {"/dev/rmt/0ln", 16},      // the fault on its second
        {"/dev/rmt/0ln", 0},       // count 1: only that one
        {"/dev/rmt/2ln", 0},       // a node without a drive opens
    };
    for (const open_case &c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        int fd = open(c.path, O_RDONLY | O_NDELAY);
        if (c.error == 0) {
            EXPECT_GE(fd, 0);
            close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
        }
    }
    std::vector<json> opens = events_of(transcript(), "open");
    // Failed opens are logged too, so the line at index i belongs to row i of cases.
    ASSERT_EQ(opens.size(), 6u);
    EXPECT_EQ(opens[0]["errno"], 6);
    EXPECT_EQ(opens[0]["flags"], O_RDONLY | O_NDELAY);
    EXPECT_EQ(opens[3]["errno"], 16);
    EXPECT_TRUE(opens[2].contains("fd"));
    // Three of the six rows open, and each of those is closed once.
    EXPECT_EQ(events_of(transcript(), "close").size(), 3u);
}

TEST(open, every_alias_reaches_the_nodes)
{
    struct alias_case {
        const char *name;
        int (*open_with)(const char *path, int flags);
    };
    // Lambdas without captures convert to plain function pointers, which gives the variadic open
    // and the openat forms one common signature. The paths used are absolute, so AT_FDCWD has no
    // bearing on them.
    const alias_case cases[] = {
        {"open", [](const char *p, int f) { return open(p, f); }},
        {"open64", [](const char *p, int f) { return open64(p, f); }},
        {"__open_2", [](const char *p, int f) { return __open_2(p, f); }},
        {"__open64_2", [](const char *p, int f) { return __open64_2(p, f); }},
        {"openat", [](const char *p, int f) { return openat(AT_FDCWD, p, f); }},
        {"openat64", [](const char *p, int f) { return openat64(AT_FDCWD, p, f); }},
    };
    ASSERT_EQ(start_sim(R"({ "entries": [ { "name": "0ln", "drive": "d" } ], "drives": { "d": {} } })"), 0);
    for (const alias_case &c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(c.open_with("/dev/rmt/missing", O_RDONLY), -1);
        EXPECT_EQ(errno, ENOENT);
        int fd = c.open_with("/dev/rmt/0ln", O_RDONLY);
        ASSERT_GE(fd, 0);
        mtget status{};
        // The tape status request tells the two kinds of descriptor apart: a simulated node
        // answers it, while /dev/null below refuses it.
        EXPECT_EQ(ioctl(fd, MTIOCGET, &status), 0) << "a simulated node";
        close(fd);
        // A path elsewhere is the real file.
        fd = c.open_with("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        errno = 0;
        EXPECT_EQ(ioctl(fd, MTIOCGET, &status), -1);
        close(fd);
    }
    // Six aliases times two opens under /dev/rmt, the failed one included. The opens of /dev/null
    // leave no line.
    EXPECT_EQ(events_of(transcript(), "open").size(), 12u);
}

// As in the kernel, O_PATH names a node without reaching its driver: no open
// of the drive, none of its faults, no ioctl; /proc/self/fd/N then opens the
// node that descriptor names, as an open of it by path would.
TEST(open, a_path_only_descriptor_names_the_node_and_reopens_it)
{
    ASSERT_EQ(start_sim(R"({
      "entries": [ { "name": "0ln", "drive": "d" }, { "name": "1ln", "drive": "d", "open_errno": 6 } ],
      "drives": { "d": { "faults": [ { "call": "open", "errno": 16 } ] } }
    })"),
              0);
    errno = 0;
    // O_PATH skips the driver but not the lookup of the name, so an unknown entry still fails.
    EXPECT_EQ(open("/dev/rmt/missing", O_PATH), -1);
    EXPECT_EQ(errno, ENOENT);
    const int named = open("/dev/rmt/0ln", O_PATH | O_CLOEXEC);
    ASSERT_GE(named, 0) << "the open fault is the driver's, and O_PATH does not reach it";
    struct statx st {};
    // An empty path with AT_EMPTY_PATH asks about the descriptor itself, so this shows what a
    // program learns about the node before it opens the drive.
    ASSERT_EQ(statx(named, "", AT_EMPTY_PATH, STATX_TYPE, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.stx_mode));
    EXPECT_EQ(st.stx_rdev_major, 9u);
    EXPECT_EQ(st.stx_rdev_minor, 128u);
    mtget status{};
    errno = 0;
    EXPECT_EQ(ioctl(named, MTIOCGET, &status), -1);
    EXPECT_EQ(errno, EBADF);

    // The path is resolved through the descriptor, so named must stay open until the last open of
    // again.
    const std::string again = "/proc/self/fd/" + std::to_string(named);
    errno = 0;
    EXPECT_EQ(open(again.c_str(), O_RDONLY | O_NDELAY), -1);
    EXPECT_EQ(errno, 16) << "the first open that reaches the drive meets its fault";
    // The fault strikes once. Had the O_PATH open counted as an open of the drive, it would have
    // used the fault up and the open before this one would have succeeded.
    const int fd = open(again.c_str(), O_RDONLY | O_NDELAY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ioctl(fd, MTIOCGET, &status), 0) << "the node itself";
    close(fd);

    const int refusing = open("/dev/rmt/1ln", O_PATH);
    ASSERT_GE(refusing, 0);
    errno = 0;
    EXPECT_EQ(open(("/dev/fd/" + std::to_string(refusing)).c_str(), O_RDONLY | O_NDELAY), -1);
    EXPECT_EQ(errno, 6) << "the entry's open_errno, once its driver is reached";
    close(refusing);
    close(named);

    std::vector<json> opens = events_of(transcript(), "open");
    // In order: the unknown name, named, its two reopens, refusing, and the reopen of refusing.
    // The reopens log the path as given and, under node, the entry it led to.
    ASSERT_EQ(opens.size(), 6u);
    EXPECT_EQ(opens[1].value("path_only", false), true);
    EXPECT_EQ(opens[2]["path"], again);
    EXPECT_EQ(opens[2]["node"], "0ln");
    EXPECT_EQ(opens[3]["node"], "0ln");
    EXPECT_EQ(opens[5]["node"], "1ln");
}

TEST(clock, virtual_time_advances_only_by_sleep_and_write_buffer)
{
    ASSERT_EQ(start_sim(R"({
      "clock_start": 5000,
      "entries": [ { "name": "0ln", "drive": "d" } ],
      "drives": { "d": { "writebuf_seconds": 2.5 } }
    })"),
              0);
    timeval tv{};
    EXPECT_EQ(gettimeofday(&tv, nullptr), 0);
    EXPECT_EQ(tv.tv_sec, 5000);
    EXPECT_EQ(tv.tv_usec, 0);
    // The sleep returns at once in real time but moves the virtual clock from 5000 to 5045.
    EXPECT_EQ(sleep(45), 0u);
    gettimeofday(&tv, nullptr);
    EXPECT_EQ(tv.tv_sec, 5045);

    int fd = open("/dev/rmt/0ln", O_RDWR);
    // WRITE BUFFER in mode 5. Bytes 6 to 8 hold the parameter list length, here 1, which must
    // match the single data byte sent.
    uint8_t cdb[10] = {0x3B, 5, 0, 0, 0, 0, 0, 0, 1, 0}, byte = 7;
    sg_outcome out = send_sg(fd, {{cdb, cdb + 10}, SG_DXFER_TO_DEV, &byte, 1, nullptr, 0});
    // The duration is in milliseconds, so 2.5 seconds read 2500, and the clock goes from 5045 to
    // 5047.5.
    EXPECT_EQ(out.header.duration, 2500u);
    gettimeofday(&tv, nullptr);
    EXPECT_EQ(tv.tv_sec, 5047);
    EXPECT_EQ(tv.tv_usec, 500000);
    close(fd);

    std::vector<json> slept = events_of(transcript(), "sleep");
    ASSERT_EQ(slept.size(), 1u);
    // Events carry the time at which the call ended, not the time it began.
    EXPECT_EQ(slept[0]["t"], 5045.0);
    EXPECT_EQ(slept[0]["seconds"], 45);
    EXPECT_EQ(slept[0]["returned"], 0);
    EXPECT_EQ(events_of(transcript(), "sg_io")[0]["t"], 5047.5);
}

// Counts deliveries by signal number. It outlives each test, so tests that check exact counts
// clear it first.
int caught[NSIG];
void count_signal(int signal) { caught[signal]++; }

// Installs a handler, or SIG_IGN or SIG_DFL. The zeroed action leaves SA_RESTART off and the empty
// mask blocks no further signals while the handler runs.
void handle(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

TEST(signals, a_sleep_cut_short_returns_the_seconds_not_slept)
{
    ASSERT_EQ(start_sim(R"({
      "clock_start": 100,
      "signals": [ { "at": "sleep", "n": 2, "signal": "SIGINT", "after": 10 } ]
    })"),
              0);
    memset(caught, 0, sizeof caught);
    handle(SIGINT, count_signal);
    EXPECT_EQ(sleep(30), 0u);
    EXPECT_EQ(caught[SIGINT], 0);
    // The second sleep is cut after 10 of its 45 seconds and returns the other 35. The clock then
    // reads 100 + 30 + 10 = 140.
    EXPECT_EQ(sleep(45), 35u);
    EXPECT_EQ(caught[SIGINT], 1);
    timeval tv{};
    gettimeofday(&tv, nullptr);
    EXPECT_EQ(tv.tv_sec, 100 + 30 + 10);
    EXPECT_EQ(sleep(5), 0u) << "each signal comes once";
    EXPECT_EQ(caught[SIGINT], 1);
    handle(SIGINT, SIG_DFL);

    std::vector<json> lines = transcript();
    // Three sleeps and one signal. The signal's line comes before that of the sleep it cut short,
    // because the sleep is logged when it ends.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1]["ev"], "signal");
    EXPECT_EQ(lines[1]["signal"], "SIGINT");
    EXPECT_EQ(lines[1]["at"], "sleep");
    EXPECT_EQ(lines[1]["n"], 2);
    EXPECT_EQ(lines[1]["t"], 140.0);
    EXPECT_EQ(lines[2]["ev"], "sleep");
    EXPECT_EQ(lines[2]["returned"], 35);
}

TEST(signals, an_ignored_signal_does_not_end_the_sleep)
{
    ASSERT_EQ(start_sim(R"({ "clock_start": 0,
                             "signals": [ { "at": "sleep", "signal": "SIGQUIT", "after": 10 } ] })"),
              0);
    handle(SIGQUIT, SIG_IGN);
    // An ignored signal interrupts nothing, so the full 45 seconds pass even though the signal is
    // still logged as raised. Without n in the scenario, it comes at the first sleep.
    EXPECT_EQ(sleep(45), 0u);
    handle(SIGQUIT, SIG_DFL);
    timeval tv{};
    gettimeofday(&tv, nullptr);
    EXPECT_EQ(tv.tv_sec, 45);
    EXPECT_EQ(events_of(transcript(), "signal").size(), 1u);
}

// Starts at -1 so that a handler that never ran is told apart from one that found no lines.
int writebufs_logged_in_handler = -1;
// Reads the transcript from inside the handler, which records how much had been logged at the
// moment the signal arrived.
void note_transcript(int signal)
{
    caught[signal]++;
    writebufs_logged_in_handler = static_cast<int>(events_of(transcript(), "sg_io").size());
}

TEST(signals, come_while_the_nth_call_of_their_kind_is_in_progress)
{
    ASSERT_EQ(start_sim(R"({
      "entries": [ { "name": "0ln", "drive": "a" }, { "name": "1ln", "drive": "b" } ],
      "drives": { "a": {}, "b": {} },
      "signals": [ { "at": "writebuf", "n": 2, "signal": "SIGQUIT" } ]
    })"),
              0);
    memset(caught, 0, sizeof caught);
    handle(SIGQUIT, note_transcript);
    int a = open("/dev/rmt/0ln", O_RDWR), b = open("/dev/rmt/1ln", O_RDWR);
    uint8_t cdb[10] = {0x3B, 5, 0, 0, 0, 0, 0, 0, 1, 0}, byte = 7;
    send_sg(a, {{cdb, cdb + 10}, SG_DXFER_TO_DEV, &byte, 1, nullptr, 0});
    EXPECT_EQ(caught[SIGQUIT], 0);
    // The second WRITE BUFFER of the process, on another drive.
    sg_outcome second = send_sg(b, {{cdb, cdb + 10}, SG_DXFER_TO_DEV, &byte, 1, nullptr, 0});
    EXPECT_EQ(caught[SIGQUIT], 1) << "raised before the call returned";
    EXPECT_EQ(second.result, 0) << "and the call itself went through";
    // Both commands are in the transcript by then, so the second one's line was written before its
    // signal was raised.
    EXPECT_EQ(writebufs_logged_in_handler, 2);
    // A third call shows that the signal does not repeat.
    send_sg(a, {{cdb, cdb + 10}, SG_DXFER_TO_DEV, &byte, 1, nullptr, 0});
    EXPECT_EQ(caught[SIGQUIT], 1);
    handle(SIGQUIT, SIG_DFL);
    close(a);
    close(b);
    std::vector<json> raised = events_of(transcript(), "signal");
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0]["at"], "writebuf");
}

int opens_logged_in_handler = -1;
void note_opens(int signal)
{
    caught[signal]++;
    opens_logged_in_handler = static_cast<int>(events_of(transcript(), "open").size());
}

// A real node that does not exist here: the kernel's answer is ENOENT.
TEST(signals, with_real_devices_come_after_the_kernel_has_answered_the_nth_open_under_rmt)
{
    // With real_devices the kernel answers opens under /dev/rmt/, while the simulator still logs
    // them and raises the scenario's signals.
    ASSERT_EQ(start_sim(R"({ "real_devices": true,
      "signals": [ { "at": "open", "n": 2, "signal": "SIGQUIT" } ] })"),
              0);
    memset(caught, 0, sizeof caught);
    handle(SIGQUIT, note_opens);
    EXPECT_EQ(open("/dev/rmt/mcload-none", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    // Neither a path outside /dev/rmt/ nor a descriptor that only names a node counts.
    int null_fd = open("/dev/null", O_RDONLY);
    EXPECT_GE(null_fd, 0);
    close(null_fd);
    EXPECT_EQ(open("/dev/rmt/mcload-none", O_PATH), -1);
    EXPECT_EQ(caught[SIGQUIT], 0);
    EXPECT_EQ(open("/dev/rmt/mcload-none", O_RDWR | O_NDELAY), -1);
    // The handler reads the transcript, which can itself change errno, so the value must be kept
    // across the signal.
    EXPECT_EQ(errno, ENOENT) << "the kernel's answer, kept past the signal";
    EXPECT_EQ(caught[SIGQUIT], 1) << "raised before the call returned";
    EXPECT_EQ(opens_logged_in_handler, 2) << "after the open's line was written";
    open("/dev/rmt/mcload-none", O_RDONLY);
    EXPECT_EQ(caught[SIGQUIT], 1);
    handle(SIGQUIT, SIG_DFL);
    std::vector<json> opens = events_of(transcript(), "open");
    // Only the three opens without O_PATH are logged, so index 1 is the one that met the signal.
    ASSERT_EQ(opens.size(), 3u);
    EXPECT_EQ(opens[1]["path"], "/dev/rmt/mcload-none");
    EXPECT_EQ(opens[1]["flags"], O_RDWR | O_NDELAY);
    EXPECT_EQ(opens[1]["errno"], ENOENT);
    std::vector<json> raised = events_of(transcript(), "signal");
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0]["at"], "open");
}

TEST(system, records_the_command_and_runs_nothing)
{
    ASSERT_EQ(start_sim(R"({ "system_status": 7, "euid": 1234 })"), 0);
    std::string marker = temp_dir() + "/ran";
    // The trailing space and newline check that the command is recorded exactly as passed.
    std::string command = "touch " + marker + " \n";
    EXPECT_EQ(system(command.c_str()), 7);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the command was not run";
    std::vector<json> recorded = events_of(transcript(), "system");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["command"], command);
    EXPECT_EQ(recorded[0]["result"], 7);
    EXPECT_EQ(geteuid(), 1234u);
}

TEST(system, nothing_is_simulated_after_a_null_start)
{
    ASSERT_EQ(start_sim(R"({ "system_status": 7, "entries": [ { "name": "0ln" } ] })"), 0);
    // A null start replaces the running scenario, so its system_status of 7 must no longer apply.
    ASSERT_EQ(mcload_sim_start(nullptr, nullptr), 0);
    // system returns a wait status, which holds the exit code in its second byte: 3 << 8 is 768.
    EXPECT_EQ(system("exit 3"), 3 << 8) << "the real shell ran";
    // Whether this opens depends on the machine's own devices, so only the empty transcript is
    // checked.
    int fd = open("/dev/rmt/0ln", O_RDONLY);
    if (fd >= 0)
        close(fd);
    EXPECT_TRUE(transcript().empty()) << "nothing was logged";
}

}  // namespace
