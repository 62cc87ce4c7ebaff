// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Reading scenarios: malformed ones stop the process before main with one
// line and status 99; good ones (and the reference scenarios) load; the
// preloaded library works in a program that knows nothing of it.
#include "support.h"

#include "mcload_sim.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The name becomes part of the scenario's file name as well as the trace, so it holds only
// characters fit for one. The fault is the full message after the path, without the newline, and
// is compared exactly.
struct malformed_case {
    const char *name;
    const char *text;
    const char *fault;  // after "mcload-sim: <file>: "
};

// Paths count array elements from 0 and name the later of two duplicates: the third entry is
// entries[2]. Sense lengths follow byte 7: 14 bytes with 0a there leave 14 - 8 = 6 where 10 are
// announced. Clock steps are summed by direction: from 2147483647 six forward steps reach
// 8147483647, and the seventh, at index 7, reaches 9147483647, past 8277292036, though the step
// back before it would have kept the running sum within range. Backwards, 1000 - 1000.5 is below 0
// although +500 came first.
const malformed_case malformed_cases[] = {
    {"not_json", R"({ "entries": [ { "name": "0ln" } )", "not valid JSON"},
    {"not_an_object", R"([ 1, 2 ])", "$: expected an object"},
    {"wrong_type", R"({ "euid": "root" })", "$.euid: expected an integer"},
    {"wrong_type_deep", R"({ "drives": { "d": { "faults": [ { "call": "open", "errno": "EIO" } ] } } })",
     "$.drives.d.faults[0].errno: expected an integer"},
    {"unknown_field", R"({ "drives": { "d": { "vendr": "EXABYTE" } } })", "$.drives.d.vendr: unknown field"},
    {"unknown_top_field", R"({ "entry": [] })", "$.entry: unknown field"},
    {"unknown_drive",
     R"({ "entries": [ { "name": "0ln", "drive": "exabite" } ], "drives": { "exabyte": {} } })",
     R"($.entries[0].drive: unknown drive "exabite")"},
    {"vendor_too_long", R"({ "drives": { "exabyte": { "vendor": "EXABYTE-X" } } })",
     "$.drives.exabyte.vendor: longer than 8 characters"},
    {"missing_name", R"({ "entries": [ { "drive": "d" } ] })", "$.entries[0].name: missing (required)"},
    {"unknown_call", R"({ "drives": { "d": { "faults": [ { "call": "eject", "errno": 5 } ] } } })",
     R"($.drives.d.faults[0].call: unknown call "eject" (one of open, inquiry, request_sense, block_limits, writebuf, reset, mtiocget))"},
    {"status_on_open", R"({ "drives": { "d": { "faults": [ { "call": "open", "status": 2 } ] } } })",
     "$.drives.d.faults[0].status: only for SCSI commands (a open fault takes errno)"},
    {"two_ways", R"({ "drives": { "d": { "faults": [ { "call": "inquiry", "status": 2, "errno": 5 } ] } } })",
     "$.drives.d.faults[0]: expected exactly one of errno, status, transport"},
    {"sense_with_errno",
     R"({ "drives": { "d": { "faults": [ { "call": "inquiry", "errno": 5, "sense": "70 00" } ] } } })",
     "$.drives.d.faults[0].sense: only with status or transport"},
    {"unknown_transport",
     R"({ "drives": { "d": { "faults": [ { "call": "inquiry", "transport": "bus" } ] } } })",
     R"($.drives.d.faults[0].transport: expected "host", "driver" or "timeout")"},
    {"bad_hex", R"({ "drives": { "d": { "pending_sense": "70 0" } } })",
     "$.drives.d.pending_sense: not hex bytes"},
    {"bad_signal", R"({ "signals": [ { "at": "sleep", "signal": "SIGKILL" } ] })",
     R"($.signals[0].signal: expected one of "SIGINT", "SIGQUIT", "SIGHUP", "SIGTERM", "SIGPIPE", "SIGSTOP")"},
    {"series_without_interval", R"({ "signals": [ { "at": "sleep", "signal": "SIGINT", "count": 3 } ] })",
     "$.signals[0].count: more than one signal needs every_ms above 0"},
    {"series_at_a_command", R"({ "signals": [ { "at": "writebuf", "signal": "SIGINT", "every_ms": 50 } ] })",
     R"($.signals[0].every_ms: only for "at": "sleep")"},
    // Signals alone count the program's writes: no drive sees them.
    {"write_fault", R"({ "drives": { "d": { "faults": [ { "call": "write", "errno": 5 } ] } } })",
     R"($.drives.d.faults[0].call: unknown call "write" (one of open, inquiry, request_sense, block_limits, writebuf, reset, mtiocget))"},
    {"count_at_a_command", R"({ "signals": [ { "at": "reset", "signal": "SIGINT", "count": 2 } ] })",
     R"($.signals[0].count: only for "at": "sleep" or "write")"},
    {"after_at_a_write", R"({ "signals": [ { "at": "write", "signal": "SIGINT", "after": 1 } ] })",
     R"($.signals[0].after: only for "at": "sleep")"},
    {"storm_with_a_series",
     R"({ "signals": [ { "at": "sleep", "signal": "SIGINT", "storm_seconds": 1, "every_ms": 5 } ] })",
     R"($.signals[0].every_ms: not with "storm_seconds")"},
    {"threads_without_a_storm", R"({ "signals": [ { "at": "reset", "signal": "SIGINT", "threads": 4 } ] })",
     R"($.signals[0].threads: only with "storm_seconds")"},
    {"storm_too_long", R"({ "signals": [ { "at": "reset", "signal": "SIGINT", "storm_seconds": 11 } ] })",
     "$.signals[0].storm_seconds: out of range (0 to 10)"},
    {"storm_of_no_time", R"({ "signals": [ { "at": "reset", "signal": "SIGINT", "storm_seconds": 0 } ] })",
     "$.signals[0].storm_seconds: must be above 0"},
    {"node_change_of_no_entry",
     R"({ "entries": [ { "name": "0ln" } ], "drives": { "d": {} }, "node_changes": [ { "name": "1ln", "drive": "d" } ] })",
     R"($.node_changes[0].name: unknown entry "1ln")"},
    {"node_change_to_no_drive",
     R"({ "entries": [ { "name": "0ln" } ], "drives": { "d": {} }, "node_changes": [ { "name": "0ln", "drive": "e" } ] })",
     R"($.node_changes[0].drive: unknown drive "e")"},
    {"out_of_range", R"({ "drives": { "d": { "max_block": 16777216 } } })",
     "$.drives.d.max_block: out of range (0 to 16777215)"},
    {"no_largest_request", R"({ "drives": { "d": { "blksectget": 0 } } })",
     "$.drives.d.blksectget: out of range (1 to 2147483647)"},
    {"table_too_large", R"({ "drives": { "d": { "sg_tablesize": 65536 } } })",
     "$.drives.d.sg_tablesize: out of range (1 to 65535)"},
    {"reset_kind_not_bool", R"({ "drives": { "d": { "target_reset": "no" } } })",
     "$.drives.d.target_reset: expected true or false"},
    // A page holds at most 251 bytes after its header.
    {"vpd_serial_too_long",
     R"({ "drives": { "d": { "vpd_serial": ")"
     "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS"
     "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS"
     "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS"
     R"(" } } })",
     "$.drives.d.vpd_serial: longer than 251 characters"},
    {"comment_not_text", R"({ "comment": 5 })", "$.comment: expected a string or an array of strings"},
    {"comment_line_not_text", R"({ "drives": { "d": { "comment": [ "recorded", 1 ] } } })",
     "$.drives.d.comment[1]: expected a string"},
    {"comment_on_entry", R"({ "entries": [ { "name": "0ln", "comment": "x" } ] })",
     "$.entries[0].comment: unknown field"},
    {"duplicate_key", R"({ "euid": 0, "euid": 1 })", "$.euid: duplicate key"},
    {"real_devices_not_bool", R"({ "real_devices": 1 })", "$.real_devices: expected true or false"},
    {"real_devices_with_entries", R"({ "real_devices": true, "entries": [ { "name": "0ln" } ] })",
     "$.entries: not with real_devices"},
    {"duplicate_key_deep",
     R"({ "drives": { "d": { "faults": [ { "call": "open", "errno": 5 }, { "call": "open", "n": 2, "n": 3, "errno": 5 } ] } } })",
     "$.drives.d.faults[1].n: duplicate key"},
    {"duplicate_drive", R"({ "drives": { "d": {}, "e": {}, "d": { "vendor": "X" } } })",
     "$.drives.d: duplicate key"},
    {"byte_order_mark", "\xEF\xBB\xBF{ \"euid\": 0 }", "starts with a byte-order mark (not plain JSON)"},
    {"fixed_sense_too_short",
     R"({ "drives": { "d": { "pending_sense": "70 00 06 00 00 00 00 0a 00 00 00 00 29 00" } } })",
     "$.drives.d.pending_sense: additional sense length 10 (byte 7) but 6 bytes after byte 7"},
    {"fixed_sense_too_long",
     R"({ "drives": { "d": { "faults": [ { "call": "inquiry", "status": 2, "sense": "70 00 05 00 00 00 00 06 00 00 00 00 24 00 00" } ] } } })",
     "$.drives.d.faults[0].sense: additional sense length 6 (byte 7) but 7 bytes after byte 7"},
    {"descriptor_sense", R"({ "drives": { "d": { "pending_sense": "72 06 29 00 00 00 00 08" } } })",
     "$.drives.d.pending_sense: additional sense length 8 (byte 7) but 0 bytes after byte 7"},
    {"duplicate_entry", R"({ "entries": [ { "name": "0ln" }, { "name": "1ln" }, { "name": "0ln" } ] })",
     R"($.entries[2].name: duplicate entry "0ln")"},
    // Ten steps of +1e9 s from the latest start: the seventh passes the clock's end.
    {"clock_steps_forward_out_of_range",
     R"({ "clock_start": 2147483647, "clock_steps": [ { "seconds": 1e9 }, { "seconds": 1e9 }, { "seconds": 1e9 },
         { "seconds": 1e9 }, { "seconds": 1e9 }, { "seconds": -1e9 }, { "seconds": 1e9 }, { "n": 2, "seconds": 1e9 },
         { "seconds": 1e9 }, { "seconds": 1e9 } ] })",
     "$.clock_steps[7].seconds: takes the wall clock out of range (0 to 8277292036 seconds since the epoch)"},
    {"clock_steps_before_the_epoch",
     R"({ "clock_start": 1000, "clock_steps": [ { "seconds": 500 }, { "seconds": -1000.5 } ] })",
     "$.clock_steps[1].seconds: takes the wall clock out of range (0 to 8277292036 seconds since the epoch)"},
    {"sense_header_cut", R"({ "drives": { "d": { "pending_sense": "70 00 06" } } })",
     "$.drives.d.pending_sense: sense data shorter than its 8-byte header"},
};

