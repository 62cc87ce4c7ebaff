// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The drive and the kernel as real ones behave, in-process: unit attentions,
// the two nodes of a drive (tape and SCSI generic) with their device numbers
// and the tape driver's lost position after a reset, the eject, and the
// checks a drive makes of WRITE BUFFER, INQUIRY and REQUEST SENSE.
#include "support.h"
#include "scenario_keys.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <scsi/scsi.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The sense key, ASC and ASCQ of a CHECK CONDITION or of REQUEST SENSE data, "06/29/00".
std::string condition(const uint8_t *sense)
{
    // The low four bits of byte 2 hold the key; the upper bits are flags and are masked off. The
    // caller's buffer must reach byte 13, and a zeroed one reads as 00/00/00 when nothing was
    // written to it.
    char text[16];
    snprintf(text, sizeof text, "%02x/%02x/%02x", sense[2] & 0x0F, sense[12], sense[13]);
    return text;
}

// Sends a 6-byte command without data; returns "good", the condition, or "errno N".
std::string command(int fd, std::vector<uint8_t> cdb)
{
    // Zeroed so that a CHECK CONDITION without sense data reads 00/00/00 and not stack contents.
    uint8_t sense[32] = {};
    sg_outcome out = send_sg(fd, {cdb, SG_DXFER_NONE, nullptr, 0, sense, 32});
    // A nonzero result means the ioctl itself was refused, so neither status nor sense means
    // anything. This is how the tests tell a driver's refusal ("errno 5" is EIO) from a drive's
    // CHECK CONDITION.
    if (out.result != 0)
        return "errno " + std::to_string(out.error);
    return out.header.status == 0 ? "good" : condition(sense);
}

// Answers good only with a tape loaded, so the tests also use it to see whether an eject took
// effect.
std::string test_unit_ready(int fd) { return command(fd, {0x00, 0, 0, 0, 0, 0}); }

// Sends READ BLOCK LIMITS, which needs no tape. Unlike test_unit_ready it answers "good" on an
// empty drive, so any condition it returns is a pending one, not the missing tape.
std::string block_limits(int fd)
{
    uint8_t reply[6] = {}, sense[32] = {};
    sg_outcome out = send_sg(fd, {{0x05, 0, 0, 0, 0, 0}, SG_DXFER_FROM_DEV, reply, 6, sense, 32});
    if (out.result != 0)
        return "errno " + std::to_string(out.error);
    return out.header.status == 0 ? "good" : condition(sense);
}

// REQUEST SENSE with the allocation length; the condition it returns.
std::string request_sense(int fd, uint8_t allocation = 255)
{
    // 255 is the largest allocation length a 6-byte command can carry, so the buffer holds any
    // answer. Zeroing it makes sense data cut before byte 13 read as 00 there.
    uint8_t reply[255] = {};
    sg_outcome out = send_sg(fd, {{0x03, 0, 0, 0, allocation, 0}, SG_DXFER_FROM_DEV, reply, 255, nullptr, 0});
    if (out.result != 0)
        return "errno " + std::to_string(out.error);
    // REQUEST SENSE delivers the condition as its data, with no CHECK CONDITION, so the reply is
    // decoded and the status is not looked at.
    return condition(reply);
}

// Returns 0 or the errno, so a test can compare one value. The request takes a pointer, hence the
// address of the local copy.
int sg_reset(int fd, int value)
{
    errno = 0;
    return ioctl(fd, SG_SCSI_RESET, &value) == 0 ? 0 : errno;
}

int tape_op(int fd, short op)
{
    // The count is 1 for each operation; the rewinding, loading and ejecting ones have no use for
    // it.
    mtop request{op, 1};
    errno = 0;
    return ioctl(fd, MTIOCTOP, &request) == 0 ? 0 : errno;
}

// Generic nodes are numbered by drive, not by entry, so a drive that no entry names can still be
// reached here. Returns -1 when there is no such drive.
int open_generic(int n) { return open(("/dev/sg" + std::to_string(n)).c_str(), O_RDWR | O_NONBLOCK); }

// The empty object takes the defaults: a tape is loaded and no unit attention is pending.
const char *one_drive = R"({ "entries": [ { "name": "0ln", "drive": "d" } ], "drives": { "d": {} } })";

// ---------------------------------------------------------------------------
// Unit attention.

