// The stat family as a 32-bit program built with 64-bit file sizes and times
// calls it (__stat64_time64 and its relatives): the simulated nodes' device
// numbers, as devnum.cpp gives them under the plain names. This file alone is
// built with _FILE_OFFSET_BITS=64 and _TIME_BITS=64, so that struct stat is
// the record those names fill and the definitions below, written under the
// plain names, take the 64-bit names the C library's headers give them. On a
// 64-bit host it holds nothing.
#include "sim.h"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef __USE_TIME_BITS64

// glibc declares the paths nonnull; a caller may still pass null.
#pragma GCC diagnostic ignored "-Wnonnull-compare"

namespace {

enum time64_fn { fn_stat, fn_lstat, fn_fstat, fn_fstatat, time64_fn_count };
constexpr const char *fn_names[time64_fn_count] = {
    "__stat64_time64", "__lstat64_time64", "__fstat64_time64", "__fstatat64_time64",
};
void *fn_cache[time64_fn_count];
bool fn_looked_up[time64_fn_count];

template <typename fn>
fn real(int which) {
    if (!fn_looked_up[which]) {
        fn_cache[which] = dlsym(RTLD_NEXT, fn_names[which]);
        fn_looked_up[which] = true;
    }
    return reinterpret_cast<fn>(fn_cache[which]);
}

using path_stat = int (*)(const char *, struct stat *);

// A simulated path answers as /dev/null with the node's device number.
int stat_path(int which, const char *path, struct stat *st) {
    uint64_t device;
    int kind = path_device(path, &device);
    if (kind < 0) {
        errno = ENOENT;
        return -1;
    }
    if (kind == 0)
        return real<path_stat>(which)(path, st);
    int result = real<path_stat>(which)("/dev/null", st);
    if (result == 0 && device)
        st->st_rdev = device;
    return result;
}

}  // namespace

SIM_EXPORT int stat(const char *path, struct stat *st) noexcept {
    return stat_path(fn_stat, path, st);
}

SIM_EXPORT int lstat(const char *path, struct stat *st) noexcept {
    return stat_path(fn_lstat, path, st);
}

SIM_EXPORT int fstat(int fd, struct stat *st) noexcept {
    int result = real<int (*)(int, struct stat *)>(fn_fstat)(fd, st);
    uint64_t device = descriptor_device(fd);
    if (result == 0 && device)
        st->st_rdev = device;
    return result;
}

SIM_EXPORT int fstatat(int dirfd, const char *path, struct stat *st, int flags) noexcept {
    uint64_t device;
    if (path_device(path, &device) != 0)
        return stat_path(fn_stat, path, st);
    int result = real<int (*)(int, const char *, struct stat *, int)>(fn_fstatat)(dirfd, path, st, flags);
    if (result == 0 && (flags & AT_EMPTY_PATH) && path && *path == '\0') {
        device = descriptor_device(dirfd);
        if (device)
            st->st_rdev = device;
    }
    return result;
}

#endif