// The callback form that capture_stderr takes, with the path carried by a void pointer. The result
// is checked in here, as the return type leaves no way to hand it back.
void start_and_fail(void *path) { EXPECT_EQ(mcload_sim_start(static_cast<const char *>(path), nullptr), -1); }

TEST(scenario, malformed_stops_with_one_line)
{
    for (const malformed_case &c : malformed_cases) {
        SCOPED_TRACE(c.name);
        // path stays non-const because data() must give a char * that converts to the callback's
        // void *.
        std::string path = write_temp(std::string("bad-") + c.name + ".json", c.text);
        std::string line = "mcload-sim: " + path + ": " + c.fault + "\n";

        // In-process: -1 and the line.
        EXPECT_EQ(capture_stderr(start_and_fail, path.data()), line);

        // Preloaded: the line and status 99 before main.
        probe_run run = run_probe(path, "", {"euid"});
        // WEXITSTATUS means something only after a normal exit, so a probe killed by a signal
        // stops the test here.
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), 99);
        EXPECT_EQ(run.err, line);
        // The probe prints "main" first, as the preload tests show, so empty output proves that it
        // was refused before main ran.
        EXPECT_EQ(run.out, "") << "main was not reached";
    }
}

TEST(scenario, an_unreadable_file_is_malformed_too)
{
    // temp_dir() makes the folder, so the file is the one part of the path that is missing and the
    // error is ENOENT.
    std::string path = temp_dir() + "/no-such-scenario.json";
    probe_run run = run_probe(path, "", {"euid"});
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 99);
    EXPECT_EQ(run.err, "mcload-sim: " + path + ": cannot read: No such file or directory\n");
}

