// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// mcload-record: turns the tape drives of this host into a scenario of the
// drive simulator, so that a download can be rehearsed on their identities,
// block limits and node names. It only reads: see record.h for the commands.
//
//   mcload-record [-f] -o FILE [NODE[=NAME]...]
//
// Without NODE it scans "/dev/rmt/" as mcload does; the entries mcload skips
// are written by name and never opened, and an entry it scans that is not a
// no-rewind tape node is left out unopened (a rewinding node would rewind).
// NODE=NAME records NODE as the entry NAME of "/dev/rmt/". A NODE that is
// not a no-rewind tape node is refused before any node is opened.
//
// Nothing escapes main: whatever fails (memory, the JSON library) ends the
// run with a line naming the step and status 1, and no file is written.
#include "record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <unistd.h>

namespace {

const char *const tape_dir = "/dev/rmt/";

void usage()
{
    fprintf(stderr, "usage: mcload-record [-f] -o FILE [NODE[=NAME]...]\n"
                    "  -o FILE  the scenario to write; an existing FILE is left alone unless -f\n"
                    "  NODE     a tape node to record (default: the nodes of /dev/rmt/ that mcload scans);\n"
                    "           =NAME records it as the entry NAME of /dev/rmt/\n");
}

// Digits, then "ln", and nothing else: the names mcload's scan takes.
bool conventional_tape_name(const char *name)
{
    while (*name >= '0' && *name <= '9')
        ++name;
    return name[0] == 'l' && name[1] == 'n' && name[2] == '\0';
}

// A name the scenario can hold: valid UTF-8 (JSON text), as the simulator reads an entry name.
bool entry_name_ok(const std::string &name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == ".." ||
        name.find('/') != std::string::npos)
        return false;
    // Text that is not UTF-8 comes out one way with its bad bytes replaced and another with them dropped.
    const nlohmann::json text = name;
    return text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) ==
           text.dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
}

void say(const std::string &line) { fprintf(stderr, "mcload-record: %s\n", line.c_str()); }

// The step under way, for the line when something fails beneath it; a fixed
// buffer, so that saying it needs no memory.
char step[512] = "starting";

void set_step(const char *what, const std::string &path)
{
    snprintf(step, sizeof step, "%s%s", what, visible_name(path).c_str());
}

// What the scan found, as the scenario's entries, drives and directory errno.
struct recording {
    scenario file;
    int drive_count = 0;
};

bool has_entry(const recording &rec, const std::string &name)
{
    for (const scenario_entry &entry : rec.file.entries)
        if (entry.name == name)
            return true;
    return false;
}

// Probes the node path_fd names (open_no_rewind_node) and records it as the
// entry name.
void probe_entry(recording *rec, const std::string &path, int path_fd, const std::string &name)
{
    const std::string shown = visible_name(path);
    if (!entry_name_ok(name)) {
        say(shown + ": \"" + visible_text(reinterpret_cast<const uint8_t *>(name.data()), name.size()) +
            "\" cannot be an entry name of the scenario; left out");
        return;
    }
    if (has_entry(*rec, name)) {
        say(shown + ": the entry " + visible_name(name) + " is recorded already; left out");
        return;
    }
    set_step("probing ", path);
    node_record node{};
    node.path = path;
    node.name = name;
    probe_node(&node, path_fd);
    scenario_entry entry{};
    entry.name = name;
    if (node.open_errno != 0) {
        entry.open_errno = node.open_errno;
        say(shown + ": does not open: " + strerror(node.open_errno) + " (errno " +
            std::to_string(node.open_errno) + "), recorded so");
    } else if (answers_no_ioctl(node)) {
        say(shown + ": opens but answers no request (ENOTTY): recorded as a node without a drive");
    } else {
        std::string summary;
        rec->file.drives.emplace_back(name, recorded_drive(node, &summary));
        entry.drive = name;
        rec->drive_count++;
        say(shown + ": " + summary +
            (node.sg_path.empty() ? "" : " (through " + visible_name(node.sg_path) + ")"));
    }
    rec->file.entries.push_back(entry);
}

// Records the node path_fd names as the entry name, then closes path_fd.
void record_node(recording *rec, const std::string &path, int path_fd, const std::string &name)
{
    probe_entry(rec, path, path_fd, name);
    close(path_fd);
}

