// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The simulator's own files (its scenario, its transcript), opened and
// closed with the C library's functions, never through the simulator.
#include "real.h"
#include "sim.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

SIM_REAL(fstat)

// The simulator's own descriptors start here, clear of the standard three
// and of the few a program opens first.
constexpr int own_fd_floor = 10;

}  // namespace

int open_own_file(const char *path, int flags, int mode, bool device_ok)
{
    int fd = real_open()(path, flags | O_NONBLOCK, mode);
    if (fd < 0)
        return fd;
    struct stat st {};
    if (real_fstat()(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (device_ok && S_ISCHR(st.st_mode)))) {
        real_close()(fd);
        return -2;
    }
    // Reads and writes wait as usual once the file is known to be one that answers.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (fd >= own_fd_floor)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, own_fd_floor);
    int error = errno;
    real_close()(fd);
    errno = error;
    return moved;
}

int real_close_file(int fd) { return real_close()(fd); }