// A scenario nested deeper than the reader takes is refused with the path
// where it went too deep; one level less is read on (and refused for what it is).
TEST(scenario, nesting_deeper_than_32_levels_is_refused_where_it_starts)
{
    // The outermost array is at "$" and each level inside adds one [0], so the bracket at level 33
    // is the one with 32 of them.
    std::string where = "$";
    for (int i = 0; i < 32; i++)
        where += "[0]";
    struct depth_case {
        int depth;
        std::string fault;
    };
    // 32 brackets are within the limit, so the text is parsed and then refused because its
    // outermost value is an array; the 33rd is refused where it opens.
    const depth_case cases[] = {{32, "$: expected an object"},
                                {33, where + ": nested deeper than 32 levels"}};
    for (const depth_case &c : cases) {
        SCOPED_TRACE(c.depth);
        std::string path = write_temp("deep-" + std::to_string(c.depth) + ".json",
                                      std::string(static_cast<size_t>(c.depth), '[') +
                                          std::string(static_cast<size_t>(c.depth), ']'));
        probe_run run = run_probe(path, "", {"euid"});
        ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
        EXPECT_EQ(WEXITSTATUS(run.status), 99);
        EXPECT_EQ(run.err, "mcload-sim: " + path + ": " + c.fault + "\n");
    }
}

