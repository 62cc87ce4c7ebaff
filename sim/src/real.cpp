// The C library's own functions. Each is looked up once with
// dlsym(RTLD_NEXT), so a call that is not ours goes on to whatever comes
// after this library: the C library, or the AddressSanitizer runtime's
// interceptor in front of it.
#include "sim.h"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>

namespace {

constexpr const char *real_names[real_fn_count] = {
    "open", "open64", "__open_2", "__open64_2",
    "openat", "openat64", "__openat_2", "__openat64_2",
    "close", "ioctl",
    "opendir", "readdir", "readdir64", "closedir", "dirfd", "rewinddir",
    "geteuid", "system",
    "sleep", "usleep", "nanosleep", "clock_nanosleep",
    "gettimeofday", "clock_gettime", "time",
    "__gettimeofday64", "__clock_gettime64", "__time64", "__nanosleep64",
    "__clock_nanosleep_time64", "write", "__ioctl_time64",
};

// The simulator's own descriptors start here, clear of the standard three
// and of the few a program opens first.
constexpr int own_fd_floor = 10;

// Plain pointers, set on first use: valid before any constructor has run.
void *real_cache[real_fn_count];
bool real_looked_up[real_fn_count];

}  // namespace

void *real_symbol(int which) {
    if (!real_looked_up[which]) {
        real_cache[which] = dlsym(RTLD_NEXT, real_names[which]);
        real_looked_up[which] = true;
    }
    return real_cache[which];
}

int real_open_file(const char *path, int flags, int mode) {
    auto fn = reinterpret_cast<int (*)(const char *, int, ...)>(real_symbol(real_open));
    return fn(path, flags, mode);
}

int real_close_file(int fd) {
    auto fn = reinterpret_cast<int (*)(int)>(real_symbol(real_close));
    return fn(fd);
}

int open_own_file(const char *path, int flags, int mode) {
    int fd = real_open_file(path, flags, mode);
    if (fd < 0 || fd >= own_fd_floor)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, own_fd_floor);
    int error = errno;
    real_close_file(fd);
    errno = error;
    return moved;
}

ssize_t real_write_bytes(int fd, const void *bytes, size_t length) {
    auto fn = reinterpret_cast<ssize_t (*)(int, const void *, size_t)>(real_symbol(real_write));
    return fn(fd, bytes, length);
}