TEST(unit_attention, at_power_on_the_first_command_but_inquiry_and_request_sense_is_not_executed)
{
    // The drive has to be empty here. With a tape loaded, power-on also loses the tape's position,
    // and the tape node would answer EIO before any unit attention could be seen.
    ASSERT_EQ(start_sim(R"({ "entries": [ { "name": "0ln", "drive": "d" } ],
                             "drives": { "d": { "power_on": true, "tape_loaded": false } } })"),
              0);
    int fd = open_node("0ln");
    uint8_t data[48] = {};
    EXPECT_EQ(send_sg(fd, {{0x12, 0, 0, 0, 48, 0}, SG_DXFER_FROM_DEV, data, 48, nullptr, 0}).header.status, 0)
        << "INQUIRY is answered with a unit attention pending";
    // READ BLOCK LIMITS and not TEST UNIT READY, because with the drive empty only the former can
    // turn "good" on the second call.
    EXPECT_EQ(block_limits(fd), "06/29/00") << "not executed: the unit attention instead";
    EXPECT_EQ(block_limits(fd), "good") << "reported once, then cleared";

    // A fresh simulation brings the power-on condition back, this time to be fetched by REQUEST
    // SENSE instead of being reported by a refused command.
    ASSERT_EQ(start_sim(R"({ "entries": [ { "name": "0ln", "drive": "d" } ],
                             "drives": { "d": { "power_on": true, "tape_loaded": false } } })"),
              0);
    fd = open_node("0ln");
    EXPECT_EQ(request_sense(fd), "06/29/00");
    EXPECT_EQ(block_limits(fd), "good") << "REQUEST SENSE took the condition";
    // Still not ready once the unit attention is gone: the missing tape is a state of the drive,
    // not a condition that reading clears.
    EXPECT_EQ(test_unit_ready(fd), "02/3a/00") << "no tape";
    close(fd);
}

TEST(unit_attention, pending_sense_with_the_key_unit_attention_is_one)
{
    // Byte 2 of each string is the key and bytes 12 and 13 are ASC and ASCQ: drive d holds
    // 06/2a/01, a unit attention, and drive e holds 01/5d/00, a recovered error. Drive e has no
    // entry, so only its generic node sg1 leads to it.
    ASSERT_EQ(start_sim(R"({ "entries": [ { "name": "0ln", "drive": "d" } ],
        "drives": { "d": { "pending_sense": "70 00 06 00 00 00 00 0a 00 00 00 00 2a 01 00 00 00 00" },
                    "e": { "pending_sense": "70 00 01 00 00 00 00 0a 00 00 00 00 5d 00 00 00 00 00" } } })"),
              0);
    int fd = open_node("0ln");
    EXPECT_EQ(test_unit_ready(fd), "06/2a/01");
    EXPECT_EQ(test_unit_ready(fd), "good");
    close(fd);
    // Other pending sense waits for REQUEST SENSE and blocks nothing.
    fd = open_generic(1);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(test_unit_ready(fd), "good");
    EXPECT_EQ(request_sense(fd), "01/5d/00");
    // Reading the sense cleared it, so the second request finds no condition.
    EXPECT_EQ(request_sense(fd), "00/00/00");
    close(fd);
}

struct microcode_case {
    const char *name;
    uint8_t mode;
    // Sends a second WRITE BUFFER that the drive refuses, between the completed download and the
    // reset.
    bool fail_one;
    std::vector<std::string> after_reset;  // REQUEST SENSE, one after the other
};

// Each case downloads four bytes, may add a failing WRITE BUFFER, resets the drive and then reads
// the queued conditions one by one. The drive reports the reset first and the changed microcode
// second.
TEST(unit_attention, a_completed_download_in_mode_4_5_or_7_changes_the_microcode_at_the_next_reset)
{
    const std::vector<std::string> changed = {"06/29/02", "06/3f/01", "00/00/00"};
    // The final 00/00/00 matters in both lists: it shows that nothing further is queued, so a
    // microcode change reported where none is expected would fail the comparison.
    const std::vector<std::string> reset_only = {"06/29/02", "00/00/00"};
    const microcode_case cases[] = {
        {"mode 4", 4, false, changed},
        {"mode 5", 5, false, changed},
        {"mode 7", 7, false, changed},
        {"mode 2 (data) changes no microcode", 2, false, reset_only},
        {"a WRITE BUFFER failed since the open", 5, true, reset_only},
    };
    for (const microcode_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Mode 3 is absent from the list so that it can serve as the failing command. The drive is
        // empty so that the tape node still passes commands after the reset.
        ASSERT_EQ(start_sim(R"({ "entries": [ { "name": "0ln", "drive": "d" } ],
                                 "drives": { "d": { "modes": [2, 4, 5, 7], "tape_loaded": false } } })"),
                  0);
        int fd = open_node("0ln");
        std::vector<uint8_t> image = {1, 2, 3, 4};
        EXPECT_EQ(
            send_sg(fd, {write_buffer_request(c.mode, 0, 0, 4), SG_DXFER_TO_DEV, image.data(), 4, nullptr, 0})
                .header.status,
            0);
        // Status 2 is CHECK CONDITION. The earlier download completed, yet this later failure on
        // the same descriptor is enough to keep the microcode unchanged.
        if (c.fail_one) {
            uint8_t sense[32];
            EXPECT_EQ(
                send_sg(fd, {write_buffer_request(3, 0, 0, 4), SG_DXFER_TO_DEV, image.data(), 4, sense, 32})
                    .header.status,
                2);
        }
        EXPECT_EQ(sg_reset(fd, 0x104), 0);
        std::vector<std::string> seen;
        // Sends as many requests as the case lists conditions, since each REQUEST SENSE takes one
        // condition off the queue.
        for (size_t i = 0; i < c.after_reset.size(); i++)
            seen.push_back(request_sense(fd));
        EXPECT_EQ(seen, c.after_reset);
        close(fd);
    }
}

// ---------------------------------------------------------------------------
// The two nodes.

