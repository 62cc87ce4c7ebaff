/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// Queries on the simulator's transcript: what the drive saw, in order.
#pragma once

#include <string>
#include <vector>
#include <nlohmann/json.hpp>

using event = nlohmann::json;

// The transcript file's lines, parsed; a line that is not JSON comes back as
// {"ev": "unparsable", "line": <the line>}.
std::vector<event> read_transcript(const std::string &path);
// The events of one kind ("sg_io", "sleep", ...), in order.
std::vector<event> events_of(const std::vector<event> &transcript, const std::string &ev);
// The paths of the open events, in order, the generic node's left out.
std::vector<std::string> opened_paths(const std::vector<event> &transcript);
// The command block of an sg_io event as numbers.
std::vector<int> cdb_of(const event &e);
// The sg_io events whose command block starts with this operation code.
std::vector<event> commands(const std::vector<event> &transcript, int opcode);

inline constexpr int op_request_sense = 0x03;
inline constexpr int op_read_block_limits = 0x05;
inline constexpr int op_inquiry = 0x12;
inline constexpr int op_write_buffer = 0x3b;

// A WRITE BUFFER command block as the drive should see it.
std::vector<int> write_buffer_cdb(int mode, int offset, int length, int control_bit);

// One short tag per event: "mt", "clear" (system), "open", "close", "sg_io 3b",
// "reset", "sleep 45", "buffer", "signal", "open sg" and "close sg" (the
// drive's SCSI generic node) ...
std::string tag_of(const event &e);

// The tags of one download, from the eject (`mt` through the shell) up to the
// close of the descriptor opened after it, or to the end of the transcript when
// it is never closed; `buffer`, `signal` and the generic node's opens and
// closes left out. `which` counts the
// downloads of the run from 0. Empty when there is no such eject.
std::vector<std::string> download_steps(const std::vector<event> &transcript, int which = 0);

// The events between the eject of download `which` and the close that ends it
// (or the end of the transcript), all kinds kept.
std::vector<event> download_events(const std::vector<event> &transcript, int which = 0);

// Virtual seconds that passed in the sleeps among these events.
double seconds_slept(const std::vector<event> &events);

// Virtual seconds slept from the last event tagged `from` up to the next one
// tagged `to`.
double slept_between(const std::vector<event> &events, const std::string &from, const std::string &to);

// The last `buffer` event of this drive, or null.
event last_buffer(const std::vector<event> &transcript, const std::string &drive);

// The open flags of a descriptor of a tape node, without the large-file flag
// that 32-bit builds may add.
int open_flags(const event &e);

// Everything in one string, for failure messages.
std::string dump(const std::vector<event> &transcript);
