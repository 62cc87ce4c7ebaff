// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

#include "support.h"

#include "expect.h"
#include "launch.h"
#include "mcload_sim.h"
#include "transcript.h"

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

namespace {

// Set by start_sim and read by transcript(), which therefore shows the latest start alone.
std::string last_log;
// Goes up before use, so the first start writes scenario-1.json and transcript-1.jsonl and later
// starts do not overwrite them.
int scenario_serial;

std::string made_dir;
pid_t made_by;

// At exit of the test process (not of a child it forked), the folder goes
// with everything in it, so that runs leave nothing in /tmp.
void remove_temp_dir()
{
    if (getpid() != made_by)
        return;
    // The overload with an error_code does not throw on a file it cannot remove; an exception
    // leaving an exit handler would end the process through terminate.
    std::error_code ignored;
    std::filesystem::remove_all(made_dir, ignored);
}

}  // namespace

const std::string &temp_dir()
{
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

std::string write_temp(const std::string &name, const std::string &text)
{
    return mc_write_file(temp_dir(), name, text);
}

int start_sim(const std::string &scenario_json)
{
    std::string n = std::to_string(++scenario_serial);
    std::string scenario = write_temp("scenario-" + n + ".json", scenario_json);
    last_log = temp_dir() + "/transcript-" + n + ".jsonl";
    return mcload_sim_start(scenario.c_str(), last_log.c_str());
}

std::vector<json> transcript()
{
    std::vector<json> lines = read_transcript(last_log);
    // A bad line fails the test but stays in the result, so callers still see the rest.
    for (const json &event : lines)
        EXPECT_NE(event.value("ev", ""), "unparsable") << "not a JSON line: " << event.value("line", "");
    return lines;
}

sg_outcome send_sg(int fd, const sg_request &request)
{
    sg_outcome outcome{};
    // cmdp takes a pointer to non-const bytes and request is const, so the command is sent from a
    // copy.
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
    // ioctl leaves errno alone on success, so clearing it makes error 0 then; it is read right
    // after the call, before another can change it.
    errno = 0;
    outcome.result = ioctl(fd, SG_IO, &h);
    outcome.error = errno;
    h.cmdp = nullptr;  // pointed at the local copy
    return outcome;
}

// Offset and length go in as 24 bits, high byte first: a length of 1024 becomes 00 04 00. Values
// above 0xFFFFFF would lose their top byte.
std::vector<uint8_t> write_buffer_request(uint8_t mode, uint8_t buffer_id, uint32_t offset, uint32_t length)
{
    return {0x3B,
            mode,
            buffer_id,
            static_cast<uint8_t>(offset >> 16),
            static_cast<uint8_t>(offset >> 8),
            static_cast<uint8_t>(offset),
            static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length),
            0};
}

int open_node(const std::string &node) { return open(("/dev/rmt/" + node).c_str(), O_RDWR | O_NDELAY); }

std::string hex(const uint8_t *bytes, size_t length)
{
    std::string text;
    // Room for a space, two digits and the closing null. The space comes before each byte but the
    // first, so 70 hex, 0 and 5 give "70 00 05".
    char pair[4];
    for (size_t i = 0; i < length; i++) {
        snprintf(pair, sizeof pair, i ? " %02x" : "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

std::vector<uint8_t> unhex(const std::string &text)
{
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    unsigned value;
    // Each token is one byte, so bytes must be separated by white space; reading stops at the
    // first token that is not hex.
    while (in >> std::hex >> value)
        bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}

probe_run run_probe(const std::string &scenario_path, const std::string &log_path,
                    const std::vector<std::string> &args)
{
    return run_preloaded(SIM_PROBE, scenario_path, log_path, args);
}

probe_run run_preloaded(const std::string &program, const std::string &scenario_path,
                        const std::string &log_path, const std::vector<std::string> &args)
{
    preload_child child;
    child.program = program;
    child.args = args;
    child.scenario = scenario_path;
    child.log = log_path;
    // The two files have the same names in each run, so runs must not overlap.
    child.out_path = temp_dir() + "/probe.out";
    child.err_path = temp_dir() + "/probe.err";
    return run_preloaded(child);
}