const char *two_drives = R"({
  "entries": [ { "name": "0ln", "drive": "a" }, { "name": "0", "drive": "a" }, { "name": "1ln", "drive": "b" },
               { "name": "2ln" } ],
  "drives": { "a": {}, "b": {} }
})";

TEST(nodes, tape_and_generic_nodes_have_distinct_linux_device_numbers)
{
    ASSERT_EQ(start_sim(two_drives), 0);
    struct node_case {
        const char *path;
        // Major 9 is the tape driver and 21 the SCSI generic driver. The tape minors add up from
        // 128 for no rewind, 32 for the l mode and the tape number: 128 + 32 + 0 = 160 for the
        // second node of tape 0, and 128 + 1 = 129 for tape 1.
        unsigned major_number, minor_number;
    };
    // Drive a is tape 0 (nst0, then nst0l for its second node), b is tape 1.
    const node_case cases[] = {
        {"/dev/rmt/0ln", 9, 128}, {"/dev/rmt/0", 9, 160}, {"/dev/rmt/1ln", 9, 129},
        {"/dev/sg0", 21, 0},      {"/dev/sg1", 21, 1},
    };
    for (const node_case &c : cases) {
        SCOPED_TRACE(c.path);
        // The same node is asked about by path, by link, by descriptor, through the 64-bit
        // variants and through statx. A program may use any of these calls, so they have to agree
        // on the number.
        struct stat by_path {
        }, by_link{}, by_fd{};
        struct stat64 by_path64 {
        }, by_fd64{};
        struct statx by_statx {};
        ASSERT_EQ(stat(c.path, &by_path), 0);
        ASSERT_EQ(lstat(c.path, &by_link), 0);
        ASSERT_EQ(stat64(c.path, &by_path64), 0);
        ASSERT_EQ(statx(AT_FDCWD, c.path, 0, STATX_BASIC_STATS, &by_statx), 0);
        int fd = open(c.path, O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fstat(fd, &by_fd), 0);
        ASSERT_EQ(fstat64(fd, &by_fd64), 0);
        struct stat by_at {};
        // The empty path with AT_EMPTY_PATH asks about the descriptor itself, not about a name
        // relative to it.
        ASSERT_EQ(fstatat(fd, "", &by_at, AT_EMPTY_PATH), 0);
        close(fd);
        // statx returns major and minor separately, so makedev joins them to fit the same loop as
        // the others.
        for (dev_t device : {by_path.st_rdev, by_link.st_rdev, by_fd.st_rdev, by_at.st_rdev,
                             static_cast<dev_t>(by_path64.st_rdev), static_cast<dev_t>(by_fd64.st_rdev),
                             makedev(by_statx.stx_rdev_major, by_statx.stx_rdev_minor)}) {
            EXPECT_EQ(major(device), c.major_number);
            EXPECT_EQ(minor(device), c.minor_number);
        }
        EXPECT_TRUE(S_ISCHR(by_path.st_mode));
    }
    struct stat none {};
    errno = 0;
    // No entry has this name, so it must fail as a missing file would and not fall through to some
    // default drive.
    EXPECT_EQ(stat("/dev/rmt/9ln", &none), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(open("/dev/sg2", O_RDONLY), -1) << "only as many generic nodes as drives";
}

// The path is built from a node's major and minor numbers, so a program can go from the result of
// stat to the generic node. Both nodes of drive a, 9:128 and 9:160, lead to sg0.
TEST(nodes, sysfs_links_each_tape_node_to_its_drives_generic_node)
{
    ASSERT_EQ(start_sim(two_drives), 0);
    struct link_case {
        const char *path;
        const char *target;
    };
    const link_case cases[] = {
        {"/sys/dev/char/9:128/device/generic", "scsi_generic/sg0"},
        {"/sys/dev/char/9:160/device/generic", "scsi_generic/sg0"},
        {"/sys/dev/char/9:129/device/generic", "scsi_generic/sg1"},
        {"/sys/dev/char/21:1/device/generic", "scsi_generic/sg1"},
        // The device itself, named by its SCSI address: drive d is target d of host 0.
        {"/sys/dev/char/9:128/device", "../../../0:0:0:0"},
        {"/sys/dev/char/9:129/device", "../../../0:0:1:0"},
        {"/sys/dev/char/21:1/device", "../../../0:0:1:0"},
    };
    for (const link_case &c : cases) {
        SCOPED_TRACE(c.path);
        // readlink adds no terminating null. Zeroing the buffer supplies it for the string
        // comparison below, and the buffer is cleared again before the shorter read.
        char target[64] = {};
        ASSERT_EQ(readlink(c.path, target, sizeof target), static_cast<ssize_t>(strlen(c.target)));
        EXPECT_STREQ(target, c.target);
        memset(target, 0, sizeof target);
        EXPECT_EQ(readlinkat(AT_FDCWD, c.path, target, 4), 4) << "cut to the buffer, as readlink does";
        EXPECT_EQ(std::string(target), std::string(c.target, 4));
    }
    // Near misses: an unknown name below device, and a name that merely begins with "device". A
    // match on the prefix alone would wrongly answer the second.
    for (const char *other : {"/sys/dev/char/9:128/device/other", "/sys/dev/char/9:128/devices"}) {
        char buffer[64];
        errno = 0;
        EXPECT_EQ(readlink(other, buffer, sizeof buffer), -1) << other;
    }
    char target[64];
    errno = 0;
    // 9:130 would be tape 2, one past the two drives of the scenario.
    EXPECT_EQ(readlink("/sys/dev/char/9:130/device/generic", target, sizeof target), -1) << "no such tape";
    EXPECT_EQ(errno, ENOENT);
}

// SG_GET_SCSI_ID on a generic node gives the address its sysfs device link
// names; the tape node has no such request.
TEST(nodes, the_generic_node_tells_its_drives_address)
{
    ASSERT_EQ(start_sim(two_drives), 0);
    for (int d : {0, 1}) {
        SCOPED_TRACE(d);
        int generic = open_generic(d);
        ASSERT_GE(generic, 0);
        sg_scsi_id id{};
        // Filled with a nonzero pattern so that the expected zeros prove that the request wrote
        // the fields.
        memset(&id, 0x55, sizeof id);
        ASSERT_EQ(ioctl(generic, SG_GET_SCSI_ID, &id), 0);
        EXPECT_EQ(id.host_no, 0);
        EXPECT_EQ(id.channel, 0);
        EXPECT_EQ(id.scsi_id, d);
        EXPECT_EQ(id.lun, 0);
        EXPECT_EQ(id.scsi_type, 1) << "a tape";
        close(generic);
    }
    int tape = open_node("0ln");
    sg_scsi_id id{};
    errno = 0;
    EXPECT_EQ(ioctl(tape, SG_GET_SCSI_ID, &id), -1);
    // The tape driver does not know this request at all, which differs from the EIO it gives for a
    // lost position.
    EXPECT_EQ(errno, ENOTTY);
    close(tape);
}

// The mid layer's SCSI_IOCTL_GET_IDLUN and SCSI_IOCTL_GET_BUS_NUMBER tell the
// address of a descriptor's own device, on the tape node and the generic
// node alike: ENODEV once that device has gone, EIO from a tape driver that
// lost its tape's position.
int idlun(int fd, uint32_t *dev_id, int *bus)
{
    // The kernel fills two words, of which only the first is used. It packs the target in the
    // lowest byte, then lun, channel and host in the next three, so target 1 with the rest zero
    // reads as 1.
    uint32_t answer[2] = {0x55555555, 0x55555555};
    if (ioctl(fd, SCSI_IOCTL_GET_IDLUN, answer) != 0)
        return errno;
    *dev_id = answer[0];
    // The first request has succeeded by now, so dev_id is already set even if this one fails and
    // its errno is returned.
    return ioctl(fd, SCSI_IOCTL_GET_BUS_NUMBER, bus) != 0 ? errno : 0;
}

TEST(nodes, a_descriptor_tells_its_own_devices_address_until_it_has_gone)
{
    ASSERT_EQ(start_sim(two_drives), 0);
    for (int d : {0, 1}) {
        SCOPED_TRACE(d);
        for (int fd : {open_node(d == 0 ? "0ln" : "1ln"), open_generic(d)}) {
            ASSERT_GE(fd, 0);
            uint32_t dev_id = 0;
            // Starts at -1 because the expected host number is 0; an untouched variable would
            // otherwise pass.
            int bus = -1;
            EXPECT_EQ(idlun(fd, &dev_id, &bus), 0);
            EXPECT_EQ(dev_id, static_cast<uint32_t>(d)) << "target d, lun 0, channel 0";
            EXPECT_EQ(bus, 0);
            close(fd);
        }
    }

    ASSERT_EQ(start_sim(one_drive), 0);
    int tape = open_node("0ln");
    // The default drive has a tape loaded, so this reset costs the tape driver its position.
    EXPECT_EQ(sg_reset(tape, 0x104), 0);
    uint32_t dev_id = 0;
    int bus = 0;
    EXPECT_EQ(idlun(tape, &dev_id, &bus), EIO) << "the position lost with the tape loaded";
    close(tape);

    // The drive is empty here so that the tape node's error can come only from the vanished
    // device, not from a lost position as above.
    ASSERT_EQ(start_sim(R"({ "entries": [ { "name": "0ln", "drive": "d" } ],
                             "drives": { "d": { "missing_after_reset": 6, "tape_loaded": false } } })"),
              0);
    tape = open_node("0ln");
    int generic = open_generic(0);
    EXPECT_EQ(idlun(tape, &dev_id, &bus), 0);
    // The reset goes through the generic node, yet the tape descriptor loses its device as well:
    // both nodes share one drive.
    EXPECT_EQ(sg_reset(generic, 0x104), 0);
    EXPECT_EQ(idlun(tape, &dev_id, &bus), ENODEV) << "the drive has gone";
    EXPECT_EQ(idlun(generic, &dev_id, &bus), ENODEV);
    close(generic);
    close(tape);
}

