/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// Scenarios for the drive simulator and the texts mcload shows for them,
// written down independently of mcload, so a test can compare whole outputs.
#pragma once

#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "dialogue.h"
#include "scenario_model.h"

using json = nlohmann::json;

// A scenario's records as the JSON a test edits or passes on.
json as_json(const scenario &scenario);

// The drive of an identity (the simulator pads each text with blanks to its
// field's width).
scenario_drive identity_drive(const drive_identity &identity);
// A scenario with the drive "d" behind each of these nodes.
scenario one_drive_scenario(const scenario_drive &drive, const std::vector<std::string> &nodes = {"0ln"});

// The same, as JSON: the drive fields of an identity.
json identity_json(const drive_identity &identity);
// The EXABYTE EXB-8505 most tests download into.
json standard_drive();
// A scenario with one drive "d" behind each of these nodes.
json one_drive(const json &drive, const std::vector<std::string> &nodes = {"0ln"});
// The standard drive at 0ln with a block limit of 4096, so a download goes
// in chunks.
json chunked_drive();

// "<n>:/dev/rmt/<node>\t<vendor>    <product>\t<rev>\t<serial> \n", fields padded.
std::string list_line(int number, const std::string &node, const std::string &vendor,
                      const std::string &product, const std::string &revision, const std::string &serial);
// The line of the standard drive behind this node.
std::string standard_line(int number, const std::string &node);
