// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The nodes' device numbers and the kernel's map between a tape node and its
// drive's SCSI generic node: stat and its relatives give a tape node of drive
// d a character device of the tape driver (major 9) and /dev/sg<d> one of the
// generic driver (major 21, minor d), and readlink reads the sysfs link
// /sys/dev/char/MAJ:MIN/device/generic as "scsi_generic/sg<d>" and
// /sys/dev/char/MAJ:MIN/device as "../../../0:0:<d>:0" (drive d is target d
// of host 0). Every other path and descriptor is real.
#include "real.h"
#include "sim.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// glibc declares the paths nonnull; a caller may still pass null, and the
// checks stay (-fno-delete-null-pointer-checks).
#pragma GCC diagnostic ignored "-Wnonnull-compare"

namespace {

SIM_REAL(stat)
SIM_REAL(stat64)
SIM_REAL(lstat)
SIM_REAL(lstat64)
SIM_REAL(fstat)
SIM_REAL(fstat64)
SIM_REAL(fstatat)
SIM_REAL(fstatat64)
SIM_REAL(statx)
SIM_REAL(readlink)
SIM_REAL(readlinkat)
// What a program built with _FORTIFY_SOURCE calls.
SIM_REAL_AS(__readlink_chk, "__readlink_chk", ssize_t(const char *, char *, size_t, size_t))
SIM_REAL_AS(__readlinkat_chk, "__readlinkat_chk", ssize_t(int, const char *, char *, size_t, size_t))

constexpr char rmt_prefix[] = "/dev/rmt/";

// What a simulated path is: 0 not ours, 1 a node with this device number
// (0: a node without a drive, stat as /dev/null), -1 under /dev/rmt/ but no entry.
int classify(const char *path, uint64_t *device)
{
    *device = 0;
    if (!sim || !path)
        return 0;
    if (strncmp(path, rmt_prefix, sizeof rmt_prefix - 1) == 0 && path[sizeof rmt_prefix - 1] != '\0') {
        int entry = entry_of_path(path);
        if (entry < 0)
            return -1;
        *device = entry_device(entry);
        return 1;
    }
    const int drive = generic_drive_of_path(path);
    if (drive >= 0) {
        *device = generic_device(drive);
        return 1;
    }
    return 0;
}

uint64_t fd_device(int fd)
{
    const sim_fd *node = find_fd(fd);
    if (!node || node->drive < 0)
        return 0;
    return fd_is_generic(node) ? generic_device(node->drive) : entry_device(node->entry);
}

template <typename record> void set_device(record *st, uint64_t device)
{
    if (device)
        st->st_rdev = static_cast<decltype(st->st_rdev)>(device);
}

// stat, lstat and fstatat of a simulated path: /dev/null's answer with the
// node's device number.
template <typename record, typename fn> int stat_node(int kind, uint64_t device, record *st, fn real_stat)
{
    if (kind < 0) {
        errno = ENOENT;
        return -1;
    }
    int result = real_stat("/dev/null", st);
    if (result == 0)
        set_device(st, device);
    return result;
}

// stat and lstat (real: real_stat, real_lstat or their 64-bit twins).
template <typename lookup, typename record> int stat_path(lookup real, const char *path, record *st)
{
    uint64_t device;
    int kind = classify(path, &device);
    return kind ? stat_node(kind, device, st, real()) : real()(path, st);
}

// fstat: the real answer with the node's device number.
template <typename lookup, typename record> int stat_fd(lookup real, int fd, record *st)
{
    int result = real()(fd, st);
    if (result == 0)
        set_device(st, fd_device(fd));
    return result;
}

// An absolute path is looked at as stat does; AT_EMPTY_PATH asks about dirfd.
template <typename stat_lookup, typename at_lookup, typename record>
int stat_at(stat_lookup real_path, at_lookup real_at, int dirfd, const char *path, record *st, int flags)
{
    uint64_t device;
    int kind = classify(path, &device);
    if (kind)
        return stat_node(kind, device, st, real_path());
    int result = real_at()(dirfd, path, st, flags);
    if (result == 0 && (flags & AT_EMPTY_PATH) && path && *path == '\0')
        set_device(st, fd_device(dirfd));
    return result;
}

// The links of a node's sysfs device: its SCSI device, named by the
// address, and that device's generic node.
enum sysfs_link { link_none, link_device, link_generic };

// The drive behind /sys/dev/char/MAJ:MIN/device or .../device/generic, or -1.
int sysfs_link_drive(const char *path, sysfs_link *which)
{
    *which = link_none;
    if (!sim || !path)
        return -1;
    unsigned major_number = 0, minor_number = 0;
    int consumed = 0;
    if (sscanf(path, "/sys/dev/char/%u:%u/device%n", &major_number, &minor_number, &consumed) != 2)
        return -1;
    if (strcmp(path + consumed, "") == 0)
        *which = link_device;
    else if (strcmp(path + consumed, "/generic") == 0)
        *which = link_generic;
    else
        return -1;
    const auto found = sim->drive_by_device.find(makedev(major_number, minor_number));
    if (found != sim->drive_by_device.end())
        return found->second;
    *which = link_none;
    return -1;
}

// readlink's answer: the target, cut to size, no terminating zero.
ssize_t read_link(int drive, sysfs_link which, char *buffer, size_t size)
{
    std::string target = which == link_generic ? "scsi_generic/sg" + std::to_string(drive)
                                               : "../../../" + drive_address(drive);
    size_t length = target.size() < size ? target.size() : size;
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): readlink adds no zero either
    memcpy(buffer, target.data(), length);
    return static_cast<ssize_t>(length);
}

}  // namespace