// node_changes: from the nth open of a node on it is another drive's node,
// its device number and address with it; a descriptor opened before stays
// with its drive.
TEST(nodes, a_node_change_puts_another_drive_behind_the_node)
{
    // With n at 2, the first open of 0ln still gets drive a and the second gets drive b. Both
    // descriptors stay open together, so each can be checked against its own drive.
    ASSERT_EQ(start_sim(R"({
      "entries": [ { "name": "0ln", "drive": "a" }, { "name": "1ln", "drive": "b" } ],
      "drives": { "a": { "serial": "AAAAAAAAAAAA" }, "b": { "serial": "BBBBBBBBBBBB" } },
      "node_changes": [ { "name": "0ln", "n": 2, "drive": "b" } ]
    })"),
              0);
    int first = open_node("0ln");
    struct stat before {};
    ASSERT_EQ(fstat(first, &before), 0);
    int second = open_node("0ln");
    struct stat after {};
    ASSERT_EQ(fstat(second, &after), 0);
    EXPECT_NE(before.st_rdev, after.st_rdev) << "the other drive's number";
    // 9 is neither drive's address, so the values checked below must come from the calls.
    uint32_t dev_id = 9;
    int bus = 9;
    EXPECT_EQ(idlun(first, &dev_id, &bus), 0);
    EXPECT_EQ(dev_id, 0u) << "the first descriptor stays with drive a";
    EXPECT_EQ(idlun(second, &dev_id, &bus), 0);
    EXPECT_EQ(dev_id, 1u) << "the second is drive b's";
    close(first);
    close(second);
    std::vector<json> opens = events_of(transcript(), "open");
    ASSERT_EQ(opens.size(), 2u);
    // The transcript records the name that was opened, even where a node change has put another
    // drive behind it.
    EXPECT_EQ(opens[0].value("path", ""), "/dev/rmt/0ln");
}