// The probe run with the simulator preloaded under an address-space limit
// (KiB, as ulimit -v), standard error to a file; the raw wait status.
int probe_with_memory_limit(const std::string &scenario, long kib, std::string *err)
{
    preload_child child;
    child.program = SIM_PROBE;
    child.scenario = scenario;
    // The strings live in env and envp only points into them, so env has to stay unchanged until
    // execve. Both are built before the fork, leaving the child with system calls alone.
    const std::vector<std::string> env = preload_env(child);
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const std::string err_path = temp_dir() + "/limited.err";
    char *argv[] = {const_cast<char *>(SIM_PROBE), const_cast<char *>("euid"), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard error is redirected before the limit is set, so the file is in place when the
        // simulator reports that memory ran out.
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        // The limit is set in the child and kept across execve, so it binds the probe and not the
        // test. rlimit counts bytes: 200000 KiB become 204800000.
        const rlimit limit = {static_cast<rlim_t>(kib) * 1024, static_cast<rlim_t>(kib) * 1024};
        setrlimit(RLIMIT_AS, &limit);
        execve(SIM_PROBE, argv, envp.data());
        // Reached only if execve fails. _exit skips the exit handlers and buffers copied from the
        // test process, and 127 cannot be taken for the expected 99.
        _exit(127);
    }
    int status = 0;
    // The wait comes before the file is read, so err holds all that the probe wrote.
    waitpid(pid, &status, 0);
    *err = read_file(err_path);
    return status;
}

