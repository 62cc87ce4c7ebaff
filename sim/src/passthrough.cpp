// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Real devices: a scenario with "real_devices" simulates no drive at all. The
// listing of /dev/rmt/, every open and every ioctl go to the real kernel and
// the shell really runs (host.cpp); only the clock stays virtual (sleep_scale
// shortens the waits). Each SCSI request on a real descriptor is still written to the
// transcript, with its outcome, so a test can check what reached the kernel;
// on a generic node with the address of the device it reached. The host
// adapter's limits (BLKSECTGET, SG_GET_SG_TABLESIZE) are written with their answers.
#include "real.h"
#include "sim.h"
#include "transcript.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#ifndef SG_SCSI_RESET_NO_ESCALATE
#define SG_SCSI_RESET_NO_ESCALATE 0x100
#endif

namespace {

// Interposed by devnum.cpp; the simulator's own calls go past it.
SIM_REAL(readlink)
SIM_REAL(fstat)

// The path behind a descriptor, as the kernel names it ("/dev/sg0").
std::string fd_path(int fd)
{
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = real_readlink()(link, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string("?");
}

int call_kind(uint8_t opcode)
{
    switch (opcode) {
    case 0x12:
        return kind_inquiry;
    case 0x03:
        return kind_request_sense;
    case 0x05:
        return kind_block_limits;
    case 0x3B:
        return kind_writebuf;
    default:
        return -1;
    }
}

std::string address_text(const sg_scsi_id &id)
{
    return std::to_string(id.host_no) + ":" + std::to_string(id.channel) + ":" + std::to_string(id.scsi_id) +
           ":" + std::to_string(id.lun);
}

// The SCSI address of the device behind a generic node (major 21), asked
// of the kernel: what a request there reaches, even when another device has
// taken the node's name since. Empty for any other descriptor, or when the
// kernel does not say (the device has gone).
std::string generic_address(int fd)
{
    struct stat st {};
    if (real_fstat()(fd, &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) != generic_major)
        return "";
    sg_scsi_id id{};
    return real_ioctl()(fd, SG_GET_SCSI_ID, &id) == 0 ? address_text(id) : "";
}

}  // namespace

int passthrough_ioctl(int fd, unsigned long request, void *arg)
{
    const char *name = request == SG_IO                 ? "sg_io"
                       : request == SG_SCSI_RESET       ? "reset"
                       : request == MTIOCGET            ? "mtiocget"
                       : request == SG_GET_SCSI_ID      ? "scsi_id"
                       : request == BLKSECTGET          ? "blksectget"
                       : request == SG_GET_SG_TABLESIZE ? "sg_tablesize"
                                                        : nullptr;
    if (!name || !arg)
        return real_ioctl()(fd, request, arg);
    sim_event event = event_begin(name);
    event["fd"] = fd;
    event["node"] = fd_path(fd);
    if (request == SG_IO || request == SG_SCSI_RESET) {
        const std::string address = generic_address(fd);
        if (!address.empty())
            event["hctl"] = address;
    }
    const sg_io_hdr_t *h = static_cast<const sg_io_hdr_t *>(arg);
    // The calls a scenario's signals count (no faults: the device is real).
    int kind = request == SG_SCSI_RESET ? kind_reset : request == MTIOCGET ? kind_mtiocget : -1;
    if (request == SG_IO && h->cmdp && h->cmd_len >= 1 && h->cmd_len <= 16) {
        event["cdb"] = hex_spaced(h->cmdp, h->cmd_len);
        kind = call_kind(h->cmdp[0]);
        if (kind >= 0)
            event["call"] = sim_kind_names[kind];
        event["dir"] = direction_name(h->dxfer_direction);
        event["len"] = h->dxfer_len;
        event["timeout"] = h->timeout;
    }
    if (request == SG_SCSI_RESET) {
        int value = *static_cast<const int *>(arg);
        event["value"] = value;
        event["no_escalate"] = (value & SG_SCSI_RESET_NO_ESCALATE) != 0;
    }
    const int result = real_ioctl()(fd, request, arg);
    const int error = errno;
    if (result != 0) {
        event["errno"] = error;
    } else if (request == SG_GET_SCSI_ID) {
        event["hctl"] = address_text(*static_cast<const sg_scsi_id *>(arg));
    } else if (request == BLKSECTGET || request == SG_GET_SG_TABLESIZE) {
        event["value"] = *static_cast<const int *>(arg);
    } else if (request == SG_IO) {
        event["status"] = h->status;
        event["host_status"] = h->host_status;
        event["driver_status"] = h->driver_status;
        event["sb_len_wr"] = h->sb_len_wr;
        event["resid"] = h->resid;
        if (h->sb_len_wr > 0 && h->sbp)
            event["sense"] = hex_spaced(h->sbp, h->sb_len_wr);
        // What a short reply brought back (the sense data of a REQUEST SENSE).
        const int got = static_cast<int>(h->dxfer_len) - (h->resid > 0 ? h->resid : 0);
        if (h->dxfer_direction == SG_DXFER_FROM_DEV && h->dxferp && got > 0 && h->dxfer_len <= 255)
            event["data_in"] = hex_spaced(static_cast<const uint8_t *>(h->dxferp), static_cast<size_t>(got));
    }
    event_write(event);
    if (kind >= 0) {
        count_call(kind, nullptr);
        raise_due_signals();
    }
    errno = error;
    return result;
}