// The lost position belongs to the tape driver, not to the drive. The test therefore follows both
// nodes of one drive through the same reset, then repositions with a rewind and sees the tape node
// pass commands again.
TEST(nodes, after_a_reset_with_a_tape_the_tape_node_refuses_pass_through_until_repositioned)
{
    ASSERT_EQ(start_sim(one_drive), 0);
    int tape = open_node("0ln");
    int generic = open_generic(0);
    ASSERT_GE(generic, 0);
    EXPECT_EQ(test_unit_ready(tape), "good");
    EXPECT_EQ(sg_reset(tape, 0x104), 0);

    EXPECT_EQ(block_limits(tape), "errno 5");
    EXPECT_EQ(request_sense(tape), "errno 5");
    // Even another reset is refused on the tape node while the position is lost, so resetting
    // again is no way out of this state.
    EXPECT_EQ(sg_reset(tape, 0x104), EIO);
    mtget status{};
    EXPECT_EQ(ioctl(tape, MTIOCGET, &status), 0) << "the driver's status still answers";
    EXPECT_EQ(status.mt_blkno, -1) << "position unknown";
    // Spacing over a filemark starts from the current position, which is unknown, so it is
    // refused. The rewind further down works because it goes to a fixed place.
    EXPECT_EQ(tape_op(tape, MTFSF), EIO);
    // The generic node goes on answering; its first command gets the unit attention.
    EXPECT_EQ(block_limits(generic), "06/29/02");
    // The commands refused on the tape node never reached the drive, so the unit attention was
    // still there for the generic node to take, once.
    EXPECT_EQ(block_limits(generic), "good");
    EXPECT_EQ(ioctl(generic, MTIOCGET, &status), -1);
    EXPECT_EQ(errno, EINVAL);
    // The generic node rejects tape operations with EINVAL, whatever the state of the tape.
    EXPECT_EQ(tape_op(generic, MTREW), EINVAL);

    EXPECT_EQ(tape_op(tape, MTREW), 0);
    EXPECT_EQ(block_limits(tape), "good") << "repositioned";
    EXPECT_EQ(ioctl(tape, MTIOCGET, &status), 0);
    EXPECT_EQ(status.mt_blkno, 0);
    close(tape);
    close(generic);
}

// Ejects the tape in one of two ways, by the ioctl or by an mt command given to system(), and
// expects the same behaviour from the drive afterwards.
TEST(nodes, without_a_tape_a_reset_loses_no_position)
{
    for (const char *how : {"ioctl", "shell"}) {
        SCOPED_TRACE(how);
        ASSERT_EQ(start_sim(one_drive), 0);
        if (std::string(how) == "shell") {
            EXPECT_EQ(system("mt -f /dev/rmt/0ln offline  2>/dev/null \n"), 0);
            std::vector<json> ran = events_of(transcript(), "system");
            ASSERT_EQ(ran.size(), 1u);
            // The simulation runs no shell here; it recognises the command and records under
            // "offline" the node whose drive it emptied.
            EXPECT_EQ(ran[0]["offline"], "0ln");
        }
        int tape = open_node("0ln");
        if (std::string(how) == "ioctl") {
            EXPECT_EQ(tape_op(tape, MTOFFL), 0);
            std::vector<json> ops = events_of(transcript(), "mtioctop");
            ASSERT_EQ(ops.size(), 1u);
            EXPECT_EQ(ops[0]["op"], "offline");
        }
        EXPECT_EQ(test_unit_ready(tape), "02/3a/00");
        EXPECT_EQ(sg_reset(tape, 0x104), 0);
        // The tape node passes this command right after the reset. With a tape loaded the same
        // call gives "errno 5".
        EXPECT_EQ(request_sense(tape), "06/29/02");
        EXPECT_EQ(block_limits(tape), "good") << "READ BLOCK LIMITS needs no tape";
        EXPECT_EQ(tape_op(tape, MTREW), EIO) << "nothing to rewind";
        // Loading puts the tape back, which makes the drive ready again without a rewind.
        EXPECT_EQ(tape_op(tape, MTLOAD), 0);
        EXPECT_EQ(test_unit_ready(tape), "good");
        close(tape);
    }
}