// Memory that runs out while a scenario is read ends the process as any
// refusal does: one line, status 99, never an abort. 16 MB of brackets stop
// at the nesting limit; 16 MB of drives fill the address space given.
TEST(scenario, memory_that_runs_out_while_loading_is_one_line_and_status_99)
{
    // 8 << 20 is 8388608, so the two runs of brackets make 16777216 bytes.
    const std::string deep_path =
        write_temp("deep-16m.json", std::string(8 << 20, '[') + std::string(8 << 20, ']'));
    // The numbers give each drive a name of its own, as in "0": {}, "1": {}, since a repeated name
    // would be refused as a duplicate key. The loop stops once the text has reached 15 << 20, or
    // 15728640, bytes.
    std::string many = "{ \"drives\": {";
    for (int d = 0; many.size() < (15 << 20); d++)
        many += (d ? ", \"" : "\"") + std::to_string(d) + "\": {}";
    many += "} }";
    const std::string many_path = write_temp("many-16m.json", many);
    struct memory_case {
        const char *name;
        std::string path;
        long kib;
        std::string fault;
    };
    std::string where = "$";
    for (int i = 0; i < 32; i++)
        where += "[0]";
    // The nested text gets three times the space of the drives, so that its refusal comes from the
    // depth and not from the limit.
    const memory_case cases[] = {
        {"nested 8 million deep", deep_path, 600000, where + ": nested deeper than 32 levels"},
        {"a million drives in 200 MB", many_path, 200000, "out of memory while loading"},
    };
    for (const memory_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        const int status = probe_with_memory_limit(c.path, c.kib, &err);
        // An abort would end the probe by SIGABRT and show up here, with its raw status.
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << err;
        EXPECT_EQ(WEXITSTATUS(status), 99);
        EXPECT_EQ(err, "mcload-sim: " + c.path + ": " + c.fault + "\n");
    }
}

// A FIFO would hold the process before main for as long as no one writes
// (or reads) it: a scenario must be a regular file, a transcript a regular
// file or a character device. Here someone is at the other end, so that an
// open that waited would go on, and the refusal is the simulator's own.
TEST(scenario, a_fifo_is_neither_a_scenario_nor_a_transcript)
{
    // The transcript round needs a scenario that loads, so that the FIFO is the only thing there
    // is to refuse.
    const std::string good = write_temp("fifo-good.json", R"({ "euid": 7 })");
    // The first round passes the FIFO as the scenario, the second as the transcript; the child
    // takes the opposite end, writing in the first and reading in the second.
    for (bool scenario_side : {true, false}) {
        SCOPED_TRACE(scenario_side ? "scenario" : "transcript");
        const std::string fifo = temp_dir() + (scenario_side ? "/scenario.fifo" : "/transcript.fifo");
        // mkfifo fails with EEXIST if the name is taken, so a leftover is removed first; finding
        // none to remove is fine.
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        const pid_t other_end = fork();
        if (other_end == 0) {
            // The writer hands over a good scenario; the reader takes what comes.
            const int fd = open(fifo.c_str(), scenario_side ? O_WRONLY : O_RDONLY);
            if (scenario_side)
                (void)!write(fd, R"({ "euid": 7 })", 13);
            char buffer[4096];
            // Reading until end of file keeps the FIFO drained, so a simulator that did write a
            // transcript to it would not block on a full pipe.
            while (!scenario_side && read(fd, buffer, sizeof buffer) > 0) {
            }
            _exit(0);
        }
        usleep(20000);  // not needed for the outcome, only to let the other end open first
        probe_run run = scenario_side ? run_probe(fifo, "", {"euid"}) : run_probe(good, fifo, {"euid"});
        // The child may still be waiting in open if the simulator never opened its end, so it is
        // killed rather than waited for. If it has already exited, its process id is held until
        // waitpid, and the signal goes nowhere else.
        kill(other_end, SIGKILL);
        waitpid(other_end, nullptr, 0);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
        EXPECT_EQ(WEXITSTATUS(run.status), 99) << run.out;
        // The transcript's expected text stops before the reason, so only that much of standard
        // error is compared below.
        const std::string line = scenario_side ? "mcload-sim: " + fifo + ": cannot read: not a regular file\n"
                                               : "mcload-sim: " + fifo + ": cannot open the transcript: ";
        EXPECT_EQ(run.err.substr(0, line.size()), line);
    }
    // /dev/null as the transcript is a character device, and taken.
    probe_run run = run_probe(good, "/dev/null", {"euid"});
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
}

