// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

#include "scenario.h"
#include "scenario_keys.h"

namespace {

// Builds simulator scenarios and the list lines expected for them, both from the same drive
// identities. An identity becomes a scenario_drive, one_drive_scenario places that behind device
// nodes, and as_json turns the result into JSON a test can edit. The standard drive and its
// expected line share this one constant, so a change here alters both.
const drive_identity exb_8505 = {"EXABYTE", "EXB-8505", "0A1B", "S00000000001"};

}  // namespace

json as_json(const scenario &scenario) { return json(scenario_json(scenario)); }

scenario_drive identity_drive(const drive_identity &identity)
{
    scenario_drive drive{};
    drive.vendor = identity.vendor;
    drive.product = identity.product;
    drive.revision = identity.revision;
    drive.serial = identity.serial;
    // EXABYTE's drives take the chunks of mode 5 at their offsets, as the
    // family's download expects; the standard refuses offsets in mode 5.
    if (identity.vendor == "EXABYTE")
        drive.mode5_offsets = true;
    return drive;
}

// Every node entry refers to the drive by the key "d", so nodes {"0ln", "1ln"} give two entries
// that lead to one and the same drive.
scenario one_drive_scenario(const scenario_drive &drive, const std::vector<std::string> &nodes)
{
    scenario one{};
    for (const std::string &node : nodes)
        one.entries.push_back({node, "d", {}});
    one.drives.emplace_back("d", drive);
    return one;
}

json identity_json(const drive_identity &identity)
{
    return json(scenario_drive_json(identity_drive(identity)));
}

json standard_drive() { return identity_json(exb_8505); }

// The scenario is first built around a default drive, whose JSON is then replaced whole. The
// caller's JSON therefore goes in as it is, including edits made after identity_json.
json one_drive(const json &drive, const std::vector<std::string> &nodes)
{
    json scenario = as_json(one_drive_scenario({}, nodes));
    scenario[key_drives]["d"] = drive;
    return scenario;
}

json chunked_drive()
{
    scenario_drive drive = identity_drive(exb_8505);
    drive.max_block = 4096;
    return as_json(one_drive_scenario(drive));
}

std::string list_line(int number, const std::string &node, const std::string &vendor,
                      const std::string &product, const std::string &revision, const std::string &serial)
{
    // Number 0 and node "0ln" give "0:" followed by what drive_line returns for /dev/rmt/0ln.
    return std::to_string(number) + ":" + drive_line("/dev/rmt/" + node, {vendor, product, revision, serial});
}

std::string standard_line(int number, const std::string &node)
{
    return list_line(number, node, exb_8505.vendor, exb_8505.product, exb_8505.revision, exb_8505.serial);
}