void scan_tape_dir(recording *rec)
{
    set_step("reading ", tape_dir);
    DIR *dir = opendir(tape_dir);
    if (dir == nullptr) {
        rec->file.rmt_errno = errno;
        say(std::string(tape_dir) + ": cannot be read: " + strerror(errno) + ", recorded so");
        return;
    }
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(dir);
    for (const std::string &name : names) {
        const std::string path = tape_dir + name;
        if (conventional_tape_name(name.c_str())) {
            // The check a named node gets: a node that would rewind is never opened.
            set_step("examining ", path);
            std::string why;
            int path_fd = -1;
            if (open_no_rewind_node(path, &path_fd, &why) != 0)
                say(visible_name(path) + ": refused, not opened: " + why + "; left out");
            else
                record_node(rec, path, path_fd, name);
        } else if (!entry_name_ok(name)) {
            say(visible_name(path) + ": a name the scenario cannot hold, and mcload does not scan; left out");
        } else {
            rec->file.entries.push_back(scenario_entry{name, {}, {}});
            say(visible_name(path) + ": not a node mcload scans; listed by name, not opened");
        }
    }
}

nlohmann::ordered_json recording_json(recording rec)
{
    char host[256] = "this host";
    gethostname(host, sizeof host - 1);
    rec.file.comment = {
        std::string("Recorded by mcload-record on ") + host +
            ", reading only: REQUEST SENSE, INQUIRY, READ BLOCK "
            "LIMITS and MTIOCGET.",
        "Entries stand in the order the directory gave them; those mcload does not scan are listed by name "
        "and were not opened.",
        "Each drive's comment says what could not be read and what stands in its place: edit those fields "
        "from the drive's manual before a rehearsal.",
        "euid 0: mcload runs as root. sleep_scale 0: the waits pass at once; 1 makes them real, 0.05 as in the demo."};
    rec.file.euid = 0;
    return scenario_json(rec.file);
}

// A node argument: the path, and the entry name (the last part of the path,
// or what follows '=').
void split_node(const std::string &arg, std::string *node, std::string *name)
{
    *node = arg;
    const size_t equals = arg.find('=');
    if (equals != std::string::npos) {
        *name = arg.substr(equals + 1);
        node->resize(equals);
    } else {
        const size_t slash = arg.rfind('/');
        *name = slash == std::string::npos ? arg : arg.substr(slash + 1);
    }
}

int run(int argc, char **argv)
{
    bool force = false;
    std::string out;
    int opt;
    opterr = 0;  // the usage says it all
    while ((opt = getopt(argc, argv, "fo:")) != -1) {
        if (opt == 'f') {
            force = true;
        } else if (opt == 'o') {
            out = optarg;
        } else {
            usage();
            return 2;
        }
    }
    if (out.empty()) {
        usage();
        return 2;
    }
    const std::string shown_out = visible_name(out);
    // Refused before any drive is touched; the write refuses again if the path changes meanwhile.
    std::string why;
    if (check_output_path(out, force, &why) != 0) {
        say(shown_out + ": " + why);
        return 1;
    }
    // The new file beside it, too: a folder that cannot take it ends the run with nothing sent.
    set_step("creating a new file for ", out);
    if (create_new_file(out, &why) != 0) {
        say(shown_out + ": " + why);
        return 1;
    }
    // Every named node is looked at before any is opened; the descriptor
    // looked at is the one each is opened through.
    std::vector<int> path_fds;
    bool refused = false;
    for (int i = optind; i < argc; i++) {
        std::string node, name;
        split_node(argv[i], &node, &name);
        set_step("examining ", node);
        int path_fd = -1;
        if (open_no_rewind_node(node, &path_fd, &why) != 0) {
            say(visible_name(node) + ": refused, not opened: " + why);
            refused = true;
        }
        path_fds.push_back(path_fd);
    }
    if (refused) {
        for (int path_fd : path_fds)
            if (path_fd >= 0)
                close(path_fd);
        remove_new_file();
        say("nothing recorded; " + shown_out + " not written");
        return 1;
    }
    if (geteuid() != 0)
        say("not running as root: nodes that refuse this user are recorded as not opening");

    recording rec;
    if (optind == argc) {
        scan_tape_dir(&rec);
    } else {
        for (int i = optind; i < argc; i++) {
            std::string node, name;
            split_node(argv[i], &node, &name);
            if (!conventional_tape_name(name.c_str()))
                say(visible_name(node) + ": mcload scans only names of digits followed by \"ln\"; " +
                    visible_name(name) + " will not be in its list");
            record_node(&rec, node, path_fds[static_cast<size_t>(i - optind)], name);
        }
    }

    set_step("building the scenario for ", out);
    const std::string text =
        recording_json(rec).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    set_step("writing ", out);
    if (write_whole_file(out, text, force, &why) != 0) {
        say(shown_out + ": " + why);
        return 1;
    }
    say("wrote " + shown_out + ": " + std::to_string(rec.file.entries.size()) + " entries, " +
        std::to_string(rec.drive_count) + " drives");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        remove_new_file();
        fprintf(stderr, "mcload-record: %s failed: %s; nothing written\n", step, e.what());
    } catch (...) {
        remove_new_file();
        fprintf(stderr, "mcload-record: %s failed; nothing written\n", step);
    }
    return 1;
}
