// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// One read-only SCSI command through the kernel's SCSI generic interface.
//
// The tape driver refuses SG_IO on its own node with EIO after a reset until
// the tape is repositioned, while the drive's SCSI generic node goes on
// answering; mcload sends to the generic node for that reason, and so does
// the recorder, opened read-only, so that it sees what mcload will see. As
// in mcload's host layer, the generic node is kept only when SG_GET_SCSI_ID
// gives the address the tape descriptor itself tells: the sg number sysfs
// named may belong to another device by the time it is opened.
#include "record.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned timeout_ms = 60 * 1000;
constexpr unsigned char driver_sense = 0x08;  // the driver byte "sense data in sbp"

struct scsi_address {
    int host, channel, target, lun;
};

// The address of the device a descriptor was opened on, from the descriptor
// itself (a lookup by device number could name a newcomer): the SCSI
// layer's SCSI_IOCTL_GET_IDLUN, whose dev_id holds target, lun and channel
// a byte each from the lowest, and SCSI_IOCTL_GET_BUS_NUMBER for the host.
// Returns 0, or -1 when the driver does not tell.
int descriptor_address(int fd, scsi_address *address)
{
    int idlun[2] = {};  // dev_id, host_unique_id
    int host = 0;
    if (ioctl(fd, SCSI_IOCTL_GET_IDLUN, idlun) != 0 || ioctl(fd, SCSI_IOCTL_GET_BUS_NUMBER, &host) != 0)
        return -1;
    *address = {host, idlun[0] >> 16 & 0xff, idlun[0] & 0xff, idlun[0] >> 8 & 0xff};
    return 0;
}

// The last part of the sysfs link at link, read into target (PATH_MAX
// bytes); null when there is no such link.
const char *link_tail(const char *link, char *target)
{
    const ssize_t length = readlink(link, target, PATH_MAX - 1);
    if (length <= 0)
        return nullptr;
    target[length] = '\0';
    const char *slash = strrchr(target, '/');
    return slash != nullptr ? slash + 1 : target;
}

// The address sysfs gives the device numbered major:minor: its link
// /sys/dev/char/MAJ:MIN/device ends in "H:C:T:L". Returns 0, or -1.
int numbered_address(unsigned major_number, unsigned minor_number, scsi_address *address)
{
    char link[PATH_MAX];
    snprintf(link, sizeof link, "/sys/dev/char/%u:%u/device", major_number, minor_number);
    char target[PATH_MAX];
    const char *tail = link_tail(link, target);
    int n[4];
    char end = 0;
    if (tail == nullptr || sscanf(tail, "%d:%d:%d:%d%c", &n[0], &n[1], &n[2], &n[3], &end) != 4)
        return -1;
    *address = {n[0], n[1] & 0xff, n[2] & 0xff, n[3] & 0xff};
    return 0;
}

}  // namespace

int open_generic_node(int fd, std::string *path)
{
    // statx, whose record is the same in every build (32-bit time or 64-bit).
    struct statx st {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &st) != 0 || !S_ISCHR(st.stx_mode))
        return -1;
    char link[PATH_MAX];
    snprintf(link, sizeof link, "/sys/dev/char/%u:%u/device/generic", st.stx_rdev_major, st.stx_rdev_minor);
    char target[PATH_MAX];
    // The link ends in the node's name, "sg" and its number.
    const char *name = link_tail(link, target);
    if (name == nullptr || strncmp(name, "sg", 2) != 0 || name[2] == '\0' ||
        strspn(name + 2, "0123456789") != strlen(name + 2))
        return -1;
    const std::string node = std::string("/dev/") + name;
    // A tape driver that has lost the tape's position refuses the question
    // with EIO, as it refuses SG_IO, while its device is still there: only
    // then is the device's address the one sysfs gives its number.
    scsi_address tape{};
    if (descriptor_address(fd, &tape) != 0 &&
        (errno != EIO || numbered_address(st.stx_rdev_major, st.stx_rdev_minor, &tape) != 0))
        return -1;
    const int sg = open(node.c_str(), O_RDONLY | O_NONBLOCK);
    if (sg < 0)
        return -1;
    // The number may have gone to another device since the link was read.
    sg_scsi_id id{};
    if (ioctl(sg, SG_GET_SCSI_ID, &id) != 0 || id.host_no != tape.host ||
        (id.channel & 0xff) != tape.channel || (id.scsi_id & 0xff) != tape.target ||
        (id.lun & 0xff) != tape.lun) {
        close(sg);
        return -1;
    }
    *path = node;
    return sg;
}

scsi_outcome send_read_command(int fd, const uint8_t *cdb, unsigned cdb_length, unsigned length)
{
    std::vector<uint8_t> data(length, 0);
    uint8_t sense[252] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmdp = const_cast<uint8_t *>(cdb);
    io.cmd_len = static_cast<unsigned char>(cdb_length);
    io.dxfer_direction = length > 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    io.dxferp = length > 0 ? data.data() : nullptr;
    io.dxfer_len = length;
    io.sbp = sense;
    io.mx_sb_len = sizeof sense;
    io.timeout = timeout_ms;

    scsi_outcome outcome{};
    if (ioctl(fd, SG_IO, &io) != 0) {
        outcome.kind = outcome_errno;
        outcome.error = errno;
        return outcome;
    }
    const unsigned char driver = io.driver_status & 0x0F;  // the high nibble holds suggestions
    if (io.host_status != 0 || (driver != 0 && driver != driver_sense)) {
        outcome.kind = outcome_transport;
        outcome.host_status = io.host_status;
        outcome.driver_status = io.driver_status;
        return outcome;
    }
    if (io.status != 0) {
        outcome.kind = outcome_status;
        outcome.status = io.status;
        const unsigned written = io.sb_len_wr < io.mx_sb_len ? io.sb_len_wr : io.mx_sb_len;
        outcome.sense.assign(sense, sense + written);
        return outcome;
    }
    outcome.kind = outcome_good;
    const unsigned resid = io.resid > 0 ? static_cast<unsigned>(io.resid) : 0;
    data.resize(resid < length ? length - resid : 0);
    outcome.data = data;
    return outcome;
}