int path_device(const char *path, uint64_t *device) { return classify(path, device); }

uint64_t descriptor_device(int fd) { return fd_device(fd); }

uint64_t entry_device(int entry) { return sim->entry_devices[static_cast<size_t>(entry)]; }

std::string drive_address(int drive) { return "0:0:" + std::to_string(drive) + ":0"; }

SIM_EXPORT int stat(const char *path, struct stat *st) noexcept { return stat_path(real_stat, path, st); }

SIM_EXPORT int stat64(const char *path, struct stat64 *st) noexcept
{
    return stat_path(real_stat64, path, st);
}

SIM_EXPORT int lstat(const char *path, struct stat *st) noexcept { return stat_path(real_lstat, path, st); }

SIM_EXPORT int lstat64(const char *path, struct stat64 *st) noexcept
{
    return stat_path(real_lstat64, path, st);
}

SIM_EXPORT int fstat(int fd, struct stat *st) noexcept { return stat_fd(real_fstat, fd, st); }

SIM_EXPORT int fstat64(int fd, struct stat64 *st) noexcept { return stat_fd(real_fstat64, fd, st); }

SIM_EXPORT int fstatat(int dirfd, const char *path, struct stat *st, int flags) noexcept
{
    return stat_at(real_stat, real_fstatat, dirfd, path, st, flags);
}

SIM_EXPORT int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags) noexcept
{
    return stat_at(real_stat64, real_fstatat64, dirfd, path, st, flags);
}

SIM_EXPORT int statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *st) noexcept
{
    auto fn = real_statx();
    uint64_t device;
    int kind = classify(path, &device);
    if (kind < 0) {
        errno = ENOENT;
        return -1;
    }
    bool empty_path = (flags & AT_EMPTY_PATH) && path && *path == '\0';
    int result =
        kind ? fn(AT_FDCWD, "/dev/null", flags & ~AT_EMPTY_PATH, mask, st) : fn(dirfd, path, flags, mask, st);
    if (result == 0 && !kind && empty_path)
        device = fd_device(dirfd);
    if (result == 0 && device) {
        st->stx_rdev_major = major(device);
        st->stx_rdev_minor = minor(device);
    }
    return result;
}

SIM_EXPORT ssize_t readlink(const char *path, char *buffer, size_t size) noexcept
{
    sysfs_link which;
    int drive = sysfs_link_drive(path, &which);
    if (drive >= 0)
        return read_link(drive, which, buffer, size);
    return real_readlink()(path, buffer, size);
}

SIM_EXPORT ssize_t readlinkat(int dirfd, const char *path, char *buffer, size_t size) noexcept
{
    sysfs_link which;
    int drive = sysfs_link_drive(path, &which);
    if (drive >= 0)
        return read_link(drive, which, buffer, size);
    return real_readlinkat()(dirfd, path, buffer, size);
}

// What a program built with _FORTIFY_SOURCE calls.
SIM_EXPORT ssize_t __readlink_chk(const char *path, char *buffer, size_t size, size_t buffer_size) noexcept
{
    sysfs_link which;
    int drive = sysfs_link_drive(path, &which);
    if (drive >= 0)
        return read_link(drive, which, buffer, size < buffer_size ? size : buffer_size);
    return real___readlink_chk()(path, buffer, size, buffer_size);
}

SIM_EXPORT ssize_t __readlinkat_chk(int dirfd, const char *path, char *buffer, size_t size,
                                    size_t buffer_size) noexcept
{
    sysfs_link which;
    int drive = sysfs_link_drive(path, &which);
    if (drive >= 0)
        return read_link(drive, which, buffer, size < buffer_size ? size : buffer_size);
    return real___readlinkat_chk()(dirfd, path, buffer, size, buffer_size);
}
