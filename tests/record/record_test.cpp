// mcload-record on simulated hosts: a host recorded and replayed shows mcload
// the same list, menu and download, byte for byte; the recording sends only
// commands that change nothing; odd identities, failing drives and nodes that
// do not open come back as they were; an existing file is kept unless -f.
#include "expect.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/mtio.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct recorded {
    int status;  // raw wait status
    std::string err;
    std::vector<json> transcript;
    std::string file;  // the scenario written, or empty
};

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs mcload-record with args in dir, the simulator preloaded on the scenario.
recorded run_recorder(const std::string &dir, const json &scenario, const std::vector<std::string> &args,
                      const std::string &out = "out.json")
{
    const std::string scenario_path = mc_write_file(dir, "host.json", scenario.dump());
    const std::string log = dir + "/record.jsonl", err = dir + "/record.err";
    unlink(log.c_str());
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string s = *e;
        if (s.rfind("LD_PRELOAD=", 0) != 0 && s.rfind("MCLOAD_SIM", 0) != 0 && s.rfind("ASAN_OPTIONS=", 0) != 0)
            env.push_back(s);
    }
    env.push_back(std::string("LD_PRELOAD=") + RECORD_SIM_LIB);
    env.push_back("MCLOAD_SIM=" + scenario_path);
    env.push_back("MCLOAD_SIM_LOG=" + log);
#ifdef RECORD_ASAN
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1");
#endif
    std::vector<std::string> argv_text = {"mcload-record"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv, envp;
    for (std::string &s : argv_text)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        execve(RECORD_BIN, argv.data(), envp.data());
        _exit(127);
    }
    recorded r{};
    waitpid(pid, &r.status, 0);
    r.err = read_file(err);
    std::ifstream lines(log);
    std::string line;
    while (std::getline(lines, line))
        r.transcript.push_back(json::parse(line, nullptr, false));
    if (!out.empty())
        r.file = read_file(dir + "/" + out);
    return r;
}

struct dir_guard {
    std::string path = mc_temp_dir();
    ~dir_guard() { mc_remove_dir(path); }
};

json drive(const std::string &vendor, const std::string &product, const std::string &revision,
           const std::string &serial, json more = json::object())
{
    json d = sim_drive(vendor, product, revision, serial);
    d.update(more);
    return d;
}

json entry(const std::string &name, const std::string &drive_id)
{
    return json{{"name", name}, {"drive", drive_id}};
}

// A host with a drive of each family, names mcload skips, a node that does
// not open, one that answers nothing, a unit attention pending.
json mixed_host()
{
    return json{
        {"entries",
         {json{{"name", "0"}}, entry("0ln", "exabyte"), json{{"name", "1ln"}, {"open_errno", 6}}, entry("2ln", "hp"),
          json{{"name", "0lbn"}}, json{{"name", "3ln"}}, entry("4ln", "dlt"), entry("5ln", "tandberg"),
          entry("6ln", "archive"), entry("7ln", "other")}},
        {"drives",
         {{"exabyte", drive("EXABYTE", "EXB-8505", "0A1B", "S00000000001",
                            {{"modes", {5}}, {"max_block", 4096}, {"mode5_offsets", true}, {"tape_loaded", false},
                             {"pending_sense", "70 00 06 00 00 00 00 0a 00 00 00 00 29 00 00 00 00 00"}})},
          {"hp", drive("HP", "C1533A", "9503", "", {{"inquiry_length", 36}})},
          {"dlt", drive("QUANTUM", "DLT7000", "2561", "CX912P1234", {{"block_limits_hex", "00 00 80 00 00 04"}})},
          {"tandberg", drive("TANDBERG", " TDC 4222", "=06:", "0123 4567", {{"inquiry_length", 96}, {"power_on", true}})},
          {"archive", drive("ARCHIVE", "Python 25601-XXX", "2.75", "x\"y\\z")},
          {"other", drive("SONY", "SDX-500C", "0101", "")}}}};
}

