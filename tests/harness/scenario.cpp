#include "scenario.h"
#include "scenario_keys.h"

json identity_json(const drive_identity &identity)
{
    json drive = {{key_vendor, identity.vendor},
                  {key_product, identity.product},
                  {key_revision, identity.revision},
                  {key_serial, identity.serial}};
    // EXABYTE's drives take the chunks of mode 5 at their offsets, as the
    // family's download expects; the standard refuses offsets in mode 5.
    if (identity.vendor == "EXABYTE")
        drive[key_mode5_offsets] = true;
    return drive;
}

json standard_drive() { return identity_json({"EXABYTE", "EXB-8505", "0A1B", "S00000000001"}); }

json one_drive(const json &drive, const std::vector<std::string> &nodes)
{
    json entries = json::array();
    for (const std::string &node : nodes)
        entries.push_back(json{{key_name, node}, {key_drive, "d"}});
    return json{{key_entries, entries}, {key_drives, {{"d", drive}}}};
}

json chunked_drive()
{
    json scenario = one_drive(standard_drive());
    scenario[key_drives]["d"][key_max_block] = 4096;
    return scenario;
}

std::string list_line(int number, const std::string &node, const std::string &vendor,
                      const std::string &product, const std::string &revision, const std::string &serial)
{
    return std::to_string(number) + ":" + drive_line("/dev/rmt/" + node, {vendor, product, revision, serial});
}

std::string standard_line(int number, const std::string &node)
{
    return list_line(number, node, "EXABYTE", "EXB-8505", "0A1B", "S00000000001");
}
