/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// The transcript: one JSON object per line, appended as each event happens.
#pragma once

#include <nlohmann/json.hpp>

// Keeps the fields in the order they were set: "t" and "ev" first.
using sim_event = nlohmann::ordered_json;

// A new event line: {"t": <virtual seconds>, "ev": name}.
sim_event event_begin(const char *name);
// Sets "t" to the virtual time now and appends the event as one line, with
// one write() on the transcript descriptor.
void event_write(sim_event &event);
// Opens the transcript for appending (emptied first when truncate is set);
// returns the descriptor, -1 with errno, or -2 when it is neither a regular
// file nor a character device (/dev/null).
int transcript_open(const char *path, bool truncate);

// Events that more than one file writes alike.
struct sim_fd;
struct sim_drive;
// node.cpp: an event about a simulated descriptor, with its "fd", "node" and,
// when the node has one, "drive".
sim_event node_event(const char *name, const sim_fd *node, const sim_drive *drive);
