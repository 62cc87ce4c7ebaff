// One read-only SCSI command through the kernel's SCSI generic interface.
//
// The tape driver refuses SG_IO on its own node with EIO after a reset until
// the tape is repositioned, while the drive's SCSI generic node goes on
// answering; mcload sends to the generic node for that reason, and so does
// the recorder, opened read-only, so that it sees what mcload will see.
#include "record.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned timeout_ms = 60 * 1000;
constexpr unsigned char driver_sense = 0x08;  // the driver byte "sense data in sbp"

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
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return -1;
    target[length] = '\0';
    // The link ends in the node's name, "sg" and its number.
    const char *slash = strrchr(target, '/');
    const char *name = slash != nullptr ? slash + 1 : target;
    if (strncmp(name, "sg", 2) != 0 || name[2] == '\0' || strspn(name + 2, "0123456789") != strlen(name + 2))
        return -1;
    const std::string node = std::string("/dev/") + name;
    const int sg = open(node.c_str(), O_RDONLY | O_NONBLOCK);
    if (sg >= 0)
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
