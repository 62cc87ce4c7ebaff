// Host layer on Linux: user-SCSI requests become requests of the kernel's
// SCSI generic interface (SG_IO, SG_SCSI_RESET), the drive-type request
// becomes the tape driver's MTIOCGET.
//
// After a device reset the tape driver answers every generic ioctl on its own
// node with EIO until the tape is repositioned, so a drive would vanish from
// the list rebuilt after a download. Requests therefore go to the drive's
// SCSI generic node when sysfs names one, and to the tape node otherwise.
#include "host.h"
#include "host_linux.h"
#include "uscsi.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The kernel has these; glibc's copy of its header does not.
#ifndef SG_SCSI_RESET_TARGET
#define SG_SCSI_RESET_TARGET 4
#endif
#ifndef SG_SCSI_RESET_NO_ESCALATE
#define SG_SCSI_RESET_NO_ESCALATE 0x100
#endif

// driver_status as the kernel fills it: the low nibble is the driver byte,
// the high nibble the mid layer's suggestions (retry, abort, ...). Of the
// driver bytes only "sense data available" is the device's answer rather
// than a failure, whatever suggestion comes with it.
constexpr unsigned driver_byte_mask = 0x0F;
constexpr unsigned driver_sense = 0x08;

// REQUEST SENSE leaves its limit at 0; the generic driver needs a real one.
constexpr unsigned default_timeout_ms = 60 * 1000;

int sg_node_for(int fd, const char *sysfs_root, char *path, size_t size)
{
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return -1;
    char link[PATH_MAX];
    int n = snprintf(link, sizeof link, "%s/dev/char/%u:%u/device/generic", sysfs_root,
                     major(st.st_rdev), minor(st.st_rdev));
    if (n < 0 || static_cast<size_t>(n) >= sizeof link)
        return -1;
    char target[PATH_MAX];
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return -1;
    target[length] = '\0';

    // The link ends in the node's name, "sg" and its number.
    const char *slash = strrchr(target, '/');
    const char *name = slash != nullptr ? slash + 1 : target;
    if (strncmp(name, "sg", 2) != 0 || name[2] == '\0')
        return -1;
    for (const char *c = name + 2; *c != '\0'; c++)
        if (*c < '0' || *c > '9')
            return -1;
    n = snprintf(path, size, "/dev/%s", name);
    if (n < 0 || static_cast<size_t>(n) >= size)
        return -1;
    return 0;
}

static int sg_reset(int fd, uscsi_request *request)
{
    int value = (request->uscsi_flags & USCSI_RESET_ALL ? SG_SCSI_RESET_BUS : SG_SCSI_RESET_TARGET) |
                SG_SCSI_RESET_NO_ESCALATE;
    if (ioctl(fd, SG_SCSI_RESET, &value) != 0)
        return -1;
    request->uscsi_rqresid = request->uscsi_rqlen;  // a reset returns no sense data
    return 0;
}

int sg_send(int fd, uscsi_request *request)
{
    if (request->uscsi_flags & (USCSI_RESET | USCSI_RESET_ALL))
        return sg_reset(fd, request);
    if (request->uscsi_cdb == nullptr || request->uscsi_cdblen == 0) {
        errno = EINVAL;
        return -1;
    }

    const bool data = request->uscsi_bufaddr != nullptr && request->uscsi_buflen > 0;
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmdp = request->uscsi_cdb;
    io.cmd_len = request->uscsi_cdblen;
    if (!data)
        io.dxfer_direction = SG_DXFER_NONE;
    else if (request->uscsi_flags & USCSI_READ)
        io.dxfer_direction = SG_DXFER_FROM_DEV;
    else
        io.dxfer_direction = SG_DXFER_TO_DEV;
    io.dxferp = data ? request->uscsi_bufaddr : nullptr;
    io.dxfer_len = data ? request->uscsi_buflen : 0;
    io.sbp = request->uscsi_rqbuf;
    io.mx_sb_len = request->uscsi_rqbuf != nullptr ? request->uscsi_rqlen : 0;
    io.timeout = request->uscsi_timeout > 0 ? request->uscsi_timeout * 1000u : default_timeout_ms;

    if (ioctl(fd, SG_IO, &io) != 0)
        return -1;

    // The full status byte: masked_status is shifted and loses bits.
    request->uscsi_status = io.status;
    const unsigned written = io.sb_len_wr < io.mx_sb_len ? io.sb_len_wr : io.mx_sb_len;
    request->uscsi_rqresid = static_cast<uint8_t>(io.mx_sb_len - written);
    request->uscsi_resid = io.resid > 0 ? static_cast<uint32_t>(io.resid) : 0;
    const unsigned driver_byte = io.driver_status & driver_byte_mask;
    if (io.host_status != 0 || (driver_byte != 0 && driver_byte != driver_sense)) {
        errno = EIO;
        return -1;
    }
    return 0;
}

int sg_uscsi(int fd, uscsi_request *request, const char *sysfs_root)
{
    char node[64];
    if (sg_node_for(fd, sysfs_root, node, sizeof node) == 0) {
        const int sg = open(node, O_RDWR | O_NONBLOCK);
        if (sg >= 0) {
            const int result = sg_send(sg, request);
            const int error = errno;
            close(sg);
            errno = error;
            return result;
        }
        // A node sysfs names but we cannot open: the tape node may still answer.
    }
    return sg_send(fd, request);
}

int host_uscsi(int fd, uscsi_request *request)
{
    return sg_uscsi(fd, request, "/sys");
}

int host_drive_type(int fd, drive_type_request *request)
{
    const size_t size = request->size > 0 ? static_cast<size_t>(request->size) : 0;
    if (size > 0)
        memset(request->buffer, 0, size);
    struct mtget status{};
    if (ioctl(fd, MTIOCGET, &status) != 0)
        return -1;
    if (size > 0)
        memcpy(request->buffer, &status, sizeof status < size ? sizeof status : size);
    return 0;
}