// The four cases are an mt that reports failure, a node without a drive, an mt operation other
// than offline, and a command that only prints the words. In each of them the drive behind 0ln has
// to keep its tape.
TEST(nodes, an_eject_that_failed_or_names_no_drive_leaves_the_tape)
{
    struct shell_case {
        const char *command;
        int status;
    };
    const shell_case cases[] = {
        {"mt -f /dev/rmt/0ln offline  2>/dev/null \n", 1},
        {"mt -f /dev/rmt/2ln offline", 0},
        {"mt -f /dev/rmt/0ln status", 0},
        {"echo mt -f /dev/rmt/0ln offline", 0},
    };
    for (const shell_case &c : cases) {
        SCOPED_TRACE(c.command);
        json scenario = json::parse(two_drives);
        // Sets what system() will return, so a failing eject can be played without a real mt.
        scenario[key_system_status] = c.status;
        ASSERT_EQ(start_sim(scenario.dump()), 0);
        EXPECT_EQ(system(c.command), c.status);
        EXPECT_FALSE(events_of(transcript(), "system")[0].contains("offline"));
        int tape = open_node("0ln");
        EXPECT_EQ(test_unit_ready(tape), "good");
        close(tape);
    }
}

TEST(nodes, a_power_on_with_a_tape_loses_the_position_too)
{
    ASSERT_EQ(start_sim(R"({ "entries": [ { "name": "0ln", "drive": "d" } ],
                             "drives": { "d": { "power_on": true } } })"),
              0);
    int tape = open_node("0ln");
    uint8_t data[48];
    // INQUIRY is the telling command here: the drive answers it even with a unit attention
    // pending, as the generic node shows below, so this EIO comes from the tape driver.
    EXPECT_EQ(send_sg(tape, {{0x12, 0, 0, 0, 48, 0}, SG_DXFER_FROM_DEV, data, 48, nullptr, 0}).error, EIO);
    int generic = open_generic(0);
    EXPECT_EQ(request_sense(generic), "06/29/00");
    EXPECT_EQ(
        send_sg(generic, {{0x12, 0, 0, 0, 48, 0}, SG_DXFER_FROM_DEV, data, 48, nullptr, 0}).header.status, 0);
    close(generic);
    close(tape);
}

// ---------------------------------------------------------------------------
// WRITE BUFFER.

struct write_buffer_case {
    const char *name;
    const char *drive;  // the drive's fields
    uint8_t mode, buffer_id;
    uint32_t offset, length;
    // How many bytes the caller hands over, as opposed to length, which is what the command itself
    // announces to the drive. The last two cases make the two differ.
    unsigned offered;     // dxfer_len
    const char *outcome;  // "good", a condition, "host 07"
    // The offered bytes that were not transferred: 8 when the drive refuses the command, 2 when 8
    // bytes are offered for a length of 6.
    int resid;
};