// Identities the text form cannot hold.
json odd_host()
{
    return json{
        {"entries",
         {entry("0ln", "zero"), entry("1ln", "accent"), entry("2ln", "scsi3"), entry("3ln", "vendor_data"),
          entry("4ln", "short"), entry("5ln", "nothing"), entry("6ln", "blanks")}},
        {"drives",
         {// A zero byte at byte 12: the vendor column stops there, revision and serial do not.
          {"zero", {{"inquiry_hex", "01 80 02 02 2b 00 00 00 45 58 41 42 00 59 54 45 45 58 42 2d 38 35 30 35 20 20 20 20 "
                                    "20 20 20 20 30 00 31 42 53 00 30 30 30 30 30 30 30 30 30 31"}}},
          {"accent", drive("EXABYTE", "EXB-8505", "0A1B", "S1",
                           {{"inquiry_hex", "01 80 02 02 2b 00 00 00 c9 58 41 42 59 54 45 20 45 58 42 ff 38 35 30 35 "
                                            "20 20 20 20 20 20 20 20 30 41 31 42 e9 31 32 33 34 35 36 37 38 39 30 80"}})},
          {"scsi3", {{"inquiry_hex", "01 80 05 12 5b 00 10 02 48 50 20 20 20 20 20 20 55 6c 74 72 69 75 6d 20 33 2d 53 43 "
                                     "53 49 20 20 47 32 35 44 48 55 31 39 30 37 30 31 32 33 20 20"},
                     {"inquiry_length", 96}}},
          {"vendor_data", {{"inquiry_hex", "01 80 02 02 3b 00 00 00 45 58 41 42 59 54 45 20 45 58 42 2d 38 35 30 35 20 20 "
                                           "20 20 20 20 20 20 30 41 31 42 53 30 30 30 30 30 30 30 30 30 30 31 de ad be ef"},
                           {"inquiry_length", 64}}},
          {"short", drive("EXABYTE", "EXB-8505", "0A1B", "S00000000001", {{"inquiry_length", 20}})},
          {"nothing", {{"inquiry_length", 0}}},
          {"blanks", drive("HP      ", "  C1533A", "    ", "            ")}}}};
}

// Drives whose commands fail, every time.
json failing_host()
{
    return json{
        {"entries", {entry("0ln", "check"), entry("1ln", "eio"), entry("2ln", "transport"), entry("3ln", "fine")}},
        {"drives",
         {{"check", {{"faults", {{{"call", "inquiry"}, {"count", 0}, {"status", 2},
                                  {"sense", "70 00 02 00 00 00 00 0a 00 00 00 00 04 01 00 00 00 00"}}}}}},
          {"eio", {{"faults", {{{"call", "inquiry"}, {"count", 0}, {"errno", 5}}}}}},
          {"transport", {{"faults", {{{"call", "inquiry"}, {"count", 0}, {"transport", "host"}}}}}},
          {"fine", {{"faults", {{{"call", "block_limits"}, {"count", 0}, {"status", 2},
                                 {"sense", "70 00 02 00 00 00 00 0a 00 00 00 00 3a 00 00 00 00 00"}}}}}}}}};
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
        {"no_directory", json{{"rmt_errno", 2}}},
        {"empty_directory", json{{"entries", json::array()}}},
        {"drive_type_refused", json{{"entries", {entry("0ln", "d"), entry("1ln", "d")}},
                                    {"drives", {{"d", {{"faults", {{{"call", "mtiocget"}, {"count", 0}, {"errno", 22}}}}}}}}}},
    };
}

