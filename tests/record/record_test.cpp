// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// mcload-record on simulated hosts: a host recorded and replayed shows mcload
// the same list, menu and download, byte for byte; the recording sends only
// commands that change nothing; odd identities, failing drives and nodes that
// do not open come back as they were; an existing file is kept unless -f.
#include "expect.h"
#include "scenario_keys.h"
#include "launch.h"
#include "scenario.h"
#include "session.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/mtio.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <cstring>
#include <unistd.h>

namespace {

struct recorded {
    int status;  // raw wait status
    std::string err;
    std::vector<json> transcript;
    std::string file;  // the scenario written, or empty
};

// Runs mcload-record with args in dir, the simulator preloaded on the scenario;
// with shim_env (RECORD_SHIM_...=...), the shim preloaded before it.
recorded run_recorder(const std::string &dir, const json &scenario, const std::vector<std::string> &args,
                      const std::string &out = "out.json", const std::vector<std::string> &shim_env = {})
{
    preload_child child;
    child.program = RECORD_BIN;
    child.argv0 = "mcload-record";
    child.args = args;
    child.dir = dir;
    child.scenario = mc_write_file(dir, "host.json", scenario.dump());
    child.log = dir + "/record.jsonl";
    child.err_path = dir + "/record.err";
    unlink(child.log.c_str());
    if (!shim_env.empty())
        child.preload_first = {RECORD_SHIM_LIB};
    child.env = shim_env;
#ifdef RECORD_ASAN
    child.sanitized = true;
#endif
    const preloaded_run run = run_preloaded(child);
    recorded r{};
    r.status = run.status;
    r.err = run.err;
    r.transcript = read_transcript(child.log);
    if (!out.empty())
        r.file = read_file(dir + "/" + out);
    return r;
}

json drive(const std::string &vendor, const std::string &product, const std::string &revision,
           const std::string &serial, json more = json::object())
{
    json d = identity_json({vendor, product, revision, serial});
    d.update(more);
    return d;
}

json entry(const std::string &name, const std::string &drive_id)
{
    return json{{key_name, name}, {key_drive, drive_id}};
}

// A host with a drive of each family, names mcload skips, a tape node that
// does not open, a unit attention pending.
json mixed_host()
{
    return json{
        {key_entries,
         {json{{key_name, "0"}}, entry("0ln", "exabyte"),
          json{{key_name, "1ln"}, {key_drive, "unopened"}, {key_open_errno, 6}}, entry("2ln", "hp"),
          json{{key_name, "0lbn"}}, entry("4ln", "dlt"), entry("5ln", "tandberg"), entry("6ln", "archive"),
          entry("7ln", "other")}},
        {key_drives,
         {{"exabyte", drive("EXABYTE", "EXB-8505", "0A1B", "S00000000001",
                            {{key_modes, {5}},
                             {key_max_block, 4096},
                             {key_mode5_offsets, true},
                             {key_tape_loaded, false},
                             {key_pending_sense, "70 00 06 00 00 00 00 0a 00 00 00 00 29 00 00 00 00 00"}})},
          {"hp", drive("HP", "C1533A", "9503", "", {{key_inquiry_length, 36}})},
          {"dlt",
           drive("QUANTUM", "DLT7000", "2561", "CX912P1234", {{key_block_limits_hex, "00 00 80 00 00 04"}})},
          {"tandberg", drive("TANDBERG", " TDC 4222", "=06:", "0123 4567",
                             {{key_inquiry_length, 96}, {key_power_on, true}})},
          {"archive", drive("ARCHIVE", "Python 25601-XXX", "2.75", "x\"y\\z")},
          {"other", drive("SONY", "SDX-500C", "0101", "")},
          {"unopened", json::object()}}}};
}

// Identities the text form cannot hold.
json odd_host()
{
    return json{
        {key_entries,
         {entry("0ln", "zero"), entry("1ln", "accent"), entry("2ln", "scsi3"), entry("3ln", "vendor_data"),
          entry("4ln", "short"), entry("5ln", "nothing"), entry("6ln", "blanks")}},
        {key_drives,
         {// A zero byte at byte 12: the vendor column stops there, revision and serial do not.
          {"zero",
           {{key_inquiry_hex,
             "01 80 02 02 2b 00 00 00 45 58 41 42 00 59 54 45 45 58 42 2d 38 35 30 35 20 20 20 20 "
             "20 20 20 20 30 00 31 42 53 00 30 30 30 30 30 30 30 30 30 31"}}},
          {"accent", drive("EXABYTE", "EXB-8505", "0A1B", "S1",
                           {{key_inquiry_hex,
                             "01 80 02 02 2b 00 00 00 c9 58 41 42 59 54 45 20 45 58 42 ff 38 35 30 35 "
                             "20 20 20 20 20 20 20 20 30 41 31 42 e9 31 32 33 34 35 36 37 38 39 30 80"}})},
          {"scsi3",
           {{key_inquiry_hex,
             "01 80 05 12 5b 00 10 02 48 50 20 20 20 20 20 20 55 6c 74 72 69 75 6d 20 33 2d 53 43 "
             "53 49 20 20 47 32 35 44 48 55 31 39 30 37 30 31 32 33 20 20"},
            {key_inquiry_length, 96}}},
          {"vendor_data",
           {{key_inquiry_hex,
             "01 80 02 02 3b 00 00 00 45 58 41 42 59 54 45 20 45 58 42 2d 38 35 30 35 20 20 "
             "20 20 20 20 20 20 30 41 31 42 53 30 30 30 30 30 30 30 30 30 30 31 de ad be ef"},
            {key_inquiry_length, 64}}},
          {"short", drive("EXABYTE", "EXB-8505", "0A1B", "S00000000001", {{key_inquiry_length, 20}})},
          {"nothing", {{key_inquiry_length, 0}}},
          {"blanks", drive("HP      ", "  C1533A", "    ", "            ")}}}};
}

// Drives whose commands fail, every time.
json failing_host()
{
    return json{
        {key_entries,
         {entry("0ln", "check"), entry("1ln", "eio"), entry("2ln", "transport"), entry("3ln", "fine")}},
        {key_drives,
         {{"check",
           {{key_faults,
             {{{key_call, "inquiry"},
               {key_count, 0},
               {key_status, 2},
               {key_sense, "70 00 02 00 00 00 00 0a 00 00 00 00 04 01 00 00 00 00"}}}}}},
          {"eio", {{key_faults, {{{key_call, "inquiry"}, {key_count, 0}, {key_errno, 5}}}}}},
          {key_transport, {{key_faults, {{{key_call, "inquiry"}, {key_count, 0}, {key_transport, "host"}}}}}},
          {"fine",
           {{key_faults,
             {{{key_call, "block_limits"},
               {key_count, 0},
               {key_status, 2},
               {key_sense, "70 00 02 00 00 00 00 0a 00 00 00 00 3a 00 00 00 00 00"}}}}}}}}};
}

struct host_case {
    const char *name;
    json scenario;
};

std::vector<host_case> host_cases()
{
    return {
        {"mixed", mixed_host()},
        {"odd_identities", odd_host()},
        {"failing_commands", failing_host()},
        {"no_directory", json{{key_rmt_errno, 2}}},
        {"empty_directory", json{{key_entries, json::array()}}},
        {"drive_type_refused",
         json{{key_entries, {entry("0ln", "d"), entry("1ln", "d")}},
              {key_drives,
               {{"d", {{key_faults, {{{key_call, "mtiocget"}, {key_count, 0}, {key_errno, 22}}}}}}}}}},
    };
}

TEST(record, a_recorded_machine_lists_byte_for_byte_as_the_machine)
{
    for (const host_case &c : host_cases()) {
        SCOPED_TRACE(c.name);
        mc_dir_ptr dir = mc_own_temp_dir();
        recorded r = run_recorder(*dir, c.scenario, {"-o", "out.json"});
        ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
        const json replay = json::parse(r.file, nullptr, false);
        ASSERT_FALSE(replay.is_discarded()) << r.file;

        outcome host = run_to_end("", {}, c.scenario);
        outcome again = run_to_end("", {}, replay);
        EXPECT_EQ(again.out, host.out);
        EXPECT_EQ(again.err, host.err);
        EXPECT_EQ(again.status, host.status);
        EXPECT_FALSE(host.out.empty() && host.err.empty());
    }
}

// Chooses drive 0, confirms, presses Enter after the download, quits: the
// whole screen of a traced run, chunk sizes and eject line included.
std::string download_screen(const std::string &dir, const json &scenario)
{
    std::string image;
    for (int i = 0; i < 2500; i++)
        image += std::to_string(1000 + i);
    const std::string path = mc_write_file(dir, "firmware.bin", image);
    mc_run_ptr run_owner = mc_start_in(dir, {"-t", path}, scenario.dump());
    mc_run *run = run_owner.get();
    const bool came = reply(run, "(-1 to quit)]: ", "0") && reply(run, "(Y/N) : ", "y") &&
                      reply(run, "Press <Enter> to Continue", "") && reply(run, "(-1 to quit)]: ", "-1");
    mc_wait(run);
    std::string screen = mc_stdout(run) + "\n-- stderr --\n" + mc_stderr(run);
    EXPECT_TRUE(came) << screen;
    return screen;
}

TEST(record, a_recorded_machine_shows_the_same_menu_and_download)
{
    mc_dir_ptr dir = mc_own_temp_dir();
    recorded r = run_recorder(*dir, mixed_host(), {"-o", "out.json"});
    ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
    const std::string host = download_screen(*dir, mixed_host());
    EXPECT_NE(host.find("Maximum block length limit: 4096"), std::string::npos) << host;
    // The recorder cannot read whether a drive takes offsets in mode 5; it
    // writes that it does, as this EXABYTE does, so the chunks go through.
    EXPECT_NE(host.find("Downloading Successful"), std::string::npos) << host;
    const json replay = json::parse(r.file);
    EXPECT_EQ(download_screen(*dir, replay), host);
}

TEST(record, identities_pending_sense_and_limits_are_kept_as_the_drives_hold_them)
{
    mc_dir_ptr dir = mc_own_temp_dir();
    recorded mixed = run_recorder(*dir, mixed_host(), {"-o", "mixed.json"}, "mixed.json");
    recorded odd = run_recorder(*dir, odd_host(), {"-o", "odd.json"}, "odd.json");
    ASSERT_TRUE(mc_exited_with(mixed.status, 0)) << mixed.err;
    ASSERT_TRUE(mc_exited_with(odd.status, 0)) << odd.err;
    const json m = json::parse(mixed.file), o = json::parse(odd.file);

    // Plain identities stay readable text; what text would change is kept raw.
    EXPECT_EQ(m["drives"]["0ln"].value("vendor", ""), "EXABYTE");
    EXPECT_EQ(m["drives"]["0ln"].value("pending_sense", ""),
              "70 00 06 00 00 00 00 0a 00 00 00 00 29 00 00 00 00 00");
    EXPECT_FALSE(m["drives"]["2ln"].contains("pending_sense"));
    EXPECT_EQ(m["drives"]["2ln"].value("inquiry_length", 0), 36);
    EXPECT_EQ(m["drives"]["4ln"].value("block_limits_hex", ""), "00 00 80 00 00 04");
    EXPECT_EQ(m["drives"]["0ln"].value("max_block", 0), 4096);
    EXPECT_EQ(m["drives"]["0ln"].value("tape_loaded", true), false);
    EXPECT_EQ(m["drives"]["2ln"].value("tape_loaded", false), true);
    EXPECT_EQ(o["drives"]["6ln"].value("vendor", "?"), "HP");
    for (const char *raw : {"0ln", "1ln", "2ln", "3ln"})
        EXPECT_TRUE(o["drives"][raw].contains("inquiry_hex")) << raw;
    EXPECT_EQ(o["drives"]["2ln"].value("inquiry_length", 0), 96);
    EXPECT_EQ(o["drives"]["3ln"].value("inquiry_hex", "").substr(48 * 3),
              "de ad be ef 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(o["drives"]["4ln"].value("inquiry_length", -1), 20);
    EXPECT_EQ(o["drives"]["5ln"].value("inquiry_length", -1), 0);

    // The nodes: the order of the directory, skipped names by name only, the errno, the node without a drive.
    EXPECT_EQ(m["entries"],
              json::parse(R"([{"name":"0"},{"name":"0ln","drive":"0ln"},{"name":"1ln","open_errno":6},
        {"name":"2ln","drive":"2ln"},{"name":"0lbn"},{"name":"4ln","drive":"4ln"},
        {"name":"5ln","drive":"5ln"},{"name":"6ln","drive":"6ln"},{"name":"7ln","drive":"7ln"}])"));

    // What cannot be read stands in with its default, and the drive's comment says so.
    const json &d = m[key_drives]["0ln"];
    EXPECT_EQ(d["modes"], json::parse("[4, 5, 7]"));
    ASSERT_TRUE(d["comment"].is_array());
    std::string comment;
    for (const json &line : d[key_comment])
        comment += line.get<std::string>() + "\n";
    EXPECT_NE(comment.find("modes:"), std::string::npos) << comment;
    EXPECT_NE(comment.find("new_revision:"), std::string::npos) << comment;
    EXPECT_NE(comment.find("unit serial number (page 80h): \"S00000000001\""), std::string::npos) << comment;

    // Just powered on: the unit attention the first REQUEST SENSE found, through the generic node.
    const std::string attention = m[key_drives]["5ln"].value("pending_sense", "");
    EXPECT_EQ(attention.substr(0, 8), "70 00 06") << attention;
    EXPECT_EQ(attention.substr(36, 5), "29 00") << attention;
    EXPECT_TRUE(m["comment"].is_array());
}

// Standard error: one line per entry of the directory, then the file's line.
TEST(record, says_one_line_per_node)
{
    mc_dir_ptr dir = mc_own_temp_dir();
    recorded r = run_recorder(*dir, mixed_host(), {"-o", "out.json"});
    ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
    std::vector<std::string> nodes;
    std::istringstream lines(r.err);
    std::string line, last;
    while (std::getline(lines, line)) {
        if (line.rfind("mcload-record: /dev/rmt/", 0) == 0)
            nodes.push_back(line.substr(24, line.find(':', 24) - 24));
        last = line;
    }
    EXPECT_EQ(nodes, (std::vector<std::string>{"0", "0ln", "1ln", "2ln", "0lbn", "4ln", "5ln", "6ln", "7ln"}))
        << r.err;
    EXPECT_EQ(last, "mcload-record: wrote out.json: 9 entries, 6 drives");
    EXPECT_NE(r.err.find("/dev/rmt/1ln: does not open: No such device or address (errno 6)"),
              std::string::npos)
        << r.err;
}

// Everything the recording did, as the simulator saw it: only reads.
TEST(record, sends_only_commands_that_change_nothing)
{
    for (const host_case &c : host_cases()) {
        SCOPED_TRACE(c.name);
        mc_dir_ptr dir = mc_own_temp_dir();
        recorded r = run_recorder(*dir, c.scenario, {"-o", "out.json"});
        ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
        for (const json &e : r.transcript) {
            const std::string ev = e.value("ev", "");
            if (ev == "open" && e.value("path_only", false)) {
                EXPECT_EQ(e.value("flags", -1), O_PATH | O_CLOEXEC) << e.dump();
            } else if (ev == "open") {
                EXPECT_EQ(e.value("flags", -1) & O_ACCMODE, O_RDONLY) << e.dump();
                EXPECT_NE(e.value("flags", 0) & O_NONBLOCK, 0) << e.dump();
            } else if (ev == "sg_io") {
                const std::string cdb = e.value("cdb", "");
                const bool allowed = cdb == "03 00 00 00 ff 00" || cdb == "05 00 00 00 00 00" ||
                                     (cdb.rfind("12 00 00 00 ", 0) == 0 && cdb.size() == 17) ||
                                     cdb == "12 01 00 00 ff 00" || cdb == "12 01 80 00 ff 00";
                EXPECT_TRUE(allowed) << e.dump();
                EXPECT_EQ(e.value("dir", ""), "from_dev") << e.dump();
            } else {
                EXPECT_TRUE(ev == "opendir" || ev == "close" || ev == "mtiocget" || ev == "ioctl")
                    << e.dump();
                // What a node without a drive refuses (SG_IO, MTIOCGET), or a tape driver
                // that lost its position (the address questions too).
                const unsigned long request = e.value("request", 0ul);
                EXPECT_TRUE(ev != "ioctl" || request == SG_IO || request == MTIOCGET ||
                            request == SCSI_IOCTL_GET_IDLUN || request == SCSI_IOCTL_GET_BUS_NUMBER)
                    << e.dump();
            }
        }
    }
}

TEST(record, keeps_an_existing_file_unless_forced)
{
    mc_dir_ptr dir = mc_own_temp_dir();
    mc_write_file(*dir, "out.json", "keep me\n");
    recorded kept = run_recorder(*dir, mixed_host(), {"-o", "out.json"});
    EXPECT_TRUE(mc_exited_with(kept.status, 1)) << kept.err;
    EXPECT_EQ(kept.file, "keep me\n");
    EXPECT_EQ(kept.err, "mcload-record: out.json: exists; -f overwrites it\n");
    for (const json &e : kept.transcript)  // refused before any drive was touched
        EXPECT_NE(e.value("ev", ""), "open") << e.dump();

    recorded forced = run_recorder(*dir, mixed_host(), {"-f", "-o", "out.json"});
    EXPECT_TRUE(mc_exited_with(forced.status, 0)) << forced.err;
    EXPECT_TRUE(json::parse(forced.file, nullptr, false).contains("entries")) << forced.file;
}

TEST(record, fails_when_the_file_cannot_be_written)
{
    mc_dir_ptr dir = mc_own_temp_dir();
    recorded r = run_recorder(*dir, mixed_host(), {"-o", "no/such/dir/out.json"}, "");
    EXPECT_TRUE(mc_exited_with(r.status, 1)) << r.err;
    EXPECT_NE(
        r.err.find("mcload-record: no/such/dir/out.json: cannot be written: No such file or directory\n"),
        std::string::npos)
        << r.err;
}

TEST(record, usage_without_a_file)
{
    mc_dir_ptr dir = mc_own_temp_dir();
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"-x", "-o", "f"}, {"-o"}}) {
        recorded r = run_recorder(*dir, mixed_host(), args, "");
        EXPECT_TRUE(mc_exited_with(r.status, 2)) << r.err;
        EXPECT_EQ(r.err.rfind("usage: mcload-record [-f] -o FILE [NODE[=NAME]...]\n", 0), 0u) << r.err;
    }
}

