// The simulator's own files (its scenario, its transcript), opened and
// closed with the C library's functions, never through the simulator.
#include "real.h"
#include "sim.h"

#include <cerrno>

namespace {

// The simulator's own descriptors start here, clear of the standard three
// and of the few a program opens first.
constexpr int own_fd_floor = 10;

}  // namespace

int open_own_file(const char *path, int flags, int mode)
{
    int fd = real_open()(path, flags, mode);
    if (fd < 0 || fd >= own_fd_floor)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, own_fd_floor);
    int error = errno;
    real_close()(fd);
    errno = error;
    return moved;
}

int real_close_file(int fd) { return real_close()(fd); }
