// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

#include "fake_libc.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/scsi.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Stands in for the C library's ioctl, open, open64 and close, sorting calls by request, path or
// descriptor: a recognised one is answered from the variables below, the rest go to the real
// function. A test resets the state, scripts the answers, runs the host layer and then reads the
// recorded calls. The list of open generic nodes ties the functions together: open adds to it,
// close takes away, and ioctl uses it to tell a generic node from the tape descriptor. A scripted
// outcome is not used up; it holds until a test changes it.
sg_outcome next_outcome;
struct mtget mtget_answer;
std::vector<ioctl_call> ioctl_calls;
std::string openable_sg;
int sg_open_error;
struct sg_scsi_id generic_id;
int generic_id_error;
int generic_id_calls;
uint32_t tape_dev_id;
int tape_bus_number;
int tape_address_error;
int tape_address_calls;
std::vector<open_call> sg_opens;
std::vector<int> sg_closes;
int blksectget_answer;
int sg_tablesize_answer;
std::vector<int> limit_fds;
static std::vector<int> sg_open_fds;
static std::vector<int> detached_fds;  // open, their device gone

// Forgets the open generic nodes without closing them. One still open would then count as a tape
// descriptor and its close would go unrecorded, so tests that reset midway close the tape
// descriptor first.
void reset_fake_libc()
{
    next_outcome = {};
    mtget_answer = {};
    ioctl_calls.clear();
    openable_sg.clear();
    sg_open_error = ENOENT;
    generic_id = {};
    generic_id_error = 0;
    generic_id_calls = 0;
    tape_dev_id = 0;
    tape_bus_number = 0;
    tape_address_error = 0;
    tape_address_calls = 0;
    sg_opens.clear();
    sg_closes.clear();
    sg_open_fds.clear();
    detached_fds.clear();
    blksectget_answer = 0;
    sg_tablesize_answer = 0;
    limit_fds.clear();
}

void detach_open_nodes() { detached_fds.insert(detached_fds.end(), sg_open_fds.begin(), sg_open_fds.end()); }

