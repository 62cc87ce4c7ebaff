// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Host layer on Linux: user-SCSI requests become requests of the kernel's
// SCSI generic interface (SG_IO, SG_SCSI_RESET), the drive-type request
// becomes the tape driver's MTIOCGET, and the largest transfer is what the
// generic driver says of the drive's host adapter.
//
// After a device reset the tape driver answers every generic ioctl on its own
// node with EIO until the tape is repositioned, so a drive would vanish from
// the list rebuilt after a download. Requests therefore go to the drive's
// SCSI generic node when sysfs names one, and to the tape node otherwise.
//
// The generic node is opened at a tape descriptor's first request, checked
// to answer for the tape descriptor's own device (its host:channel:target:lun
// as the descriptor itself tells it: sysfs, looked up by device number,
// names a newcomer once the device has been deleted), and kept open until
// host_close closes the tape descriptor. A drive deleted
// during the self test, whose node name or even address another drive took,
// then gets neither the reset nor anything else meant for the drive that
// received the image: the kept node of a device that has gone answers ENODEV.
// The tape descriptor itself always stays with its own device.
#include "host.h"
#include "host_linux.h"
#include "uscsi.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/scsi.h>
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

// The last name of the sysfs link <root>/dev/char/MAJ:MIN/<leaf> of the
// character device open on fd, in target (size PATH_MAX). Returns a pointer
// to it within target, or null when there is no such link.
static const char *sysfs_link_name(int fd, const char *sysfs_root, const char *leaf, char *target)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return nullptr;
    char link[PATH_MAX];
    const int n = snprintf(link, sizeof link, "%s/dev/char/%u:%u/%s", sysfs_root, major(st.st_rdev),
                           minor(st.st_rdev), leaf);
    if (n < 0 || static_cast<size_t>(n) >= sizeof link)
        return nullptr;
    const ssize_t length = readlink(link, target, PATH_MAX - 1);
    if (length <= 0)
        return nullptr;
    target[length] = '\0';
    const char *slash = strrchr(target, '/');
    return slash != nullptr ? slash + 1 : target;
}

int sg_node_for(int fd, const char *sysfs_root, char *path, size_t size)
{
    // The link ends in the node's name, "sg" and its number.
    char target[PATH_MAX];
    const char *name = sysfs_link_name(fd, sysfs_root, "device/generic", target);
    if (name == nullptr)
        return -1;
    if (strncmp(name, "sg", 2) != 0 || name[2] == '\0')
        return -1;
    for (const char *c = name + 2; *c != '\0'; c++)
        if (*c < '0' || *c > '9')
            return -1;
    const int n = snprintf(path, size, "/dev/%s", name);
    if (n < 0 || static_cast<size_t>(n) >= size)
        return -1;
    return 0;
}

// One reset of the kind asked, never escalated by the kernel: the caller
// chooses the next kind itself.
static int sg_reset(int fd, uscsi_request *request)
{
    const int kind = request->uscsi_flags & USCSI_RESET_ALL ? SG_SCSI_RESET_BUS
                     : request->uscsi_flags & USCSI_RESET   ? SG_SCSI_RESET_TARGET
                                                            : SG_SCSI_RESET_DEVICE;
    int value = kind | SG_SCSI_RESET_NO_ESCALATE;
    if (ioctl(fd, SG_SCSI_RESET, &value) != 0)
        return -1;
    request->uscsi_rqresid = request->uscsi_rqlen;  // a reset returns no sense data
    return 0;
}