TEST(scenario, reference_scenarios_load)
{
    DIR *dir = opendir(SIM_SCENARIOS);
    ASSERT_NE(dir, nullptr);
    // Counted because a folder without scenarios would pass the loop without one check.
    int loaded = 0;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        // The size is tested first: for "." or ".." size() - 5 would wrap around and substr would
        // throw. Six is one character more than ".json", so a bare ".json" is skipped too.
        if (name.size() < 6 || name.substr(name.size() - 5) != ".json")
            continue;
        SCOPED_TRACE(name);
        std::string path = std::string(SIM_SCENARIOS) + "/" + name;
        // A failure does not stop the loop, so one run names all the scenarios that do not load.
        EXPECT_EQ(mcload_sim_start(path.c_str(), nullptr), 0);
        loaded++;
    }
    closedir(dir);
    mcload_sim_start(nullptr, nullptr);
    EXPECT_GT(loaded, 0) << "no scenario found in " SIM_SCENARIOS;
}

TEST(scenario, comments_are_read_and_change_nothing)
{
    std::string plain = R"({ "entries": [ { "name": "0ln", "drive": "d" } ], "drives": { "d": {} } })";
    std::string commented = R"({ "comment": "a note", "entries": [ { "name": "0ln", "drive": "d" } ],
                                 "drives": { "d": { "comment": [ "line one", "line two" ] } } })";
    std::vector<std::string> answers;
    // Both texts go to the same path, so a path in the output could not make the answers differ.
    for (const std::string &text : {plain, commented}) {
        std::string path = write_temp("comment.json", text);
        probe_run run = run_probe(path, "", {"inquiry:/dev/rmt/0ln"});
        // A failed ASSERT leaves the test before the comparison, so both answers exist when they
        // are indexed.
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
        answers.push_back(run.out);
    }
    EXPECT_EQ(answers[0], answers[1]);
}

TEST(preload, a_program_sees_the_drives_through_the_c_library)
{
    // The system_status shows where the answer came from: "exit 3" run by a shell would return
    // 768, so a result of 5 means that the scenario answered.
    std::string scenario = write_temp("preload.json", R"({
      "euid": 0, "system_status": 5,
      "entries": [ { "name": "0ln", "drive": "exabyte" }, { "name": "1ln", "open_errno": 19 } ],
      "drives": { "exabyte": { "vendor": "EXABYTE", "product": "EXB-8505", "revision": "0A1B",
                               "inquiry_length": 36 } },
      "signals": [ { "at": "sleep", "signal": "SIGINT", "after": 12 } ]
    })");
    std::string log = temp_dir() + "/preload.jsonl";
    // The probe performs its arguments in this order, and the output and transcript below follow
    // it one by one. The fortified argument must answer exactly as the plain inquiry does.
    probe_run run = run_probe(scenario, log,
                              {"list:/dev/rmt/", "inquiry:/dev/rmt/0ln", "fortified:/dev/rmt/0ln",
                               "inquiry:/dev/rmt/1ln", "euid", "system:exit 3", "sleep"});
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "the probe has no handler: SIGINT ends it\n"
                                         << run.out << run.err;
    EXPECT_EQ(WTERMSIG(run.status), SIGINT);
    // The probe asks for 48 bytes (30 hex in the command recorded in the next test) and the drive
    // has 36, so resid is 48 - 36 = 12. Names shorter than their fields are padded with spaces.
    EXPECT_EQ(run.out, "main\n"
                       "entry .\nentry ..\nentry 0ln\nentry 1ln\n"
                       "inquiry EXABYTE |EXB-8505        |0A1B status 0 resid 12\n"
                       "inquiry EXABYTE |EXB-8505        |0A1B status 0 resid 12\n"
                       "open errno 19\n"
                       "euid 0\n"
                       "system 5\n");
    EXPECT_EQ(run.err, "");

    // The transcript holds every line up to the signal that ended the process.
    std::vector<std::string> kinds;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line))
        kinds.push_back(json::parse(line, nullptr, false).value("ev", "?"));
    // Each inquiry that gets a descriptor leaves open, sg_io and close; the refused 1ln leaves
    // only open. Reading euid leaves no line, and the sleep cut short by the signal ends the
    // transcript as signal, with no sleep after it.
    EXPECT_EQ(kinds, (std::vector<std::string>{"opendir", "open", "sg_io", "close", "open", "sg_io", "close",
                                               "open", "system", "signal"}));
}

