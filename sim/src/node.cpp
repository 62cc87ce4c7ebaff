// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The device nodes: an entry under /dev/rmt/ opens as a descriptor of
// /dev/null that the simulator remembers, and so does /dev/sg<d>, the SCSI
// generic node of the scenario's drive d; every other path under /dev/rmt/
// does not exist; every path elsewhere is real. Each alias through which
// glibc or a fortified program reaches open is covered.
//
// As in the kernel, an O_PATH open names the node without reaching its
// driver (no open of the drive, none of its faults), and opening
// /proc/self/fd/N (or /dev/fd/N) opens the node that descriptor N names.
#include "real.h"
#include "sim.h"
#include "transcript.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// open itself is in real.h, for the simulator's own files.
SIM_REAL(open64)
SIM_REAL(openat)
SIM_REAL(openat64)
SIM_REAL_AS(__open_2, "__open_2", int(const char *, int))
SIM_REAL_AS(__open64_2, "__open64_2", int(const char *, int))
SIM_REAL_AS(__openat_2, "__openat_2", int(int, const char *, int))
SIM_REAL_AS(__openat64_2, "__openat64_2", int(int, const char *, int))

constexpr char rmt_prefix[] = "/dev/rmt/";
constexpr size_t rmt_prefix_length = sizeof rmt_prefix - 1;

constexpr char generic_prefix[] = "/dev/sg";
constexpr size_t generic_prefix_length = sizeof generic_prefix - 1;

// With real devices every node is the kernel's.
bool is_rmt_node(const char *path)
{
    return path && !sim->real_devices && strncmp(path, rmt_prefix, rmt_prefix_length) == 0 &&
           path[rmt_prefix_length] != '\0';
}

}  // namespace

int generic_drive_of_path(const char *path)
{
    if (!sim || !path || strncmp(path, generic_prefix, generic_prefix_length) != 0)
        return -1;
    const char *digits = path + generic_prefix_length;
    if (*digits == '\0' || (digits[0] == '0' && digits[1] != '\0'))
        return -1;
    size_t n = 0;
    for (const char *c = digits; *c; c++) {
        if (*c < '0' || *c > '9' || n > sim->drives.size())
            return -1;
        n = n * 10 + static_cast<size_t>(*c - '0');
    }
    return n < sim->drives.size() ? static_cast<int>(n) : -1;
}

