#include "support.h"

#include "mcload_sim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

std::string last_log;
int scenario_serial;

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string made_dir;
pid_t made_by;

// At exit of the test process (not of a child it forked), the folder goes
// with everything in it, so that runs leave nothing in /tmp.
void remove_temp_dir() {
    if (getpid() != made_by)
        return;
    std::error_code ignored;
    std::filesystem::remove_all(made_dir, ignored);
}

}  // namespace

const std::string &temp_dir() {
    if (made_dir.empty()) {
        char pattern[] = "/tmp/sim-test-XXXXXX";
        const char *made = mkdtemp(pattern);
        if (!made)
            abort();
        made_dir = made;
        made_by = getpid();
        atexit(remove_temp_dir);
    }
    return made_dir;
}

std::string write_temp(const std::string &name, const std::string &text) {
    std::string path = temp_dir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return path;
}

int start_sim(const std::string &scenario_json) {
    std::string n = std::to_string(++scenario_serial);
    std::string scenario = write_temp("scenario-" + n + ".json", scenario_json);
    last_log = temp_dir() + "/transcript-" + n + ".jsonl";
    return mcload_sim_start(scenario.c_str(), last_log.c_str());
}

std::vector<json> transcript() {
    std::vector<json> lines;
    std::istringstream in(read_file(last_log));
    std::string line;
    while (std::getline(in, line)) {
        json event = json::parse(line, nullptr, false);
        EXPECT_FALSE(event.is_discarded()) << "not a JSON line: " << line;
        lines.push_back(event);
    }
    return lines;
}

std::vector<json> events(const std::string &ev) {
    std::vector<json> found;
    for (const json &event : transcript())
        if (event.value("ev", "") == ev)
            found.push_back(event);
    return found;
}

sg_outcome send_sg(int fd, const sg_request &request) {
    sg_outcome outcome{};
    std::vector<uint8_t> cdb = request.cdb;
    sg_io_hdr_t &h = outcome.header;
    h.interface_id = 'S';
    h.cmdp = cdb.data();
    h.cmd_len = static_cast<unsigned char>(cdb.size());
    h.dxfer_direction = request.direction;
    h.dxferp = request.data;
    h.dxfer_len = request.length;
    h.sbp = request.sense;
    h.mx_sb_len = request.mx_sb_len;
    h.timeout = 60000;
    errno = 0;
    outcome.result = ioctl(fd, SG_IO, &h);
    outcome.error = errno;
    h.cmdp = nullptr;  // pointed at the local copy
    return outcome;
}

int open_node(const std::string &node) {
    return open(("/dev/rmt/" + node).c_str(), O_RDWR | O_NDELAY);
}

std::string hex(const uint8_t *bytes, size_t length) {
    std::string text;
    char pair[4];
    for (size_t i = 0; i < length; i++) {
        snprintf(pair, sizeof pair, i ? " %02x" : "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

std::vector<uint8_t> unhex(const std::string &text) {
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    unsigned value;
    while (in >> std::hex >> value)
        bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}

probe_run run_probe(const std::string &scenario_path, const std::string &log_path,
                    const std::vector<std::string> &args) {
    return run_preloaded(SIM_PROBE, scenario_path, log_path, args);
}

probe_run run_preloaded(const std::string &program, const std::string &scenario_path, const std::string &log_path,
                        const std::vector<std::string> &args) {
    probe_run run{};
    std::string out_path = temp_dir() + "/probe.out", err_path = temp_dir() + "/probe.err";

    // The child's environment only: never preload into this (maybe sanitized) process.
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "LD_PRELOAD=", 11) && strncmp(*e, "MCLOAD_SIM=", 11) && strncmp(*e, "MCLOAD_SIM_LOG=", 15))
            env.push_back(*e);
    env.push_back(std::string("LD_PRELOAD=") + SIM_LIB);
    if (!scenario_path.empty())
        env.push_back("MCLOAD_SIM=" + scenario_path);
    if (!log_path.empty())
        env.push_back("MCLOAD_SIM_LOG=" + log_path);
    std::vector<char *> envp, argv;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program_copy = program;
    std::vector<std::string> arg_copy = args;
    argv.push_back(program_copy.data());
    for (std::string &a : arg_copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        execve(program_copy.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    waitpid(pid, &run.status, 0);
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

std::string capture_stderr(void (*fn)(void *), void *arg) {
    std::string path = temp_dir() + "/stderr.txt";
    fflush(stderr);
    int saved = dup(2);
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, 2);
    ::close(file);
    fn(arg);
    fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    return read_file(path);
}