// Each case sends one WRITE BUFFER to a fresh drive and checks both the answer and what the drive
// stored. The size limit applies to offset plus length: with a buffer of 16, offset 8 and 8 bytes
// end exactly at 16 and pass, while offset 9 ends at 17 and is refused.
TEST(write_buffer, is_checked_as_a_drive_checks_it)
{
    const write_buffer_case cases[] = {
        {"mode 5 at offset 0", "{}", 5, 0, 0, 8, 8, "good", 0},
        {"mode 5 at an offset", "{}", 5, 0, 8, 8, 8, "05/24/00", 8},
        {"mode 4 at an offset", "{}", 4, 0, 8, 8, 8, "05/24/00", 8},
        {"mode 5 at an offset, a drive that takes them", R"({"mode5_offsets": true})", 5, 0, 8, 8, 8, "good",
         0},
        {"mode 4 at an offset, such a drive too", R"({"mode5_offsets": true})", 4, 0, 8, 8, 8, "05/24/00", 8},
        {"mode 5, buffer ID 1", R"({"mode5_offsets": true})", 5, 1, 0, 8, 8, "05/24/00", 8},
        {"mode 7 at an offset", "{}", 7, 0, 8, 8, 8, "good", 0},
        {"up to the buffer size", R"({"buffer_size": 16})", 7, 0, 8, 8, 8, "good", 0},
        {"beyond the buffer size", R"({"buffer_size": 16})", 7, 0, 9, 8, 8, "05/24/00", 8},
        {"more data than the length: resid", "{}", 5, 0, 0, 6, 8, "good", 2},
        {"less data than the length: the transfer fails", "{}", 5, 0, 0, 8, 6, "host 07", 6},
    };
    for (const write_buffer_case &c : cases) {
        SCOPED_TRACE(c.name);
        json scenario = json::parse(one_drive);
        // Replaces the whole drive object, so "{}" stands for a drive with the defaults.
        scenario[key_drives]["d"] = json::parse(c.drive);
        ASSERT_EQ(start_sim(scenario.dump()), 0);
        int fd = open_node("0ln");
        std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
        uint8_t sense[32] = {};
        sg_outcome out = send_sg(fd, {write_buffer_request(c.mode, c.buffer_id, c.offset, c.length),
                                      SG_DXFER_TO_DEV, data.data(), c.offered, sense, 32});
        ASSERT_EQ(out.result, 0);
        // The host status is looked at first, because a transfer that failed there has no sense
        // data to decode. The "0" in front pads a single digit, so 7 becomes "host 07".
        std::string outcome = out.header.host_status ? "host 0" + std::to_string(out.header.host_status)
                              : out.header.status    ? condition(sense)
                                                     : "good";
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(out.header.resid, c.resid);
        close(fd);
        std::vector<json> buffer = events_of(transcript(), "buffer");
        if (std::string(c.outcome) == "good") {
            ASSERT_EQ(buffer.size(), 1u);
            // The recorded buffer starts at offset 0, with skipped bytes as zeros of two digits
            // each: offset 8 gives 16 zeros followed by 0102030405060708. hex() separates bytes
            // with spaces, which are taken out to match the transcript.
            std::string expected = std::string(c.offset * 2, '0') + hex(data.data(), c.length);
            expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
            EXPECT_EQ(buffer[0]["bytes"], expected);
        } else {
            // This covers the short transfer too: the 6 bytes that were offered do not end up in
            // the buffer.
            EXPECT_TRUE(buffer.empty()) << "nothing stored";
        }
    }
}

// ---------------------------------------------------------------------------
// INQUIRY and REQUEST SENSE.

TEST(inquiry, a_scsi_2_drive_reads_one_byte_of_allocation_length)
{
    // Version 2 (SCSI-2) by default; version 5 (SPC-3) from raw data.
    ASSERT_EQ(
        start_sim(R"({ "entries": [ { "name": "0ln", "drive": "old" }, { "name": "1ln", "drive": "new" } ],
        "drives": { "old": {}, "new": { "inquiry_hex": "01 80 05 02 1f", "inquiry_length": 36 } } })"),
        0);
    // Larger than the 256 bytes that the two-byte allocation length asks for, so the residual
    // count shows the drive's reading of the length and not the limit of the buffer.
    uint8_t data[300] = {};
    int old_drive = open_node("0ln"), new_drive = open_node("1ln");
    // 01 00 asks SCSI-2 for 0 bytes, SPC for 256.
    EXPECT_EQ(send_sg(old_drive, {{0x12, 0, 0, 0x01, 0x00, 0}, SG_DXFER_FROM_DEV, data, 300, nullptr, 0})
                  .header.resid,
              300);
    // The drive may send 256 bytes but has only 36 of inquiry data, so 264 of the 300 remain.
    EXPECT_EQ(send_sg(new_drive, {{0x12, 0, 0, 0x01, 0x00, 0}, SG_DXFER_FROM_DEV, data, 300, nullptr, 0})
                  .header.resid,
              300 - 36);
    close(old_drive);
    close(new_drive);
}

TEST(inquiry, the_serial_number_pages_hold_the_scenarios_serial)
{
    ASSERT_EQ(start_sim(R"({ "entries": [ { "name": "0ln", "drive": "d" } ],
                             "drives": { "d": { "serial": "SN1234" } } })"),
              0);
    int fd = open_node("0ln");
    uint8_t data[64] = {}, sense[32] = {};
    sg_outcome pages = send_sg(fd, {{0x12, 0x01, 0x00, 0, 64, 0}, SG_DXFER_FROM_DEV, data, 64, nullptr, 0});
    EXPECT_EQ(pages.header.status, 0);
    EXPECT_EQ(hex(data, 6), "01 00 00 02 00 80") << "supported pages: 00h and 80h";
    sg_outcome serial = send_sg(fd, {{0x12, 0x01, 0x80, 0, 64, 0}, SG_DXFER_FROM_DEV, data, 64, nullptr, 0});
    EXPECT_EQ(serial.header.status, 0);
    // A 4-byte header plus a 12-byte serial number makes 16 bytes, and the 0c in the header counts
    // the serial alone.
    EXPECT_EQ(serial.header.resid, 64 - 16);
    EXPECT_EQ(hex(data, 4), "01 80 00 0c");
    // The six characters of the scenario's serial are padded with blanks on the right to 12.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data) + 4, 12), "SN1234      ");
    sg_outcome other = send_sg(fd, {{0x12, 0x01, 0x83, 0, 64, 0}, SG_DXFER_FROM_DEV, data, 64, sense, 32});
    EXPECT_EQ(condition(sense), "05/24/00") << "no device identification page";
    EXPECT_EQ(other.header.status, 2);
    close(fd);
}

