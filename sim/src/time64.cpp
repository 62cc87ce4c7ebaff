// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The stat family as a 32-bit program built with 64-bit file sizes and times
// calls it (__stat64_time64 and its relatives): the simulated nodes' device
// numbers, as devnum.cpp gives them under the plain names. This file alone is
// built with _FILE_OFFSET_BITS=64 and _TIME_BITS=64, so that struct stat is
// the record those names fill and the definitions below, written under the
// plain names, take the 64-bit names the C library's headers give them. On a
// 64-bit host it holds nothing.
#include "real.h"
#include "sim.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef __USE_TIME_BITS64

// glibc declares the paths nonnull; a caller may still pass null.
#pragma GCC diagnostic ignored "-Wnonnull-compare"

namespace {

// The C library's definitions of these names: here `stat` is the name the
// headers give __stat64_time64, and struct stat the record it fills.
SIM_REAL_AS(__stat64_time64, "__stat64_time64", decltype(::stat))
SIM_REAL_AS(__lstat64_time64, "__lstat64_time64", decltype(::lstat))
SIM_REAL_AS(__fstat64_time64, "__fstat64_time64", decltype(::fstat))
SIM_REAL_AS(__fstatat64_time64, "__fstatat64_time64", decltype(::fstatat))

// A simulated path answers as /dev/null with the node's device number.
template <typename lookup> int stat_path(lookup real, const char *path, struct stat *st)
{
    uint64_t device;
    int kind = path_device(path, &device);
    if (kind < 0) {
        errno = ENOENT;
        return -1;
    }
    if (kind == 0)
        return real()(path, st);
    int result = real()("/dev/null", st);
    if (result == 0 && device)
        st->st_rdev = device;
    return result;
}

}  // namespace

SIM_EXPORT int stat(const char *path, struct stat *st) noexcept
{
    return stat_path(real___stat64_time64, path, st);
}

SIM_EXPORT int lstat(const char *path, struct stat *st) noexcept
{
    return stat_path(real___lstat64_time64, path, st);
}

SIM_EXPORT int fstat(int fd, struct stat *st) noexcept
{
    int result = real___fstat64_time64()(fd, st);
    uint64_t device = descriptor_device(fd);
    if (result == 0 && device)
        st->st_rdev = device;
    return result;
}

SIM_EXPORT int fstatat(int dirfd, const char *path, struct stat *st, int flags) noexcept
{
    uint64_t device;
    if (path_device(path, &device) != 0)
        return stat_path(real___stat64_time64, path, st);
    int result = real___fstatat64_time64()(dirfd, path, st, flags);
    if (result == 0 && (flags & AT_EMPTY_PATH) && path && *path == '\0') {
        device = descriptor_device(dirfd);
        if (device)
            st->st_rdev = device;
    }
    return result;
}

#endif