namespace {

// With real devices, a path under /dev/rmt/ opened for its driver (not O_PATH).
bool is_real_rmt_path(const char *path, int flags)
{
    return sim && path && sim->real_devices && (flags & O_PATH) == 0 &&
           strncmp(path, rmt_prefix, rmt_prefix_length) == 0 && path[rmt_prefix_length] != '\0';
}

bool is_sim_node(const char *path) { return sim && (is_rmt_node(path) || generic_drive_of_path(path) >= 0); }

bool wants_mode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

void forget_fd(int fd)
{
    for (size_t i = 0; i < sim->fds.size(); i++)
        if (sim->fds[i].fd == fd) {
            sim->fds.erase(sim->fds.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

// A real open handed out fd: a record of ours under that number is stale
// (its descriptor was closed behind our back, e.g. by fclose of an fdopen).
int real_opened(int fd)
{
    if (fd >= 0 && sim) {
        int saved_errno = errno;
        if (sim_fd *node = find_fd(fd)) {
            if (sim_drive *drive = fd_drive(node); drive && !node->path_only)
                drive->open_fds--;
            forget_fd(fd);
        }
        errno = saved_errno;
    }
    return fd;
}

// A new descriptor of /dev/null for the node; the drive counts it, unless
// the descriptor only names the node (O_PATH).
int open_descriptor(int entry_index, int drive_index, int flags, int *error)
{
    const bool path_only = (flags & O_PATH) != 0;
    int fd = real_open()("/dev/null",
                         flags & (path_only ? O_PATH | O_CLOEXEC : O_ACCMODE | O_NONBLOCK | O_CLOEXEC), 0);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    forget_fd(fd);
    sim->fds.push_back(sim_fd{fd, entry_index, drive_index, path_only});
    if (drive_index >= 0 && !path_only) {
        sim_drive *drive = &sim->drives[static_cast<size_t>(drive_index)];
        // Opening an idle drive starts a new download. While another
        // descriptor has it open (a scan beside a download, or the generic
        // node beside the tape node) the buffer and the download's record stay.
        if (drive->open_fds == 0) {
            drive->buffer.clear();
            drive->accepted_since_open = false;
            drive->failed_since_open = false;
            drive->microcode_since_open = false;
        }
        drive->open_fds++;
    }
    return fd;
}

// The node /proc/self/fd/N or /dev/fd/N names when N is a simulated
// descriptor, or null.
const sim_fd *reopened_node(const char *path)
{
    if (!sim || !path)
        return nullptr;
    const char *digits = nullptr;
    for (const char *prefix : {"/proc/self/fd/", "/dev/fd/"})
        if (strncmp(path, prefix, strlen(prefix)) == 0)
            digits = path + strlen(prefix);
    if (digits == nullptr || *digits == '\0' || strlen(digits) > 9 ||
        strspn(digits, "0123456789") != strlen(digits))
        return nullptr;
    return find_fd(atoi(digits));
}

// Opens a node: the entry entry_index, or (entry_index -1) the generic node
// of drive generic, or (both -1) a path under /dev/rmt/ that is none.
int open_node(const char *path, int flags, int entry_index, int generic)
{
    sim_event event = event_begin("open");
    event["path"] = path;
    event["flags"] = flags;
    if (flags & O_PATH)
        event["path_only"] = true;
    if (!is_sim_node(path))  // reopened through /proc/self/fd/N: which node that is
        event["node"] = entry_index >= 0 ? sim->entries[static_cast<size_t>(entry_index)].name
                                         : "sg" + std::to_string(generic);

    int fd = -1, error = 0;
    if (flags & O_PATH) {
        if (entry_index >= 0 || generic >= 0)
            fd = open_descriptor(entry_index,
                                 entry_index >= 0 ? sim->entries[static_cast<size_t>(entry_index)].drive
                                                  : generic,
                                 flags, &error);
        else
            error = ENOENT;
    } else if (generic >= 0) {
        // The generic node: no faults of its own, but a drive that has gone is gone.
        sim_drive *drive = &sim->drives[static_cast<size_t>(generic)];
        if (drive_gone(drive))
            error = drive->missing_after_reset;
        else
            fd = open_descriptor(-1, generic, flags, &error);
    } else if (entry_index < 0) {
        error = ENOENT;
    } else {
        sim_entry &entry = sim->entries[static_cast<size_t>(entry_index)];
        // The fabric renumbered, or another drive took the name: from this
        // open on the node leads to that drive, its device number and
        // address with it.
        entry.opens++;
        for (const sim_node_change &change : sim->node_changes)
            if (change.entry == entry_index && change.n == entry.opens) {
                entry.drive = change.drive;
                number_devices(sim);
            }
        sim_drive *drive = entry.drive >= 0 ? &sim->drives[static_cast<size_t>(entry.drive)] : nullptr;
        const sim_fault *fault = count_call(kind_open, drive);
        if (entry.open_errno) {
            error = entry.open_errno;
        } else if (drive && drive_gone(drive)) {
            error = drive->missing_after_reset;
        } else if (fault) {
            error = fault->error;
        } else {
            fd = open_descriptor(entry_index, entry.drive, flags, &error);
        }
    }
    if (fd >= 0)
        event["fd"] = fd;
    else
        event["errno"] = error;
    event_write(event);
    raise_due_signals();
    errno = error;
    return fd;
}

}  // namespace

sim_fd *find_fd(int fd)
{
    if (!sim)
        return nullptr;
    for (sim_fd &node : sim->fds)
        if (node.fd == fd)
            return &node;
    return nullptr;
}

sim_drive *fd_drive(const sim_fd *node)
{
    return node->drive >= 0 ? &sim->drives[static_cast<size_t>(node->drive)] : nullptr;
}

sim_event node_event(const char *name, const sim_fd *node, const sim_drive *drive)
{
    sim_event event = event_begin(name);
    event["fd"] = node->fd;
    event["node"] = fd_node_name(node);
    if (drive)
        event["drive"] = drive->id;
    return event;
}

bool fd_is_generic(const sim_fd *node) { return node->entry < 0; }

bool drive_gone(const sim_drive *drive) { return drive->reset_done && drive->missing_after_reset != 0; }

bool fd_detached(const sim_fd *node, const sim_drive *drive)
{
    return fd_is_generic(node) && drive_gone(drive);
}

std::string fd_node_name(const sim_fd *node)
{
    if (fd_is_generic(node))
        return "sg" + std::to_string(node->drive);
    return sim->entries[static_cast<size_t>(node->entry)].name;
}

int entry_of_path(const char *path)
{
    if (!sim || !is_rmt_node(path))
        return -1;
    const auto found = sim->entry_by_name.find(path + rmt_prefix_length);
    return found != sim->entry_by_name.end() ? found->second : -1;
}

// Every name through which glibc or a fortified program reaches open: an
// open of a node of ours, or the real call of the same name (real_call),
// whose descriptor may make one of our records stale. Only an absolute path
// can name a node, so openat's dirfd matters only to the real call.
template <typename call> int open_path(const char *path, int flags, call real_call)
{
    if (is_real_rmt_path(path, flags)) {
        // The kernel's node: counted for the signals at "open" and written
        // once the kernel has answered, so that a test can hold the program
        // with the node open and change the device behind it.
        const int fd = real_opened(real_call());
        const int error = errno;
        sim_event event = event_begin("open");
        event["path"] = path;
        event["flags"] = flags;
        if (fd >= 0)
            event["fd"] = fd;
        else
            event["errno"] = error;
        count_call(kind_open, nullptr);
        event_write(event);
        raise_due_signals();
        errno = error;
        return fd;
    }
    if (is_sim_node(path)) {
        const bool rmt = is_rmt_node(path);
        return open_node(path, flags, rmt ? entry_of_path(path) : -1, rmt ? -1 : generic_drive_of_path(path));
    }
    if (const sim_fd *node = reopened_node(path)) {
        const sim_fd named = *node;
        return open_node(path, flags, named.entry, fd_is_generic(&named) ? named.drive : -1);
    }
    return real_opened(real_call());
}

// The mode follows the flags only when they create a file.
#define OPEN_MODE(flags, mode)                                                                               \
    int mode = 0;                                                                                            \
    if (wants_mode(flags)) {                                                                                 \
        va_list ap;                                                                                          \
        va_start(ap, flags);                                                                                 \
        (mode) = va_arg(ap, int);                                                                            \
        va_end(ap);                                                                                          \
    }

// open(path, flags[, mode]) and openat(dirfd, path, flags[, mode]), and the
// fortified name(path, flags) and name(dirfd, path, flags) a program built
// with _FORTIFY_SOURCE calls instead. Each calls real_<name>, declared above.
#define SIM_OPEN(name)                                                                                       \
    SIM_EXPORT int name(const char *path, int flags, ...)                                                    \
    {                                                                                                        \
        OPEN_MODE(flags, mode)                                                                               \
        return open_path(path, flags, [&] { return real_##name()(path, flags, mode); });                     \
    }
#define SIM_OPENAT(name)                                                                                     \
    SIM_EXPORT int name(int dirfd, const char *path, int flags, ...)                                         \
    {                                                                                                        \
        OPEN_MODE(flags, mode)                                                                               \
        return open_path(path, flags, [&] { return real_##name()(dirfd, path, flags, mode); });              \
    }
#define SIM_OPEN_FORTIFIED(name)                                                                             \
    SIM_EXPORT int name(const char *path, int flags)                                                         \
    {                                                                                                        \
        return open_path(path, flags, [&] { return real_##name()(path, flags); });                           \
    }
#define SIM_OPENAT_FORTIFIED(name)                                                                           \
    SIM_EXPORT int name(int dirfd, const char *path, int flags)                                              \
    {                                                                                                        \
        return open_path(path, flags, [&] { return real_##name()(dirfd, path, flags); });                    \
    }

SIM_OPEN(open)
SIM_OPEN(open64)
SIM_OPEN_FORTIFIED(__open_2)
SIM_OPEN_FORTIFIED(__open64_2)
SIM_OPENAT(openat)
SIM_OPENAT(openat64)
SIM_OPENAT_FORTIFIED(__openat_2)
SIM_OPENAT_FORTIFIED(__openat64_2)

SIM_EXPORT int close(int fd)
{
    sim_fd *node = find_fd(fd);
    if (!node)
        return real_close()(fd);
    sim_fd closing = *node;
    sim_drive *drive = fd_drive(node);
    forget_fd(fd);
    int result = real_close()(fd);
    int saved_errno = errno;

    sim_event event = node_event("close", &closing, drive);
    event_write(event);
    if (drive) {
        // The drive's last descriptor closed: what the download left in its buffer.
        if (!closing.path_only && --drive->open_fds == 0 && drive->accepted_since_open) {
            sim_event buffer = event_begin("buffer");
            buffer["drive"] = drive->id;
            buffer["bytes"] = hex_plain(drive->buffer.data(), drive->buffer.size());
            event_write(buffer);
        }
    }
    errno = saved_errno;
    return result;
}
