// Scenarios for the drive simulator and the texts mcload shows for them,
// written down independently of mcload, so a test can compare whole outputs.
#pragma once

#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "dialogue.h"

using json = nlohmann::json;

// A drive of the scenario with its INQUIRY identity (the simulator pads each
// text with blanks to its field's width).
json sim_drive(const std::string &vendor, const std::string &product, const std::string &revision,
               const std::string &serial);
// A scenario with one drive "d" (that identity) behind each of these nodes.
json one_drive_scenario(const std::vector<std::string> &nodes);

// "<n>:/dev/rmt/<node>\t<vendor>    <product>\t<rev>\t<serial> \n", fields padded.
std::string list_line(int number, const std::string &node, const std::string &vendor,
                      const std::string &product, const std::string &revision, const std::string &serial);
// The line of the drive one_drive_scenario puts behind each node.
std::string standard_line(int number, const std::string &node);


struct finished {
    int status;
    std::string out;
    std::string err;
    std::vector<json> transcript;
};

// Runs mcload with args on the scenario to its end, with nothing typed
// (dir: its working dir, or empty for one of its own).
finished run_to_end(const std::string &dir, const std::vector<std::string> &args, const json &scenario);

// The transcript's events of one kind, in order.
std::vector<json> events(const std::vector<json> &transcript, const std::string &ev);
// The paths of the transcript's open events, in order.
std::vector<std::string> opened_paths(const std::vector<json> &transcript);