namespace {

// RTLD_NEXT skips the definitions in this executable; a plain call by name would come back to the
// replacement.
template <typename F> F real(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

int fail(int error)
{
    errno = error;
    return -1;
}

// Fills in the entry ioctl has just appended, so that must come first. The header is copied before
// any result is written to it, which keeps it as the caller handed it over.
int answer_sg_io(sg_io_hdr_t *io)
{
    ioctl_call &call = ioctl_calls.back();
    call.io = *io;
    const uint8_t *cdb = static_cast<const uint8_t *>(io->cmdp);
    if (cdb != nullptr)
        call.cdb.assign(cdb, cdb + io->cmd_len);
    if (next_outcome.result != 0)
        return fail(next_outcome.error);
    // With 18 scripted bytes and room for 255, 18 are copied; with room for 0, sbp is not touched.
    // sb_len_wr is scripted separately and need not match.
    const size_t n = std::min<size_t>(next_outcome.sense.size(), io->mx_sb_len);
    if (n > 0)
        memcpy(io->sbp, next_outcome.sense.data(), n);
    io->status = next_outcome.status;
    io->masked_status = next_outcome.masked_status;
    io->host_status = next_outcome.host_status;
    io->driver_status = next_outcome.driver_status;
    io->sb_len_wr = next_outcome.sb_len_wr;
    io->resid = next_outcome.resid;
    return 0;
}

bool is_sg_path(const char *path) { return strncmp(path, "/dev/sg", 7) == 0; }

// /dev/null supplies a real, distinct descriptor number. The caller's flags are recorded but not
// applied to it, and refused attempts are recorded too.
int open_sg(const char *path, int flags)
{
    int fd = -1;
    if (openable_sg == path)
        fd = real<int (*)(const char *, int, ...)>("open")("/dev/null", O_RDWR);
    sg_opens.push_back({path, flags, fd});
    if (fd >= 0)
        sg_open_fds.push_back(fd);
    return fd >= 0 ? fd : fail(sg_open_error);
}

// The mode argument exists only with these flags. O_TMPFILE includes the O_DIRECTORY bit, so all
// its bits are compared; otherwise opening a directory would read a missing argument.
mode_t mode_of(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    if (request == SG_GET_SCSI_ID &&
        std::find(sg_open_fds.begin(), sg_open_fds.end(), fd) != sg_open_fds.end()) {
        generic_id_calls++;
        if (generic_id_error != 0)
            return fail(generic_id_error);
        memcpy(arg, &generic_id, sizeof generic_id);
        return 0;
    }
    if (request == BLKSECTGET || request == SG_GET_SG_TABLESIZE) {
        // Noted before the refusal, so questions put to the tape descriptor show up as well.
        limit_fds.push_back(fd);
        const int answer = request == BLKSECTGET ? blksectget_answer : sg_tablesize_answer;
        if (answer == 0 || std::find(sg_open_fds.begin(), sg_open_fds.end(), fd) == sg_open_fds.end())
            return fail(EINVAL);
        memcpy(arg, &answer, sizeof answer);
        return 0;
    }
    if ((request == SCSI_IOCTL_GET_IDLUN || request == SCSI_IOCTL_GET_BUS_NUMBER) &&
        std::find(sg_open_fds.begin(), sg_open_fds.end(), fd) == sg_open_fds.end()) {
        tape_address_calls++;
        if (tape_address_error != 0)
            return fail(tape_address_error);
        if (request == SCSI_IOCTL_GET_BUS_NUMBER) {
            memcpy(arg, &tape_bus_number, sizeof tape_bus_number);
        } else {
            // Target 5, lun 1 and channel 3 make a first word of 0x00030105.
            const uint32_t idlun[2] = {tape_dev_id, 77};
            memcpy(arg, idlun, sizeof idlun);
        }
        return 0;
    }
    if (request != SG_IO && request != SG_SCSI_RESET && request != MTIOCGET)
        return real<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, arg);

    // Recorded before the outcome is chosen, so failed calls count too. Address and limit
    // questions have returned by now and never appear here.
    ioctl_calls.push_back({fd, request, {}, {}, 0});
    // Checked ahead of the scripted outcome, so ENODEV wins over it.
    if (request != MTIOCGET && std::find(detached_fds.begin(), detached_fds.end(), fd) != detached_fds.end())
        return fail(ENODEV);
    if (request == SG_IO)
        return answer_sg_io(static_cast<sg_io_hdr_t *>(arg));
    if (request == SG_SCSI_RESET) {
        ioctl_calls.back().reset_value = *static_cast<int *>(arg);
        return next_outcome.result != 0 ? fail(next_outcome.error) : 0;
    }
    if (next_outcome.result != 0)
        return fail(next_outcome.error);
    memcpy(arg, &mtget_answer, sizeof mtget_answer);
    return 0;
}

extern "C" int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    if (is_sg_path(path))
        return open_sg(path, flags);
#ifdef __USE_FILE_OFFSET64
    // Here this function itself carries the symbol open64, so that is the one to pass on to.
    return real<int (*)(const char *, int, ...)>("open64")(path, flags, mode);
#else
    return real<int (*)(const char *, int, ...)>("open")(path, flags, mode);
#endif
}

// With 64-bit file offsets (the 32-bit build) the headers name the open
// above open64 already.
#ifndef __USE_FILE_OFFSET64
extern "C" int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    if (is_sg_path(path))
        return open_sg(path, flags);
    return real<int (*)(const char *, int, ...)>("open64")(path, flags, mode);
}
#endif

extern "C" int close(int fd)
{
    const auto live = std::find(sg_open_fds.begin(), sg_open_fds.end(), fd);
    if (live != sg_open_fds.end()) {
        sg_open_fds.erase(live);
        // The kernel reuses descriptor numbers: left in the list, this one would make a node
        // opened later look detached.
        detached_fds.erase(std::remove(detached_fds.begin(), detached_fds.end(), fd), detached_fds.end());
        sg_closes.push_back(fd);
        // A call that succeeds may still change errno.
        const int result = real<int (*)(int)>("close")(fd);
        errno = EINTR;
        return result;
    }
    return real<int (*)(int)>("close")(fd);
}