TEST(record, records_only_the_nodes_named_and_under_the_names_given)
{
    mc_dir_ptr dir = mc_own_temp_dir();
    const json host = mixed_host();
    recorded r =
        run_recorder(*dir, host, {"-o", "out.json", "/dev/rmt/2ln", "/dev/rmt/0ln=9ln", "/dev/rmt/1ln"});
    ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
    std::vector<std::string> named, opened;
    for (const json &e : r.transcript) {
        EXPECT_NE(e.value("ev", ""), "opendir");
        // Each named node looked up once, then opened through its descriptor; the
        // opens of a drive's generic node are not nodes of their own.
        if (e.value("ev", "") == "open" && e.value("path_only", false))
            named.push_back(e.value("path", ""));
        else if (e.value("ev", "") == "open" && e.value("path", "").rfind("/dev/sg", 0) != 0)
            opened.push_back(e.value("node", "?"));
    }
    EXPECT_EQ(named, (std::vector<std::string>{"/dev/rmt/2ln", "/dev/rmt/0ln", "/dev/rmt/1ln"}));
    EXPECT_EQ(opened, (std::vector<std::string>{"2ln", "0ln", "1ln"}));
    const json s = json::parse(r.file);
    EXPECT_EQ(s["entries"], json::parse(R"([{"name":"2ln","drive":"2ln"},{"name":"9ln","drive":"9ln"},
                                             {"name":"1ln","open_errno":6}])"));
    EXPECT_EQ(s["drives"]["9ln"].value("vendor", ""), "EXABYTE");
}

