// mcload-record: turns the tape drives of this host into a scenario of the
// drive simulator, so that a download can be rehearsed on their identities,
// block limits and node names. It only reads: see record.h for the commands.
//
//   mcload-record [-f] -o FILE [NODE[=NAME]...]
//
// Without NODE it scans "/dev/rmt/" as mcload does; the entries mcload skips
// are written by name and never opened (a rewinding node would rewind).
// NODE=NAME records NODE as the entry NAME of "/dev/rmt/".
#include "record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const tape_dir = "/dev/rmt/";

void usage()
{
    fprintf(stderr,
            "usage: mcload-record [-f] -o FILE [NODE[=NAME]...]\n"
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
    if (name.empty() || name.size() > 255 || name == "." || name == ".." || name.find('/') != std::string::npos)
        return false;
    // Text that is not UTF-8 comes out one way with its bad bytes replaced and another with them dropped.
    const ordered_json text = name;
    return text.dump(-1, ' ', false, ordered_json::error_handler_t::replace) ==
           text.dump(-1, ' ', false, ordered_json::error_handler_t::ignore);
}

void say(const std::string &line)
{
    fprintf(stderr, "mcload-record: %s\n", line.c_str());
}

struct recording {
    ordered_json entries = ordered_json::array();
    ordered_json drives = ordered_json::object();
    int rmt_errno = 0;
    int drive_count = 0;
};

bool has_entry(const recording &rec, const std::string &name)
{
    for (const ordered_json &entry : rec.entries)
        if (entry["name"] == name)
            return true;
    return false;
}

void record_node(recording *rec, const std::string &path, const std::string &name)
{
    if (!entry_name_ok(name)) {
        say(path + ": \"" + visible_text(reinterpret_cast<const uint8_t *>(name.data()), name.size()) +
            "\" cannot be an entry name of the scenario; left out");
        return;
    }
    if (has_entry(*rec, name)) {
        say(path + ": the entry " + name + " is recorded already; left out");
        return;
    }
    node_record node{};
    node.path = path;
    node.name = name;
    probe_node(&node);
    ordered_json entry;
    entry["name"] = name;
    if (node.open_errno != 0) {
        entry["open_errno"] = node.open_errno;
        say(path + ": does not open: " + strerror(node.open_errno) + " (errno " + std::to_string(node.open_errno) +
            "), recorded so");
    } else if (answers_no_ioctl(node)) {
        say(path + ": opens but answers no request (ENOTTY): recorded as a node without a drive");
    } else {
        std::string summary;
        rec->drives[name] = drive_json(node, &summary);
        entry["drive"] = name;
        rec->drive_count++;
        say(path + ": " + summary + (node.sg_path.empty() ? "" : " (through " + node.sg_path + ")"));
    }
    rec->entries.push_back(entry);
}

void scan_tape_dir(recording *rec)
{
    DIR *dir = opendir(tape_dir);
    if (dir == nullptr) {
        rec->rmt_errno = errno;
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
            record_node(rec, path, name);
        } else if (!entry_name_ok(name)) {
            say(path + ": a name the scenario cannot hold, and mcload does not scan; left out");
        } else {
            rec->entries.push_back(ordered_json{{"name", name}});
            say(path + ": not a node mcload scans; listed by name, not opened");
        }
    }
}

ordered_json scenario_json(const recording &rec)
{
    char host[256] = "this host";
    gethostname(host, sizeof host - 1);
    ordered_json scenario;
    scenario["comment"] = {
        std::string("Recorded by mcload-record on ") + host + ", reading only: REQUEST SENSE, INQUIRY, READ BLOCK "
            "LIMITS and MTIOCGET.",
        "Entries stand in the order the directory gave them; those mcload does not scan are listed by name "
            "and were not opened.",
        "Each drive's comment says what could not be read and what stands in its place: edit those fields "
            "from the drive's manual before a rehearsal.",
        "euid 0: mcload runs as root. sleep_scale 0: the waits pass at once; 1 makes them real, 0.05 as in the demo."};
    scenario["euid"] = 0;
    if (rec.rmt_errno != 0)
        scenario["rmt_errno"] = rec.rmt_errno;
    scenario["entries"] = rec.entries;
    scenario["drives"] = rec.drives;
    return scenario;
}

// Writes text to path: only a new file, unless force. Returns 0, or -1 with a line said.
int write_file(const std::string &path, const std::string &text, bool force)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | (force ? O_TRUNC : O_EXCL), 0644);
    if (fd < 0) {
        say(path + ": cannot be written: " + strerror(errno) + (errno == EEXIST ? " (-f overwrites it)" : ""));
        return -1;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            say(path + ": cannot be written: " + strerror(n < 0 ? errno : EIO));
            close(fd);
            unlink(path.c_str());
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        say(path + ": cannot be written: " + strerror(errno));
        close(fd);
        unlink(path.c_str());
        return -1;
    }
    if (close(fd) != 0) {
        say(path + ": cannot be written: " + strerror(errno));
        unlink(path.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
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
    // Refused before any drive is touched; the open below refuses again if the file appears meanwhile.
    struct stat st{};
    if (!force && lstat(out.c_str(), &st) == 0) {
        say(out + ": exists; -f overwrites it");
        return 1;
    }
    if (geteuid() != 0)
        say("not running as root: nodes that refuse this user are recorded as not opening");

    recording rec;
    if (optind == argc) {
        scan_tape_dir(&rec);
    } else {
        for (int i = optind; i < argc; i++) {
            std::string node = argv[i], name;
            const size_t equals = node.find('=');
            if (equals != std::string::npos) {
                name = node.substr(equals + 1);
                node.resize(equals);
            } else {
                const size_t slash = node.rfind('/');
                name = slash == std::string::npos ? node : node.substr(slash + 1);
            }
            if (!conventional_tape_name(name.c_str()))
                say(node + ": mcload scans only names of digits followed by \"ln\"; " + name + " will not be in its list");
            record_node(&rec, node, name);
        }
    }

    const std::string text = scenario_json(rec).dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    if (write_file(out, text, force) != 0)
        return 1;
    say("wrote " + out + ": " + std::to_string(rec.entries.size()) + " entries, " + std::to_string(rec.drive_count) +
        " drives");
    return 0;
}