// A drive that keeps its serial number in the page, not in bytes 36-47, and
// one without vital product data.
TEST(inquiry, the_serial_number_page_may_hold_another_serial_or_be_refused)
{
    ASSERT_EQ(
        start_sim(R"({ "entries": [ { "name": "0ln", "drive": "d" }, { "name": "1ln", "drive": "old" } ],
                             "drives": { "d": { "serial": "", "vpd_serial": "  1013000123456789" },
                                         "old": { "evpd": false } } })"),
        0);
    int fd = open_node("0ln");
    uint8_t data[64] = {}, sense[32] = {};
    sg_outcome serial = send_sg(fd, {{0x12, 0x01, 0x80, 0, 64, 0}, SG_DXFER_FROM_DEV, data, 64, nullptr, 0});
    EXPECT_EQ(serial.header.status, 0);
    // The page serial has 18 characters, two leading blanks included, which is the 12h in the
    // header; with the 4-byte header that makes 22 bytes. It is returned at full length, not cut
    // to 12.
    EXPECT_EQ(serial.header.resid, 64 - 22);
    EXPECT_EQ(hex(data, 4), "01 80 00 12");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data) + 4, 18), "  1013000123456789");
    sg_outcome standard = send_sg(fd, {{0x12, 0, 0, 0, 48, 0}, SG_DXFER_FROM_DEV, data, 48, nullptr, 0});
    EXPECT_EQ(standard.header.status, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data) + 36, 12), std::string(12, ' '))
        << "bytes 36-47 blank";
    close(fd);
    fd = open_node("1ln");
    // Page 00h, the list of supported pages, is refused as well, so a program cannot learn from
    // the list that 80h is missing.
    for (uint8_t page : {0x00, 0x80}) {
        SCOPED_TRACE(page);
        // Cleared for each page so that the second check cannot pass on the sense left by the
        // first.
        memset(sense, 0, sizeof sense);
        sg_outcome refused =
            send_sg(fd, {{0x12, 0x01, page, 0, 64, 0}, SG_DXFER_FROM_DEV, data, 64, sense, 32});
        EXPECT_EQ(refused.header.status, 2);
        EXPECT_EQ(condition(sense), "05/24/00");
    }
    close(fd);
}

// Both drives start with the power-on unit attention pending. Whether it survives the zero-length
// request shows whether the drive counts its sense data as read.
TEST(request_sense, allocation_length_0_gives_a_scsi_2_drive_4_bytes_and_a_later_one_nothing)
{
    ASSERT_EQ(
        start_sim(R"({ "entries": [ { "name": "0ln", "drive": "old" }, { "name": "1ln", "drive": "new" } ],
        "drives": { "old": { "power_on": true, "tape_loaded": false },
                    "new": { "inquiry_hex": "01 80 05 02 1f", "power_on": true, "tape_loaded": false } } })"),
        0);
    uint8_t reply[255];
    int old_drive = open_node("0ln"), new_drive = open_node("1ln");
    // The fill value shows where the drive stopped writing: byte 4 must still be ee after a 4-byte
    // answer.
    memset(reply, 0xEE, sizeof reply);
    sg_outcome four = send_sg(old_drive, {{0x03, 0, 0, 0, 0, 0}, SG_DXFER_FROM_DEV, reply, 255, nullptr, 0});
    EXPECT_EQ(four.header.resid, 255 - 4);
    EXPECT_EQ(hex(reply, 5), "70 00 06 00 ee");
    EXPECT_EQ(request_sense(old_drive), "00/00/00") << "the key was read: the condition is gone";

    // A residual of 255 means that not one byte of the buffer was transferred.
    sg_outcome none = send_sg(new_drive, {{0x03, 0, 0, 0, 0, 0}, SG_DXFER_FROM_DEV, reply, 255, nullptr, 0});
    EXPECT_EQ(none.header.resid, 255);
    EXPECT_EQ(request_sense(new_drive), "06/29/00") << "nothing was read: the condition stays";
    close(old_drive);
    close(new_drive);
}

// The allocation length is what the drive may send and the buffer is what the host can take. Only
// the first can exceed the second without the drive noticing, so the error shows in the host
// status.
TEST(request_sense, a_buffer_smaller_than_the_data_is_a_reported_overrun)
{
    ASSERT_EQ(start_sim(one_drive), 0);
    int fd = open_node("0ln");
    uint8_t reply[8] = {};
    // The sense data is 18 bytes long: the 0a in byte 7 announces 10 more after the first 8. The
    // drive sends all 18 into a buffer of 8, so 10 have no place.
    sg_outcome out = send_sg(fd, {{0x03, 0, 0, 0, 18, 0}, SG_DXFER_FROM_DEV, reply, 8, nullptr, 0});
    EXPECT_EQ(out.header.host_status, 0x07) << "the host adapter's overrun";
    EXPECT_EQ(hex(reply, 8), "70 00 00 00 00 00 00 0a") << "what fits has arrived";
    sg_outcome fits = send_sg(fd, {{0x03, 0, 0, 0, 8, 0}, SG_DXFER_FROM_DEV, reply, 8, nullptr, 0});
    EXPECT_EQ(fits.header.host_status, 0) << "the allocation length cut it to the buffer";
    close(fd);
}

}  // namespace