// The names in dir, sorted, but for the test's own files.
std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != "host.json" && name != "record.jsonl" &&
            name != "record.err")
            names.push_back(name);
    }
    if (d != nullptr)
        closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// An O_PATH open only names a node: it reaches no driver.
bool touched_a_drive(const recorded &r)
{
    for (const json &e : r.transcript)
        if ((e.value("ev", "") == "open" && !e.value("path_only", false)) || e.value("ev", "") == "opendir")
            return true;
    return false;
}

// A write that fails at any step leaves the old file byte for byte and no
// other file behind; without an old file, no file at all.
TEST(record, a_failed_write_leaves_the_old_file_and_nothing_else)
{
    struct write_case {
        const char *name;
        const char *shim;  // RECORD_SHIM_... beside RECORD_SHIM_DIR
        const char *reason;
    };
    const write_case cases[] = {
        {"disk full after 100 bytes", "RECORD_SHIM_SPACE=100", "No space left on device"},
        {"disk full at once", "RECORD_SHIM_SPACE=0", "No space left on device"},
        {"fsync fails", "RECORD_SHIM_FSYNC_ERRNO=5", "Input/output error"},
        {"rename fails", "RECORD_SHIM_RENAME_ERRNO=18", "Invalid cross-device link"},
    };
    for (const write_case &c : cases) {
        for (bool old_file : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (old_file ? ", over an old file" : ", no old file"));
            mc_dir_ptr dir = mc_own_temp_dir();
            if (old_file)
                mc_write_file(*dir, "out.json", "keep me\n");
            recorded r = run_recorder(*dir, mixed_host(), {"-f", "-o", "out.json"},
                                      old_file ? "out.json" : "", {"RECORD_SHIM_DIR=" + *dir, c.shim});
            EXPECT_TRUE(mc_exited_with(r.status, 1)) << r.err;
            EXPECT_EQ(r.err.substr(r.err.rfind("mcload-record: ")),
                      std::string("mcload-record: out.json: cannot be written: ") + c.reason + "\n")
                << r.err;
            EXPECT_EQ(r.file, old_file ? "keep me\n" : "");
            EXPECT_EQ(files_in(*dir),
                      old_file ? std::vector<std::string>{"out.json"} : std::vector<std::string>{});
        }
    }
}