int sg_send(int fd, uscsi_request *request)
{
    if (request->uscsi_flags & (USCSI_RESET_LUN | USCSI_RESET | USCSI_RESET_ALL))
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
    if (io.host_status != 0) {
        // The command never completed on the wire (a host adapter error, a
        // time-out after which the kernel's own error handling may have reset
        // the drive and fetched its sense). Status and sense are then the
        // kernel's, not the drive's answer to this command: none is passed on.
        if (request->uscsi_rqbuf != nullptr && written > 0)
            memset(request->uscsi_rqbuf, 0, written);
        request->uscsi_rqresid = request->uscsi_rqlen;
        request->uscsi_status = 0;
        errno = EIO;
        return -1;
    }
    const unsigned driver_byte = io.driver_status & driver_byte_mask;
    if (driver_byte != 0 && driver_byte != driver_sense) {
        errno = EIO;
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The route of a tape descriptor's requests.

int tape_address_for(int fd, const char *sysfs_root, scsi_address *address)
{
    // The link ends in the device's name, four decimal numbers joined by colons.
    char target[PATH_MAX];
    const char *c = sysfs_link_name(fd, sysfs_root, "device", target);
    if (c == nullptr)
        return -1;
    int numbers[4];
    for (int i = 0; i < 4; i++) {
        if (*c < '0' || *c > '9')
            return -1;
        char *end = nullptr;
        errno = 0;
        const unsigned long long value = strtoull(c, &end, 10);
        if (errno != 0 || value > INT_MAX || *end != (i < 3 ? ':' : '\0'))
            return -1;
        numbers[i] = static_cast<int>(value);
        c = end + (i < 3 ? 1 : 0);
    }
    *address = {numbers[0], numbers[1], numbers[2], numbers[3]};
    return 0;
}

int descriptor_address(int fd, scsi_address *address)
{
    // The kernel's struct scsi_idlun: dev_id holds the target in bits 0-7,
    // the lun in 8-15, the channel in 16-23 (and the host's low byte in
    // 24-31, which the bus number gives whole).
    struct {
        uint32_t dev_id;
        uint32_t host_unique_id;
    } idlun{};
    int bus = 0;
    if (ioctl(fd, SCSI_IOCTL_GET_IDLUN, &idlun) != 0 || ioctl(fd, SCSI_IOCTL_GET_BUS_NUMBER, &bus) != 0)
        return -1;
    *address = {bus, static_cast<int>(idlun.dev_id >> 16 & 0xFF), static_cast<int>(idlun.dev_id & 0xFF),
                static_cast<int>(idlun.dev_id >> 8 & 0xFF)};
    return 0;
}

int generic_address(int sg, scsi_address *address)
{
    struct sg_scsi_id id {};
    if (ioctl(sg, SG_GET_SCSI_ID, &id) != 0)
        return -1;
    *address = {id.host_no, id.channel, id.scsi_id, id.lun};
    return 0;
}

// Channel, target and lun as wide as the descriptor tells them.
static bool same_address(const scsi_address &a, const scsi_address &b)
{
    return a.host == b.host && ((a.channel ^ b.channel) & 0xFF) == 0 && ((a.target ^ b.target) & 0xFF) == 0 &&
           ((a.lun ^ b.lun) & 0xFF) == 0;
}

// The tape descriptor's device, as the descriptor tells it. A tape driver
// that has lost its tape's position (a reset with a tape loaded) refuses
// the question with EIO; its device is then still attached, so the device
// number is still its own and sysfs names it.
static int tape_descriptor_address(int fd, const char *sysfs_root, scsi_address *address)
{
    if (descriptor_address(fd, address) == 0)
        return 0;
    if (errno != EIO)
        return -1;
    return tape_address_for(fd, sysfs_root, address);
}

// What the first request on a tape descriptor found.
struct sg_route {
    bool used;
    int fd;  // the tape descriptor
    int sg;  // its device's generic node, kept open; -1: through fd itself
};

// mcload has one device open at a time; a few more slots cost nothing.
constexpr int route_slots = 8;
static sg_route routes[route_slots];

// Opens the generic node sysfs names for the tape descriptor fd and keeps it
// when it answers for the tape node's device. Returns the open node, or -1:
// a node that does not open, or names another device or none, is not the
// device's, and the tape descriptor always is.
static int keep_generic(int fd, const char *sysfs_root)
{
    char node[32];
    scsi_address tape{};
    if (tape_descriptor_address(fd, sysfs_root, &tape) != 0 ||
        sg_node_for(fd, sysfs_root, node, sizeof node) != 0)
        return -1;
    // Close-on-exec: the mt that the next download runs must not hold it.
    const int sg = open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (sg < 0)
        return -1;
    scsi_address address{};
    if (generic_address(sg, &address) == 0 && same_address(address, tape))
        return sg;
    close(sg);
    return -1;
}

// The route of fd: the one its first request found, or a new one. Without a
// free slot the request goes through fd itself, never through a node looked
// up again.
static sg_route *route_for(int fd, const char *sysfs_root, sg_route *scratch)
{
    sg_route *free_slot = nullptr;
    for (sg_route &route : routes) {
        if (route.used && route.fd == fd)
            return &route;
        if (!route.used && free_slot == nullptr)
            free_slot = &route;
    }
    if (free_slot == nullptr) {
        *scratch = {true, fd, -1};
        return scratch;
    }
    *free_slot = {true, fd, keep_generic(fd, sysfs_root)};
    return free_slot;
}

int sg_uscsi(int fd, uscsi_request *request, const char *sysfs_root)
{
    sg_route scratch{};
    const sg_route *route = route_for(fd, sysfs_root, &scratch);
    // Once the device has gone the kept node answers ENODEV: the request
    // fails rather than reach whatever now holds the node's name or address.
    if (route->sg >= 0)
        return sg_send(route->sg, request);
    if (sg_send(fd, request) != 0)
        return -1;
    // The tape driver answers a reset on a descriptor whose device has been
    // deleted with 0: the reset is done only if the device is still there.
    scsi_address address{};
    if (request->uscsi_flags & (USCSI_RESET_LUN | USCSI_RESET | USCSI_RESET_ALL))
        if (descriptor_address(fd, &address) != 0 && errno != EIO) {
            errno = ENODEV;
            return -1;
        }
    return 0;
}

int host_close(int fd)
{
    for (sg_route &route : routes)
        if (route.used && route.fd == fd) {
            if (route.sg >= 0)
                close(route.sg);
            route = {};
        }
    return close(fd);
}

// The generic driver answers BLKSECTGET with the queue's largest request in
// bytes (not in sectors, as a disk does) and SG_GET_SG_TABLESIZE with the
// host adapter's scatter-gather entries; at worst each entry holds one page.
// The tape node answers neither.
int64_t sg_max_transfer(int fd, const char *sysfs_root)
{
    sg_route scratch{};
    const sg_route *route = route_for(fd, sysfs_root, &scratch);
    const int sg = route->sg >= 0 ? route->sg : fd;
    int64_t limit = 0;
    int bytes = 0;
    if (ioctl(sg, BLKSECTGET, &bytes) == 0 && bytes > 0)
        limit = bytes;
    int entries = 0;
    const long page = sysconf(_SC_PAGESIZE);
    if (ioctl(sg, SG_GET_SG_TABLESIZE, &entries) == 0 && entries > 0 && page > 0) {
        const int64_t segments = int64_t{entries} * page;
        if (limit == 0 || segments < limit)
            limit = segments;
    }
    return limit;
}

int host_uscsi(int fd, uscsi_request *request) { return sg_uscsi(fd, request, "/sys"); }

int64_t host_max_transfer(int fd) { return sg_max_transfer(fd, "/sys"); }

int host_drive_type(int fd, drive_type_request *request)
{
    const size_t size = request->size > 0 ? static_cast<size_t>(request->size) : 0;
    if (size > 0)
        memset(request->buffer, 0, size);
    struct mtget status {};
    if (ioctl(fd, MTIOCGET, &status) != 0)
        return -1;
    if (size > 0)
        memcpy(request->buffer, &status, sizeof status < size ? sizeof status : size);
    return 0;
}