// With real devices nothing is simulated but the clock: /dev/rmt/ is the real
// directory, the SG_IO reaches the real kernel (a descriptor of /dev/null
// answers ENOTTY) and the transcript records it with the kernel's answer.
TEST(preload, real_devices_go_to_the_kernel_and_are_recorded)
{
    std::string scenario = write_temp("real.json", R"({ "real_devices": true })");
    std::string log = temp_dir() + "/real.jsonl";
    probe_run run =
        run_probe(scenario, log, {"list:/dev/rmt/", "inquiry:/dev/null", "system:exit 3", "sleep"});
    ASSERT_TRUE(WIFEXITED(run.status)) << run.out << run.err;
    // This machine has no /dev/rmt/; the clock is virtual (30 s pass at once).
    EXPECT_EQ(run.out, "main\nopendir errno 2\nsg_io errno 25\nsystem 768\nsleep 0 slept 30\n");
    std::vector<json> lines;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(json::parse(line, nullptr, false));
    // Three lines come from four arguments: the failed listing of /dev/rmt/ leaves none, and
    // neither does opening or closing /dev/null. The size is asserted first since the checks below
    // index up to 2.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].value("ev", ""), "sg_io");
    EXPECT_EQ(lines[0].value("node", ""), "/dev/null");
    // Byte 0 is INQUIRY, 12 hex, and byte 4 is the allocation length, 30 hex or 48.
    EXPECT_EQ(lines[0].value("cdb", ""), "12 00 00 00 30 00");
    EXPECT_EQ(lines[0].value("call", ""), "inquiry");
    EXPECT_EQ(lines[0].value("errno", 0), ENOTTY);
    EXPECT_EQ(lines[1].value("ev", ""), "system");
    // The shell really ran: exit code 3 sits in the second byte of a wait status, 3 * 256 = 768.
    EXPECT_EQ(lines[1].value("result", 0), 768);
    EXPECT_EQ(lines[2].value("ev", ""), "sleep");
}

TEST(preload, calls_while_the_process_exits_are_still_simulated)
{
    std::string scenario = write_temp("exit.json", R"({ "entries": [ { "name": "0ln", "drive": "d" } ],
                                                        "drives": { "d": {} } })");
    std::string log = temp_dir() + "/exit.jsonl";
    probe_run run = run_probe(scenario, log, {"close-at-exit:/dev/rmt/0ln"});
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.out, "main\nopened yes\n");
    std::vector<std::string> kinds;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line))
        kinds.push_back(json::parse(line, nullptr, false).value("ev", "?"));
    // Standard output ends with the open, yet the transcript goes on with sg_io and close, so the
    // simulator has to keep its state and its log usable while the process exits.
    EXPECT_EQ(kinds, (std::vector<std::string>{"open", "sg_io", "close"}));
}

TEST(preload, without_a_scenario_everything_is_real)
{
    // Empty paths stand for no scenario and no transcript. 768 is the real result of exit 3, and a
    // folder that does not exist gives errno 2, ENOENT.
    probe_run run = run_probe("", "", {"system:exit 3", "list:/dev/rmt-that-is-not-there/"});
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.out, "main\nsystem 768\nopendir errno 2\n");
}

}  // namespace
