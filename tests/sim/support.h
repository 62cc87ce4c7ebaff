/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// Helpers of the simulator tests: scenarios in temp files, the transcript,
// SG_IO requests, and a run of the probe with the simulator preloaded.
#pragma once

#include <nlohmann/json.hpp>

#include "capture.h"
#include "launch.h"

#include <cstdint>
#include <scsi/sg.h>
#include <string>
#include <vector>

using json = nlohmann::json;

// A fresh temp dir for this test process (made once).
const std::string &temp_dir();
// Writes text to a new file in the temp dir; returns its path.
std::string write_temp(const std::string &name, const std::string &text);

// Starts the simulator in-process on the scenario text, with a fresh
// transcript; returns mcload_sim_start's result.
int start_sim(const std::string &scenario_json);
// The transcript of the last start_sim, parsed (events_of in transcript.h
// picks one kind).
std::vector<json> transcript();

// One SG_IO request and what came back.
struct sg_request {
    std::vector<uint8_t> cdb;
    int direction;
    uint8_t *data;
    unsigned length;
    uint8_t *sense;
    unsigned char mx_sb_len;
};
struct sg_outcome {
    int result;  // ioctl's result
    int error;   // errno when it was -1
    sg_io_hdr_t header;
};
sg_outcome send_sg(int fd, const sg_request &request);
// A WRITE BUFFER command block to send.
std::vector<uint8_t> write_buffer_request(uint8_t mode, uint8_t buffer_id, uint32_t offset, uint32_t length);

// Opens /dev/rmt/<node> read-write without delay, as a download does.
int open_node(const std::string &node);

// Hex text of bytes, "70 00 05"; and the bytes of such text.
std::string hex(const uint8_t *bytes, size_t length);
std::vector<uint8_t> unhex(const std::string &text);

// A run of the probe (argv after the program name) with the simulator
// preloaded on scenario_path (none when empty) and a transcript at log_path.
using probe_run = preloaded_run;
probe_run run_probe(const std::string &scenario_path, const std::string &log_path,
                    const std::vector<std::string> &args);
// The same for any program (a path).
probe_run run_preloaded(const std::string &program, const std::string &scenario_path,
                        const std::string &log_path, const std::vector<std::string> &args);
