// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// A shim preloaded before the simulator into mcload-record, for what the
// simulator does not model: a file system that fills up or fails, a drive
// whose sense data says more than it sent, and memory that runs out once
// the drives are probed. Each is asked for by an environment variable of
// the test's child:
//
//   RECORD_SHIM_DIR=D          the calls below fail only for files under D
//   RECORD_SHIM_SPACE=N        writes to such files take N bytes in all, then ENOSPC
//   RECORD_SHIM_FSYNC_ERRNO=E  fsync of such files fails with E
//   RECORD_SHIM_RENAME_ERRNO=E rename, renameat2 and link into D fail with E
//   RECORD_SHIM_SENSE7=B       REQUEST SENSE data and the sense of failed
//                              commands come back with byte 7 set to B
//   RECORD_SHIM_BAD_ALLOC=K    after the Kth MTIOCGET, the next operator new throws
//   RECORD_SHIM_CREATE_ERRNO=E an open that creates a file under D fails with E
//                              (a read-only file system, where root's rights do not help)
//   RECORD_SHIM_SWAP=FROM=TO   after the first lookup of the path FROM (an open, statx
//                              or stat), every later one looks up TO: a symbolic link
//                              swapped between a check and an open
//   RECORD_SHIM_GENERIC=NAME   sysfs's .../device/generic links read "scsi_generic/NAME":
//                              an sg number that went to another device
//
// Never sanitized: it is preloaded.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

long env_number(const char *name, long otherwise)
{
    const char *value = getenv(name);
    return value != nullptr && *value != '\0' ? strtol(value, nullptr, 0) : otherwise;
}

template <typename fn> fn next(const char *name) { return reinterpret_cast<fn>(dlsym(RTLD_NEXT, name)); }

// The path (relative ones from the working directory) is under RECORD_SHIM_DIR.
bool under_dir(const char *path)
{
    const char *dir = getenv("RECORD_SHIM_DIR");
    if (dir == nullptr || *dir == '\0' || path == nullptr)
        return false;
    char full[PATH_MAX] = "";
    if (path[0] != '/' && getcwd(full, sizeof full - 2) != nullptr)
        strcat(full, "/");
    strncat(full, path, sizeof full - strlen(full) - 1);
    return strncmp(full, dir, strlen(dir)) == 0;
}