TEST(record, a_recorded_host_lists_byte_for_byte_as_the_host)
{
    for (const host_case &c : host_cases()) {
        SCOPED_TRACE(c.name);
        dir_guard dir;
        recorded r = run_recorder(dir.path, c.scenario, {"-o", "out.json"});
        ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
        const json replay = json::parse(r.file, nullptr, false);
        ASSERT_FALSE(replay.is_discarded()) << r.file;

        finished host = run_to_end("", {}, c.scenario);
        finished again = run_to_end("", {}, replay);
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
    bool came = mc_expect(run, "(-1 to quit)]: ");
    if (came)
        mc_send(run, "0");
    came = came && mc_expect(run, "(Y/N) : ");
    if (came)
        mc_send(run, "y");
    came = came && mc_expect(run, "Press <Enter> to Continue");
    if (came)
        mc_send(run, "");
    came = came && mc_expect(run, "(-1 to quit)]: ");
    if (came)
        mc_send(run, "-1");
    mc_wait(run);
    std::string screen = mc_stdout(run) + "\n-- stderr --\n" + mc_stderr(run);
    EXPECT_TRUE(came) << screen;
    return screen;
}

TEST(record, a_recorded_host_shows_the_same_menu_and_download)
{
    dir_guard dir;
    recorded r = run_recorder(dir.path, mixed_host(), {"-o", "out.json"});
    ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
    const std::string host = download_screen(dir.path, mixed_host());
    EXPECT_NE(host.find("Maximum block length limit: 4096"), std::string::npos) << host;
    // The recorder cannot read whether a drive takes offsets in mode 5; it
    // writes that it does, as this EXABYTE does, so the chunks go through.
    EXPECT_NE(host.find("Downloading Successful"), std::string::npos) << host;
    const json replay = json::parse(r.file);
    EXPECT_EQ(download_screen(dir.path, replay), host);
}

TEST(record, identities_pending_sense_and_limits_are_kept_as_the_drives_hold_them)
{
    dir_guard dir;
    recorded mixed = run_recorder(dir.path, mixed_host(), {"-o", "mixed.json"}, "mixed.json");
    recorded odd = run_recorder(dir.path, odd_host(), {"-o", "odd.json"}, "odd.json");
    ASSERT_TRUE(mc_exited_with(mixed.status, 0)) << mixed.err;
    ASSERT_TRUE(mc_exited_with(odd.status, 0)) << odd.err;
    const json m = json::parse(mixed.file), o = json::parse(odd.file);

    // Plain identities stay readable text; what text would change is kept raw.
    EXPECT_EQ(m["drives"]["0ln"].value("vendor", ""), "EXABYTE");
    EXPECT_EQ(m["drives"]["0ln"].value("pending_sense", ""), "70 00 06 00 00 00 00 0a 00 00 00 00 29 00 00 00 00 00");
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
    EXPECT_EQ(o["drives"]["3ln"].value("inquiry_hex", "").substr(48 * 3), "de ad be ef 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(o["drives"]["4ln"].value("inquiry_length", -1), 20);
    EXPECT_EQ(o["drives"]["5ln"].value("inquiry_length", -1), 0);

    // The nodes: the order of the directory, skipped names by name only, the errno, the node without a drive.
    EXPECT_EQ(m["entries"], json::parse(R"([{"name":"0"},{"name":"0ln","drive":"0ln"},{"name":"1ln","open_errno":6},
        {"name":"2ln","drive":"2ln"},{"name":"0lbn"},{"name":"3ln"},{"name":"4ln","drive":"4ln"},
        {"name":"5ln","drive":"5ln"},{"name":"6ln","drive":"6ln"},{"name":"7ln","drive":"7ln"}])"));

    // What cannot be read stands in with its default, and the drive's comment says so.
    const json &d = m["drives"]["0ln"];
    EXPECT_EQ(d["modes"], json::parse("[4, 5, 7]"));
    ASSERT_TRUE(d["comment"].is_array());
    std::string comment;
    for (const json &line : d["comment"])
        comment += line.get<std::string>() + "\n";
    EXPECT_NE(comment.find("modes:"), std::string::npos) << comment;
    EXPECT_NE(comment.find("new_revision:"), std::string::npos) << comment;
    EXPECT_NE(comment.find("unit serial number (page 80h): \"S00000000001\""), std::string::npos) << comment;

    // Just powered on: the unit attention the first REQUEST SENSE found, through the generic node.
    const std::string attention = m["drives"]["5ln"].value("pending_sense", "");
    EXPECT_EQ(attention.substr(0, 8), "70 00 06") << attention;
    EXPECT_EQ(attention.substr(36, 5), "29 00") << attention;
    EXPECT_TRUE(m["comment"].is_array());
}

// Standard error: one line per entry of the directory, then the file's line.
TEST(record, says_one_line_per_node)
{
    dir_guard dir;
    recorded r = run_recorder(dir.path, mixed_host(), {"-o", "out.json"});
    ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
    std::vector<std::string> nodes;
    std::istringstream lines(r.err);
    std::string line, last;
    while (std::getline(lines, line)) {
        if (line.rfind("mcload-record: /dev/rmt/", 0) == 0)
            nodes.push_back(line.substr(24, line.find(':', 24) - 24));
        last = line;
    }
    EXPECT_EQ(nodes, (std::vector<std::string>{"0", "0ln", "1ln", "2ln", "0lbn", "3ln", "4ln", "5ln", "6ln", "7ln"}))
        << r.err;
    EXPECT_EQ(last, "mcload-record: wrote out.json: 10 entries, 6 drives");
    EXPECT_NE(r.err.find("/dev/rmt/1ln: does not open: No such device or address (errno 6)"), std::string::npos)
        << r.err;
}

// Everything the recording did, as the simulator saw it: only reads.
TEST(record, sends_only_commands_that_change_nothing)
{
    for (const host_case &c : host_cases()) {
        SCOPED_TRACE(c.name);
        dir_guard dir;
        recorded r = run_recorder(dir.path, c.scenario, {"-o", "out.json"});
        ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
        for (const json &e : r.transcript) {
            const std::string ev = e.value("ev", "");
            if (ev == "open") {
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
                EXPECT_TRUE(ev == "opendir" || ev == "close" || ev == "mtiocget" || ev == "ioctl") << e.dump();
                // A node without a drive refuses what it is asked: SG_IO and MTIOCGET only.
                const unsigned long request = e.value("request", 0ul);
                EXPECT_TRUE(ev != "ioctl" || request == SG_IO || request == MTIOCGET) << e.dump();
            }
        }
    }
}

TEST(record, keeps_an_existing_file_unless_forced)
{
    dir_guard dir;
    mc_write_file(dir.path, "out.json", "keep me\n");
    recorded kept = run_recorder(dir.path, mixed_host(), {"-o", "out.json"});
    EXPECT_TRUE(mc_exited_with(kept.status, 1)) << kept.err;
    EXPECT_EQ(kept.file, "keep me\n");
    EXPECT_EQ(kept.err, "mcload-record: out.json: exists; -f overwrites it\n");
    for (const json &e : kept.transcript)  // refused before any drive was touched
        EXPECT_NE(e.value("ev", ""), "open") << e.dump();

    recorded forced = run_recorder(dir.path, mixed_host(), {"-f", "-o", "out.json"});
    EXPECT_TRUE(mc_exited_with(forced.status, 0)) << forced.err;
    EXPECT_TRUE(json::parse(forced.file, nullptr, false).contains("entries")) << forced.file;
}

TEST(record, fails_when_the_file_cannot_be_written)
{
    dir_guard dir;
    recorded r = run_recorder(dir.path, mixed_host(), {"-o", "no/such/dir/out.json"}, "");
    EXPECT_TRUE(mc_exited_with(r.status, 1)) << r.err;
    EXPECT_NE(r.err.find("mcload-record: no/such/dir/out.json: cannot be written: No such file or directory\n"),
              std::string::npos)
        << r.err;
}

TEST(record, usage_without_a_file)
{
    dir_guard dir;
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"-x", "-o", "f"}, {"-o"}}) {
        recorded r = run_recorder(dir.path, mixed_host(), args, "");
        EXPECT_TRUE(mc_exited_with(r.status, 2)) << r.err;
        EXPECT_EQ(r.err.rfind("usage: mcload-record [-f] -o FILE [NODE[=NAME]...]\n", 0), 0u) << r.err;
    }
}

TEST(record, records_only_the_nodes_named_and_under_the_names_given)
{
    dir_guard dir;
    recorded r = run_recorder(dir.path, mixed_host(), {"-o", "out.json", "/dev/rmt/2ln", "/dev/rmt/0ln=9ln", "/dev/rmt/1ln"});
    ASSERT_TRUE(mc_exited_with(r.status, 0)) << r.err;
    std::vector<std::string> opened;
    for (const json &e : r.transcript) {
        EXPECT_NE(e.value("ev", ""), "opendir");
        // The host layer's opens of a drive's generic node are not nodes of their own.
        if (e.value("ev", "") == "open" && e.value("path", "").rfind("/dev/sg", 0) != 0)
            opened.push_back(e.value("path", ""));
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"/dev/rmt/2ln", "/dev/rmt/0ln", "/dev/rmt/1ln"}));
    const json s = json::parse(r.file);
    EXPECT_EQ(s["entries"], json::parse(R"([{"name":"2ln","drive":"2ln"},{"name":"9ln","drive":"9ln"},
                                             {"name":"1ln","open_errno":6}])"));
    EXPECT_EQ(s["drives"]["9ln"].value("vendor", ""), "EXABYTE");
}

}  // namespace
