/*
 * Builds the JSON scenarios the drive simulator runs on and the list lines expected for them, and
 * runs mcload on a scenario to its end. The standard drive's identity is spelled out both where
 * its scenario is built and where its line is expected, so the two must change together. A
 * finished run carries its transcript, which the last functions filter without reordering.
 */
#include "scenario.h"

#include "expect.h"

json sim_drive(const std::string &vendor, const std::string &product, const std::string &revision,
               const std::string &serial)
{
    json drive = {{"vendor", vendor}, {"product", product}, {"revision", revision}, {"serial", serial}};
    // EXABYTE's drives take the chunks of mode 5 at their offsets.
    if (vendor == "EXABYTE")
        drive["mode5_offsets"] = true;
    return drive;
}

json one_drive_scenario(const std::vector<std::string> &nodes)
{
    json entries = json::array();
    for (const std::string &node : nodes)
        entries.push_back(json{{"name", node}, {"drive", "d"}});
    return json{{"entries", entries},
                {"drives", {{"d", sim_drive("EXABYTE", "EXB-8505", "0A1B", "S00000000001")}}}};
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

finished run_to_end(const std::string &dir, const std::vector<std::string> &args, const json &scenario)
{
    // The owner lives until the function returns, so status, texts and transcript are all copied
    // into f while run is still valid.
    mc_run_ptr owner = dir.empty() ? mc_start(args, scenario.dump()) : mc_start_in(dir, args, scenario.dump());
    mc_run *run = owner.get();
    finished f;
    f.status = mc_wait(run);
    f.out = mc_stdout(run);
    f.err = mc_stderr(run);
    f.transcript = mc_transcript(run);
    return f;
}

std::vector<json> events(const std::vector<json> &transcript, const std::string &ev)
{
    std::vector<json> found;
    for (const json &line : transcript)
        if (line.value("ev", "") == ev)
            found.push_back(line);
    return found;
}

std::vector<std::string> opened_paths(const std::vector<json> &transcript)
{
    std::vector<std::string> paths;
    // rfind with position 0 matches only at the start, so "/dev/sg0" is dropped while
    // "/dev/rmt/0ln" stays.
    for (const json &line : events(transcript, "open"))
        if (line.value("path", "").rfind("/dev/sg", 0) != 0)  // the host layer's generic node
            paths.push_back(line.value("path", ""));
    return paths;
}