// A descriptor above 2 on a regular file under the directory (the test's
// standard error is a file there too, and stays untouched).
bool fd_under_dir(int fd)
{
    struct stat st {};
    if (fd <= 2 || next<int (*)(int, struct stat *)>("fstat")(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n =
        next<ssize_t (*)(const char *, char *, size_t)>("readlink")(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return under_dir(path);
}

long space_used;
long mtiocgets;
bool throw_next_new;
bool swap_armed;

// The path a lookup of path is to find: TO once FROM has been looked up.
const char *swapped(const char *path)
{
    const char *swap = getenv("RECORD_SHIM_SWAP");
    const char *equals = swap != nullptr ? strchr(swap, '=') : nullptr;
    if (equals == nullptr || path == nullptr || strlen(path) != static_cast<size_t>(equals - swap) ||
        strncmp(path, swap, static_cast<size_t>(equals - swap)) != 0)
        return path;
    if (!swap_armed) {
        swap_armed = true;
        return path;
    }
    return equals + 1;
}

// -1 with errno when an open that creates path is to fail; else 0.
int refuse_create(const char *path, int flags)
{
    const long error = env_number("RECORD_SHIM_CREATE_ERRNO", 0);
    if (error == 0 || !(flags & O_CREAT) || !under_dir(path))
        return 0;
    errno = static_cast<int>(error);
    return -1;
}

int open_mode(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

// The sysfs generic link as RECORD_SHIM_GENERIC names it: its length, or -1.
ssize_t generic_link(const char *path, char *buffer, size_t size)
{
    const char *name = getenv("RECORD_SHIM_GENERIC");
    const char *tail = "/device/generic";
    if (name == nullptr || path == nullptr || strncmp(path, "/sys/dev/char/", 14) != 0 ||
        strlen(path) < strlen(tail) || strcmp(path + strlen(path) - strlen(tail), tail) != 0)
        return -1;
    const std::string target = std::string("scsi_generic/") + name;
    const size_t n = target.size() < size ? target.size() : size;
    memcpy(buffer, target.data(), n);
    return static_cast<ssize_t>(n);
}

}  // namespace

#define SHIM_OPEN(name)                                                                                      \
    extern "C" int name(const char *path, int flags, ...)                                                    \
    {                                                                                                        \
        va_list args;                                                                                        \
        va_start(args, flags);                                                                               \
        const int mode = open_mode(flags, args);                                                             \
        va_end(args);                                                                                        \
        if (refuse_create(path, flags) != 0)                                                                 \
            return -1;                                                                                       \
        return next<int (*)(const char *, int, ...)>(#name)(swapped(path), flags, mode);                     \
    }
#define SHIM_OPENAT(name)                                                                                    \
    extern "C" int name(int dir, const char *path, int flags, ...)                                           \
    {                                                                                                        \
        va_list args;                                                                                        \
        va_start(args, flags);                                                                               \
        const int mode = open_mode(flags, args);                                                             \
        va_end(args);                                                                                        \
        if (refuse_create(path, flags) != 0)                                                                 \
            return -1;                                                                                       \
        return next<int (*)(int, const char *, int, ...)>(#name)(dir, swapped(path), flags, mode);           \
    }
#define SHIM_OPEN_2(name)                                                                                    \
    extern "C" int name(const char *path, int flags)                                                         \
    {                                                                                                        \
        if (refuse_create(path, flags) != 0)                                                                 \
            return -1;                                                                                       \
        return next<int (*)(const char *, int)>(#name)(swapped(path), flags);                                \
    }

// With 64-bit file offsets on a 32-bit build the headers name open and
// openat as open64 and openat64, which the recorder calls there.
#if !(defined(_FILE_OFFSET_BITS) && _FILE_OFFSET_BITS == 64 && !defined(__LP64__))
SHIM_OPEN(open)
SHIM_OPENAT(openat)
#endif
SHIM_OPEN(open64)
SHIM_OPENAT(openat64)
SHIM_OPEN_2(__open_2)
SHIM_OPEN_2(__open64_2)

extern "C" int statx(int dir, const char *path, int flags, unsigned int mask, struct statx *st)
{
    return next<int (*)(int, const char *, int, unsigned int, struct statx *)>("statx")(dir, swapped(path),
                                                                                        flags, mask, st);
}

extern "C" ssize_t readlink(const char *path, char *buffer, size_t size)
{
    const ssize_t n = generic_link(path, buffer, size);
    return n >= 0 ? n : next<ssize_t (*)(const char *, char *, size_t)>("readlink")(path, buffer, size);
}

extern "C" ssize_t __readlink_chk(const char *path, char *buffer, size_t size, size_t buffer_size)
{
    const ssize_t n = generic_link(path, buffer, size < buffer_size ? size : buffer_size);
    return n >= 0 ? n
                  : next<ssize_t (*)(const char *, char *, size_t, size_t)>("__readlink_chk")(
                        path, buffer, size, buffer_size);
}

extern "C" ssize_t write(int fd, const void *data, size_t length)
{
    static auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    const long space = env_number("RECORD_SHIM_SPACE", -1);
    if (space >= 0 && fd_under_dir(fd)) {
        const long left = space - space_used;
        if (left <= 0) {
            errno = ENOSPC;
            return -1;
        }
        if (static_cast<long>(length) > left)
            length = static_cast<size_t>(left);
        const ssize_t n = real(fd, data, length);
        if (n > 0)
            space_used += n;
        return n;
    }
    return real(fd, data, length);
}

extern "C" int fsync(int fd)
{
    static auto real = next<int (*)(int)>("fsync");
    const long error = env_number("RECORD_SHIM_FSYNC_ERRNO", 0);
    if (error != 0 && fd_under_dir(fd)) {
        errno = static_cast<int>(error);
        return -1;
    }
    return real(fd);
}

extern "C" int rename(const char *from, const char *to)
{
    const long error = env_number("RECORD_SHIM_RENAME_ERRNO", 0);
    if (error != 0 && under_dir(to)) {
        errno = static_cast<int>(error);
        return -1;
    }
    return next<int (*)(const char *, const char *)>("rename")(from, to);
}

extern "C" int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags)
{
    const long error = env_number("RECORD_SHIM_RENAME_ERRNO", 0);
    if (error != 0 && under_dir(to)) {
        errno = static_cast<int>(error);
        return -1;
    }
    return next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2")(from_dir, from, to_dir,
                                                                                      to, flags);
}

extern "C" int link(const char *from, const char *to)
{
    const long error = env_number("RECORD_SHIM_RENAME_ERRNO", 0);
    if (error != 0 && under_dir(to)) {
        errno = static_cast<int>(error);
        return -1;
    }
    return next<int (*)(const char *, const char *)>("link")(from, to);
}

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    static auto real = next<int (*)(int, unsigned long, void *)>("ioctl");
    const int result = real(fd, request, arg);
    if (request == MTIOCGET && ++mtiocgets == env_number("RECORD_SHIM_BAD_ALLOC", -1))
        throw_next_new = true;
    const long sense7 = env_number("RECORD_SHIM_SENSE7", -1);
    if (request == SG_IO && result == 0 && sense7 >= 0) {
        sg_io_hdr_t *io = static_cast<sg_io_hdr_t *>(arg);
        auto *data = static_cast<unsigned char *>(io->dxferp);
        const int received = static_cast<int>(io->dxfer_len) - io->resid;
        if (io->cmdp[0] == 0x03 && io->status == 0 && received >= 8)
            data[7] = static_cast<unsigned char>(sense7);
        if (io->status != 0 && io->sb_len_wr >= 8)
            io->sbp[7] = static_cast<unsigned char>(sense7);
    }
    return result;
}

void *operator new(size_t size)
{
    if (throw_next_new) {
        throw_next_new = false;
        throw std::bad_alloc();
    }
    if (void *p = malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept { free(p); }

void operator delete(void *p, size_t) noexcept { free(p); }