// The new file replaces the old one whole, with mode 0644 less the umask, and
// nothing else is left; without -f a file that appeared meanwhile is kept.
TEST(record, a_whole_file_replaces_the_old_one)
{
    mc_dir_ptr dir = mc_own_temp_dir();
    mc_write_file(*dir, "out.json", "keep me\n");
    chmod((*dir + "/out.json").c_str(), 0600);
    recorded r = run_recorder(*dir, mixed_host(), {"-f", "-o", "out.json"});
    ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
    EXPECT_TRUE(json::parse(r.file, nullptr, false).contains("entries")) << r.file;
    EXPECT_EQ(r.file.back(), '\n');
    struct stat st {};
    ASSERT_EQ(stat((*dir + "/out.json").c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    EXPECT_EQ(files_in(*dir), std::vector<std::string>{"out.json"});

    recorded fresh = run_recorder(*dir, mixed_host(), {"-o", "sub/new.json"}, "sub/new.json");
    EXPECT_TRUE(mc_exited_with(fresh.status, 1)) << fresh.err;  // no folder sub
    EXPECT_EQ(files_in(*dir), std::vector<std::string>{"out.json"});
}

// A path that names anything but a regular file is refused, -f or not,
// before any drive is touched, and stays as it was.
TEST(record, a_target_that_is_not_a_regular_file_is_left_alone)
{
    mc_dir_ptr dir = mc_own_temp_dir();
    const std::string devs = *dir + "/devs";
    ASSERT_EQ(mkdir(devs.c_str(), 0755), 0);
    mc_write_file(*dir, "real.json", "keep me\n");
    ASSERT_EQ(symlink("../real.json", (devs + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((devs + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((devs + "/folder").c_str(), 0755), 0);
    struct target_case {
        const char *name;
        const char *kind;
    };
    std::vector<target_case> cases = {
        {"link", "a symbolic link"}, {"fifo", "a FIFO"}, {"folder", "a directory"}};
    // /dev/full's numbers: a device node as root, where mknod is allowed.
    if (mknod((devs + "/full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0)
        cases.push_back({"full", "a character device"});
    else
        ADD_FAILURE() << "mknod: " << strerror(errno) << " (the test runs as root)";
    for (const target_case &c : cases) {
        for (bool force : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (force ? " -f" : ""));
            const std::string target = std::string("devs/") + c.name;
            std::vector<std::string> args = {"-o", target};
            if (force)
                args.insert(args.begin(), "-f");
            recorded r = run_recorder(*dir, mixed_host(), args, "");
            EXPECT_TRUE(mc_exited_with(r.status, 1)) << r.err;
            EXPECT_EQ(r.err, "mcload-record: " + target + ": is " + c.kind +
                                 ", not a regular file; left as it is\n");
            EXPECT_FALSE(touched_a_drive(r));
        }
    }
    struct stat st {};
    ASSERT_EQ(lstat((devs + "/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(*dir + "/real.json"), "keep me\n");
    ASSERT_EQ(lstat((devs + "/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    if (lstat((devs + "/full").c_str(), &st) == 0) {
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, makedev(1, 7));
    }
    std::vector<std::string> left;
    DIR *d = opendir(devs.c_str());
    while (dirent *e = d != nullptr ? readdir(d) : nullptr)
        left.push_back(e->d_name);
    closedir(d);
    EXPECT_EQ(left.size(), cases.size() + 2) << "nothing added beside them";
}

// One drive behind eight nodes: the simulator numbers the first four as the
// tape driver's no-rewind nodes (nst0, nst0l, nst0m, nst0a), the next four as
// rewinding ones (st0 ...); a node without a drive is /dev/null.
json nodes_host()
{
    json d = drive("EXABYTE", "EXB-8505", "0A1B", "S1");
    json entries = json::array();
    for (const char *name : {"nst0", "nst0l", "nst0m", "nst0a", "st0", "st0l", "st0m", "st0a"})
        entries.push_back(entry(name, "d"));
    entries.push_back(json{{key_name, "plain"}});
    return json{{key_entries, entries}, {key_drives, {{"d", d}}}};
}

TEST(record, a_named_node_that_would_rewind_is_refused_before_any_is_opened)
{
    mc_dir_ptr dir = mc_own_temp_dir();
    mc_write_file(*dir, "file", "x");
    struct node_case {
        std::string node;
        std::string reason;
    };
    const std::string rewinding = ": closing it would rewind the tape; name its no-rewind node";
    const node_case cases[] = {
        {"/dev/rmt/st0", "a rewinding tape node (minor 0, without 0x80)" + rewinding},
        {"/dev/rmt/st0a", "a rewinding tape node (minor 96, without 0x80)" + rewinding},
        {"/dev/rmt/plain", "a character device 1:3, not a tape node (major 9)"},
        {"/dev/rmt/gone", "cannot be examined: No such file or directory (errno 2)"},
        {"file", "a regular file, not a tape node"},
        {".", "a directory, not a tape node"},
    };
    for (const node_case &c : cases) {
        SCOPED_TRACE(c.node);
        // Named alone, and after a node that would be fine: neither is opened.
        for (const std::vector<std::string> &nodes :
             {std::vector<std::string>{c.node}, {"/dev/rmt/nst0", c.node + "=9ln"}}) {
            std::vector<std::string> args = {"-o", "out.json"};
            args.insert(args.end(), nodes.begin(), nodes.end());
            recorded r = run_recorder(*dir, nodes_host(), args, "");
            EXPECT_TRUE(mc_exited_with(r.status, 1)) << r.err;
            EXPECT_EQ(r.err, "mcload-record: " + c.node + ": refused, not opened: " + c.reason +
                                 "\nmcload-record: nothing recorded; out.json not written\n");
            EXPECT_FALSE(touched_a_drive(r)) << r.err;
            EXPECT_EQ(files_in(*dir), std::vector<std::string>{"file"});
        }
    }
    // Every no-rewind node is taken.
    recorded r = run_recorder(
        *dir, nodes_host(),
        {"-o", "out.json", "/dev/rmt/nst0=0ln", "/dev/rmt/nst0l", "/dev/rmt/nst0m", "/dev/rmt/nst0a"});
    ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
    EXPECT_EQ(json::parse(r.file)["entries"].size(), 4u);
}

json unit_attention_sense(const char *asc_ascq)
{
    return std::string("70 00 06 00 00 00 00 0a 00 00 00 00 ") + asc_ascq + " 00 00 00 00";
}

// How many of a command the recorder sent, by its first CDB byte.
int sent(const recorded &r, const std::string &opcode)
{
    int n = 0;
    for (const json &e : r.transcript)
        n += e.value("ev", "") == "sg_io" && e.value("cdb", "").rfind(opcode + " ", 0) == 0;
    return n;
}

std::string comment_of(const json &drive)
{
    std::string text;
    for (const json &line : drive[key_comment])
        text += line.get<std::string>() + "\n";
    return text;
}

// Unit attentions pass: REQUEST SENSE is sent again while one comes, a
// command that meets one is sent again once; they are recorded as the
// pending sense and listed, not as faults. A command that still fails is.
TEST(record, unit_attentions_that_pass_are_consumed_not_recorded_as_faults)
{
    struct attention_case {
        const char *name;
        json drive;
        int request_senses;  // sent in all
        int block_limits;
        int consumed;       // in the terminal line
        const char *first;  // ASC of the pending sense
        bool block_limits_fault;
    };
    const json two = {{key_power_on, true}, {key_pending_sense, unit_attention_sense("28 00")}};
    json silent = two;
    // The first REQUEST SENSE comes back empty and clears nothing: READ BLOCK LIMITS meets the attentions.
    silent[key_faults] = {{{key_call, "request_sense"}, {key_status, 0}}};
    json stuck = json{{key_faults,
                       {{{key_call, "block_limits"},
                         {key_count, 0},
                         {key_status, 2},
                         {key_sense, unit_attention_sense("29 00")}}}}};
    const attention_case cases[] = {
        {"two pending", two, 3, 1, 2, "29 00", false},
        {"met by a command", silent, 2, 2, 2, "29 00", false},
        {"one that never passes", stuck, 2, 2, 0, nullptr, true},
    };
    for (const attention_case &c : cases) {
        SCOPED_TRACE(c.name);
        mc_dir_ptr dir = mc_own_temp_dir();
        json d = drive("EXABYTE", "EXB-8505", "0A1B", "S1", c.drive);
        d[key_modes] = {5};
        d[key_mode5_offsets] = true;
        const json host = {{key_entries, {entry("0ln", "d")}}, {key_drives, {{"d", d}}}};
        recorded r = run_recorder(*dir, host, {"-o", "out.json"});
        ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
        EXPECT_EQ(sent(r, "03"), c.request_senses) << r.err;
        EXPECT_EQ(sent(r, "05"), c.block_limits);
        const json rec = json::parse(r.file)[key_drives]["0ln"];
        const std::string comment = comment_of(rec);
        bool fault = false;
        for (const json &f : rec.value("faults", json::array()))
            fault = fault || f["call"] == "block_limits";
        EXPECT_EQ(fault, c.block_limits_fault) << rec.dump(1);
        if (c.consumed > 0) {
            EXPECT_EQ(rec.value("pending_sense", "").substr(36, 5), c.first) << rec.dump(1);
            EXPECT_NE(
                r.err.find("sense pending (" + std::to_string(c.consumed) + " unit attentions consumed), "),
                std::string::npos)
                << r.err;
            EXPECT_NE(comment.find("unit attention 1, given up to "), std::string::npos) << comment;
            EXPECT_NE(comment.find("unit attention 2, given up to "), std::string::npos) << comment;
            EXPECT_NE(comment.find("28 00"), std::string::npos) << comment;
        } else {
            EXPECT_FALSE(rec.contains("pending_sense")) << rec.dump(1);
            EXPECT_EQ(r.err.find("consumed"), std::string::npos) << r.err;
        }
        // Rehearsed on the recording, the download goes through where the host's would.
        if (!c.block_limits_fault) {
            EXPECT_NE(download_screen(*dir, json::parse(r.file)).find("Downloading Successful"),
                      std::string::npos);
        }
    }
}

// Whatever sense and identity the drives send, the recorder's file loads in
// the simulator, and mcload lists the recording as it lists the host.
TEST(record, every_recording_of_hostile_drives_loads)
{
    std::string long_sense = "70 00 06 00 00 00 00 f7 00 00 00 00 29 00";
    for (int i = 14; i < 255; i++)
        long_sense += " 5a";
    std::string all_ff = "01 80 02 02 fa 00 00 00";
    for (int i = 8; i < 255; i++)
        all_ff += " ff";
    const std::string sense_18 = "70 00 02 00 00 00 00 0a 00 00 00 00 04 01 00 00 00 00";
    struct hostile_case {
        const char *name;
        json drive;
        std::vector<std::string> shim;
        const char *field;     // a field of the recorded drive to check, or null
        std::string expected;  // its value
    };
    const std::vector<hostile_case> cases = {
        {"sense of 255 bytes",
         {{key_pending_sense, long_sense}},
         {},
         "pending_sense",
         "70 00 06 00 00 00 00 f4 00 00 00 00 29 00" + long_sense.substr(13 * 3 + 2, (252 - 14) * 3)},
        {"byte 7 says 255, 18 sent",
         {{key_pending_sense, unit_attention_sense("29 00")}},
         {"RECORD_SHIM_SENSE7=255"},
         "pending_sense",
         unit_attention_sense("29 00")},
        {"fault sense says 255",
         {{key_faults, {{{key_call, "inquiry"}, {key_count, 0}, {key_status, 2}, {key_sense, sense_18}}}}},
         {"RECORD_SHIM_SENSE7=255"},
         nullptr,
         ""},
        {"byte 7 says 0, 18 sent",
         {{key_pending_sense, unit_attention_sense("29 00")}},
         {"RECORD_SHIM_SENSE7=0"},
         "pending_sense",
         "70 00 06 00 00 00 00 00"},
        {"descriptor sense",
         {{key_faults,
           {{{key_call, "block_limits"},
             {key_count, 0},
             {key_status, 2},
             {key_sense, "72 05 24 00 00 00 00 00"}}}}},
         {},
         nullptr,
         ""},
        {"terminal escapes",
         {{key_inquiry_hex, "01 80 02 02 2b 00 00 00 1b 5b 32 4a 07 08 7f 09 1b 5b 38 6d 00 0d 0a 22 5c ff "
                            "80 9b 20 20 20 20 30 41 1b 42 0a 53 00 7f 22 5c 30 30 30 30 30 31"}},
         {},
         "inquiry_hex",
         ""},
        {"255 bytes of ff",
         {{key_inquiry_hex, all_ff}, {key_inquiry_length, 255}},
         {},
         "inquiry_length",
         "255"},
        {"no data", {{key_inquiry_length, 0}}, {}, "inquiry_length", "0"},
        {"quotes and backslashes", drive("\"\\\"\\", "\\\\\"\"/", "\\\"", "\"'\\"), {}, nullptr, ""},
    };
    for (const hostile_case &c : cases) {
        SCOPED_TRACE(c.name);
        mc_dir_ptr dir = mc_own_temp_dir();
        const json host = {{key_entries, {entry("0ln", "d")}}, {key_drives, {{"d", c.drive}}}};
        recorded r = run_recorder(*dir, host, {"-o", "out.json"}, "out.json", c.shim);
        ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
        const json replay = json::parse(r.file, nullptr, false);
        ASSERT_FALSE(replay.is_discarded()) << r.file;
        outcome host_run = run_to_end("", {}, host), again = run_to_end("", {}, replay);
        EXPECT_EQ(again.err.find("mcload-sim:"), std::string::npos) << again.err;
        EXPECT_FALSE(WIFEXITED(again.status) && WEXITSTATUS(again.status) == 99) << again.err;
        EXPECT_EQ(again.out, host_run.out);
        if (c.field != nullptr && !c.expected.empty()) {
            const json &value = replay[key_drives]["0ln"][c.field];
            EXPECT_EQ(value.is_string() ? value.get<std::string>() : value.dump(), c.expected);
        }
    }
}

// Nothing a drive or a directory holds reaches the terminal as a control
// byte: no name can end a line and forge the recorder's own.
TEST(record, names_and_identities_cannot_drive_the_terminal)
{
    mc_dir_ptr dir = mc_own_temp_dir();
    const std::string forged = "a\nmcload-record: wrote fake.json: 9 entries, 9 drives";
    const json host = {
        {key_entries,
         {json{{key_name, forged}}, json{{key_name, "b\x1b[2J\x07\x7f"}},
          json{{key_name, "c\xc2\x9b"
                          "6n\xc2\x85\xc3\xa9"}},
          entry("0ln", "d")}},
        {key_drives,
         {{"d",
           {{key_inquiry_hex, "01 80 02 02 2b 00 00 00 1b 5b 32 4a 07 08 7f 09 1b 5b 38 6d 0d 0a 22 5c 20 20 "
                              "20 20 20 20 20 20 30 41 1b 42 0a 53 00 7f 22 5c 30 30 30 30 30 31"}}}}}};
    recorded r = run_recorder(*dir, host, {"-o", "out.json"});
    ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
    for (char c : r.err) {
        const unsigned char byte = static_cast<unsigned char>(c);
        EXPECT_FALSE((byte >= 0x01 && byte <= 0x1F && byte != '\n') || (byte >= 0x7F && byte <= 0x9F))
            << "byte " << int(byte) << " in\n"
            << r.err;
    }
    std::istringstream lines(r.err);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    ASSERT_EQ(all.size(), 5u) << r.err;
    EXPECT_EQ(all[0],
              "mcload-record: /dev/rmt/a.mcload-record: wrote fake.json: 9 entries, 9 drives: not a node "
              "mcload scans; listed by name, not opened");
    EXPECT_EQ(all[1], "mcload-record: /dev/rmt/b.[2J..: not a node mcload scans; listed by name, not opened");
    // The C1 controls CSI (9Bh) and NEL (85h), here the second bytes of their UTF-8 form: dots; é stays.
    EXPECT_EQ(all[2],
              "mcload-record: /dev/rmt/c\xc2.6n\xc2.\xc3\xa9: not a node mcload scans; listed by name, not "
              "opened");
    EXPECT_EQ(all[3].rfind("mcload-record: /dev/rmt/0ln: vendor \".[2J....\" product \".[8m..\"\\x5c    ", 0),
              0u)
        << all[3];
    EXPECT_EQ(all[4], "mcload-record: wrote out.json: 4 entries, 1 drives");
    // The file keeps the names as they are.
    EXPECT_EQ(json::parse(r.file)["entries"][0]["name"], forged);
}

// An exception after the drives were probed (here memory that runs out) ends
// the run with a line and status 1, and leaves no file.
TEST(record, a_failure_inside_ends_with_a_line_and_no_file)
{
#ifdef RECORD_ASAN
    GTEST_SKIP() << "the sanitizer's allocator takes operator new before the shim's";
#endif
    mc_dir_ptr dir = mc_own_temp_dir();
    recorded r = run_recorder(*dir, mixed_host(), {"-o", "out.json"}, "", {"RECORD_SHIM_BAD_ALLOC=6"});
    EXPECT_TRUE(mc_exited_with(r.status, 1)) << mc_status_text(r.status) << "\n" << r.err;
    EXPECT_EQ(r.err.substr(r.err.rfind("mcload-record: ")),
              "mcload-record: probing /dev/rmt/7ln failed: std::bad_alloc; nothing written\n")
        << r.err;
    int probed = 0;  // the six drives that open
    for (const json &e : r.transcript)
        probed += e.value("ev", "") == "mtiocget";
    EXPECT_EQ(probed, 6);
    EXPECT_EQ(files_in(*dir), std::vector<std::string>{});
}

// The drive nodes a run reached, by the node each open found (path-only
// opens, which reach no driver, and the generic nodes left out).
std::vector<std::string> nodes_opened(const recorded &r)
{
    std::vector<std::string> nodes;
    for (const json &e : r.transcript)
        if (e.value("ev", "") == "open" && !e.value("path_only", false) &&
            e.value("path", "").rfind("/dev/sg", 0) != 0)
            nodes.push_back(e.contains("node") ? e.value("node", "") : e.value("path", ""));
    return nodes;
}

// The node checked is the node opened: a link swapped after the check (here
// every later lookup of the path finds the other node) opens nothing else.
TEST(record, a_node_swapped_after_its_check_is_not_the_one_opened)
{
    const char *const swaps[] = {"/dev/rmt/st0",
                                 "/dev/rmt/plain"};  // a rewinding node; a node without a drive
    for (const char *other : swaps) {
        SCOPED_TRACE(other);
        mc_dir_ptr dir = mc_own_temp_dir();
        recorded r = run_recorder(*dir, nodes_host(), {"-o", "out.json", "/dev/rmt/nst0"}, "out.json",
                                  {std::string("RECORD_SHIM_SWAP=/dev/rmt/nst0=") + other});
        ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
        EXPECT_EQ(nodes_opened(r), std::vector<std::string>{"nst0"});
        const json s = json::parse(r.file);
        EXPECT_EQ(s[key_entries], json::parse(R"([{"name":"nst0","drive":"nst0"}])"));
        EXPECT_EQ(s[key_drives]["nst0"].value("vendor", ""), "EXABYTE");
    }
}

// Without node names the scan checks every node it would open as a named
// run does: one that would rewind, or is no tape node, is left out unopened
// with its line, and the others are recorded.
TEST(record, the_scan_leaves_out_a_node_that_would_rewind)
{
    mc_dir_ptr dir = mc_own_temp_dir();
    json entries = json::array();
    for (const char *name : {"nst0", "nst0l", "nst0m", "nst0a"})
        entries.push_back(entry(name, "d"));
    entries.push_back(entry("0ln", "d"));  // the drive's fifth node: st0, which rewinds
    entries.push_back(entry("1ln", "e"));
    entries.push_back(json{{key_name, "2ln"}});  // no drive: /dev/null
    const json host = {
        {key_entries, entries},
        {key_drives,
         {{"d", drive("EXABYTE", "EXB-8505", "0A1B", "S1")}, {"e", drive("HP", "C1533A", "9503", "S2")}}}};
    recorded r = run_recorder(*dir, host, {"-o", "out.json"});
    ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
    EXPECT_EQ(nodes_opened(r), std::vector<std::string>{"1ln"});
    EXPECT_NE(
        r.err.find("mcload-record: /dev/rmt/0ln: refused, not opened: a rewinding tape node (minor 0, "
                   "without 0x80): closing it would rewind the tape; name its no-rewind node; left out\n"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("mcload-record: /dev/rmt/2ln: refused, not opened: a character device 1:3, not a "
                         "tape node (major 9); left out\n"),
              std::string::npos)
        << r.err;
    const json s = json::parse(r.file);
    EXPECT_EQ(s[key_entries], json::parse(R"([{"name":"nst0"},{"name":"nst0l"},{"name":"nst0m"},
                                              {"name":"nst0a"},{"name":"1ln","drive":"1ln"}])"));
}

// A target whose folder cannot take the new file ends the run before any
// drive is touched: no node opened, no command sent, no sense consumed.
TEST(record, an_output_that_cannot_be_written_is_known_before_any_drive_is_touched)
{
    struct output_case {
        const char *name;
        std::string target;
        std::vector<std::string> shim;
        const char *reason;
    };
    mc_dir_ptr dir = mc_own_temp_dir();
    const output_case cases[] = {
        {"missing folder", "missing/dir/out.json", {}, "No such file or directory"},
        {"read-only file system",
         "out.json",
         {"RECORD_SHIM_DIR=" + *dir, "RECORD_SHIM_CREATE_ERRNO=30"},
         "Read-only file system"},
    };
    for (const output_case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<std::string> &nodes : {std::vector<std::string>{}, {"/dev/rmt/0ln"}}) {
            std::vector<std::string> args = {"-o", c.target};
            args.insert(args.end(), nodes.begin(), nodes.end());
            recorded r = run_recorder(*dir, mixed_host(), args, "", c.shim);
            EXPECT_TRUE(mc_exited_with(r.status, 1)) << r.err;
            EXPECT_EQ(r.err, "mcload-record: " + c.target + ": cannot be written: " + c.reason + "\n");
            EXPECT_EQ(r.transcript, std::vector<json>{}) << "nothing asked of any node";
            EXPECT_EQ(files_in(*dir), std::vector<std::string>{});
        }
    }
}

// A signal while the new file exists (during the probe, or its write)
// removes it, leaves the old file as it was, and ends the run as that
// signal does.
TEST(record, a_signal_before_the_file_is_in_place_leaves_no_new_file)
{
    // The second drive's open; the one write of the whole text.
    for (const auto &[at, n] : {std::pair<const char *, int>{"open", 2}, {"write", 1}}) {
        for (const char *name : {"SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT"}) {
            SCOPED_TRACE(std::string(name) + " at " + at);
            mc_dir_ptr dir = mc_own_temp_dir();
            mc_write_file(*dir, "out.json", "keep me\n");
            json host = mixed_host();
            host[key_signals] = {{{key_at, at}, {key_n, n}, {key_signal, name}}};
            recorded r = run_recorder(*dir, host, {"-f", "-o", "out.json"});
            ASSERT_TRUE(WIFSIGNALED(r.status)) << mc_status_text(r.status) << "\n" << r.err;
            EXPECT_STREQ(sigabbrev_np(WTERMSIG(r.status)), name + 3);
            EXPECT_EQ(r.file, "keep me\n");
            for (const std::string &file : files_in(*dir))
                EXPECT_EQ(file.find(".new-"), std::string::npos) << file;
        }
    }
}

// The generic node sysfs names is kept only when it answers for the device
// the tape node was opened on: an sg number gone to another drive between
// the readlink and the open is closed again, and the commands go to the tape
// node, also when its driver has lost the tape's position.
TEST(record, a_generic_node_of_another_device_is_not_used)
{
    for (bool position_lost : {false, true}) {
        SCOPED_TRACE(position_lost ? "position lost" : "tape at its place");
        mc_dir_ptr dir = mc_own_temp_dir();
        json a = drive("EXABYTE", "EXB-8505", "0A1B", "S1");
        if (position_lost)
            a[key_power_on] = true;  // with a tape loaded: the tape driver refuses SG_IO
        const json host = {{key_entries, {entry("0ln", "a"), entry("1ln", "b")}},
                           {key_drives,
                            {{"a", a},
                             {"b", drive("HP", "C1533A", "9503", "S2",
                                         {{key_pending_sense, unit_attention_sense("28 00")}})}}}};
        recorded r = run_recorder(*dir, host, {"-o", "out.json", "/dev/rmt/0ln"}, "out.json",
                                  {"RECORD_SHIM_GENERIC=sg1"});
        ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
        // Opened and asked its address, nothing more: no command reached drive b.
        for (const json &e : r.transcript)
            EXPECT_FALSE(e.value("drive", "") == "b" && e.value("ev", "") != "close") << e.dump();
        EXPECT_EQ(r.err.find("through"), std::string::npos) << r.err;
        EXPECT_EQ(json::parse(r.file)[key_drives].size(), 1u);
    }
    // Unswapped, the generic node of the drive itself is used, also when the
    // tape driver refuses to tell the address (its position lost): sysfs then
    // names the device the descriptor is open on, which holds its number.
    for (bool position_lost : {false, true}) {
        SCOPED_TRACE(position_lost ? "unswapped, position lost" : "unswapped");
        mc_dir_ptr dir = mc_own_temp_dir();
        json a = drive("EXABYTE", "EXB-8505", "0A1B", "S1");
        if (position_lost)
            a[key_power_on] = true;
        const json host = {{key_entries, {entry("0ln", "a")}}, {key_drives, {{"a", a}}}};
        recorded r = run_recorder(*dir, host, {"-o", "out.json", "/dev/rmt/0ln"}, "out.json",
                                  {"RECORD_SHIM_GENERIC=sg0"});
        ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
        EXPECT_NE(r.err.find("(through /dev/sg0)"), std::string::npos) << r.err;
    }
}

}  // namespace
