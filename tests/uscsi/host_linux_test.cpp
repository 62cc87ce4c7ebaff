// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The Linux host layer against a fake kernel: how a user-SCSI request becomes
// an sg_io_hdr, how its outcome comes back into the record, the reset
// mapping, the drive-type copy, the sysfs lookups and the routing to the
// generic node of the tape node's device, kept open from the descriptor's
// first request to its host_close.
#include "fake_libc.h"

#include "host.h"
#include "host_linux.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

struct host_linux : testing::Test {
    int tape = -1;
    std::string root;  // a fake sysfs tree

    void SetUp() override
    {
        // The fake's records are global, and the host_close in TearDown can still add to them
        // after a test's last check, so they are cleared at the start of a test rather than at its
        // end.
        reset_fake_libc();
        tape = open("/dev/null", O_RDWR);
        ASSERT_GE(tape, 0);
        // mkdtemp writes the chosen name over the X characters, so it needs an array and not a
        // string literal.
        char dir[] = "/tmp/uscsi-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
    }

    void TearDown() override
    {
        // host_close rather than close, so that a generic node kept for this descriptor is closed
        // with it and no route reaches the next test. A test that has closed the descriptor itself
        // sets tape to -1, since the number may belong to something else by now.
        if (tape >= 0)
            host_close(tape);
        std::filesystem::remove_all(root);
    }

    // The tape descriptor closed as mcload closes it, and a new one opened.
    void reopen_tape()
    {
        host_close(tape);
        // open returns the lowest free number, so the new descriptor can get the old one's number.
        // A route left behind under that number would then show up in the test.
        tape = open("/dev/null", O_RDWR);
        ASSERT_GE(tape, 0);
    }

    // <root>/dev/char/MAJ:MIN/device of the tape descriptor.
    std::string device_dir() const
    {
        struct stat st {};
        fstat(tape, &st);
        // st_rdev is the device that the node stands for; st_dev would be the file system the node
        // lies on.
        return root + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
               std::to_string(minor(st.st_rdev)) + "/device";
    }

    void make_generic_link(const char *target) const
    {
        // Here device is a plain directory, which is enough to find the generic link but gives no
        // SCSI address. make_device_link below provides both.
        std::filesystem::create_directories(device_dir());
        std::filesystem::create_symlink(target, device_dir() + "/generic");
    }

    // <root>/dev/char/MAJ:MIN/device itself a link to the SCSI device, whose
    // directory holds the generic link, as in the kernel's tree.
    void make_device_link(const char *address, const char *generic) const
    {
        const std::string devices = root + "/devices/" + address;
        std::filesystem::create_directories(devices);
        // The target of a symbolic link need not exist, and here it does not: the node's name is
        // carried by the text of the link alone.
        std::filesystem::create_symlink(generic, devices + "/generic");
        const std::string dir = device_dir();
        // Only the parent directory is created, because the last component must be free for the
        // link. The link lies in <root>/dev/char/1:3, so its three steps up reach <root>, and from
        // there devices/2:0:5:0.
        std::filesystem::create_directories(dir.substr(0, dir.rfind('/')));
        std::filesystem::create_symlink("../../../devices/" + std::string(address), dir);
    }

    // A generic node sg7 that answers for 2:0:5:0, the tape's device, as the
    // tape descriptor tells it.
    void make_drive() const
    {
        make_device_link("2:0:5:0", "../../class/scsi_generic/sg7");
        openable_sg = "/dev/sg7";
        generic_id.host_no = 2;
        generic_id.scsi_id = 5;
        tape_bus_number = 2;
        tape_dev_id = 5;
    }
};

uscsi_request inquiry_request();

// The ioctl itself fails and fills in nothing. This differs from a call that returns 0 and reports
// a bad status in the header, which the outcome cases below cover.
sg_outcome refusal(int error)
{
    sg_outcome o;
    o.result = -1;
    o.error = error;
    return o;
}

// An INQUIRY for 48 bytes (0x30). The fake never runs it, so the same array also serves the cases
// with other lengths and directions.
uint8_t cdb[16] = {0x12, 0x00, 0x00, 0x00, 0x30, 0x00};
uint8_t data[1024];
uint8_t sense[255];

// The fields up to timeout go into the record; those from direction on are what the sg header must
// then hold.
struct request_case {
    const char *what;
    int flags;
    int cdblen;
    bool with_data;
    uint32_t buflen;
    bool with_sense;
    int rqlen;
    int16_t timeout;
    int direction;
    uint32_t dxfer_len;
    int mx_sb_len;
    unsigned timeout_ms;
};

TEST_F(host_linux, a_command_block_becomes_one_sg_io_request)
{
    const request_case cases[] = {
        {"data in", 0x1000D, 6, true, 48, true, 255, 120, SG_DXFER_FROM_DEV, 48, 255, 120000},
        {"data out", 0x10005, 10, true, 1024, true, 255, 600, SG_DXFER_TO_DEV, 1024, 255, 600000},
        {"no data", 0x10005, 6, false, 0, true, 255, 300, SG_DXFER_NONE, 0, 255, 300000},
        {"read flag without a buffer", 0x1000D, 6, false, 6, true, 255, 300, SG_DXFER_NONE, 0, 255, 300000},
        {"buffer of length 0", 0x10005, 6, true, 0, true, 255, 300, SG_DXFER_NONE, 0, 255, 300000},
        {"no sense buffer and no limit (REQUEST SENSE)", 0x0E, 6, true, 255, false, 0, 0, SG_DXFER_FROM_DEV,
         255, 0, 60000},
        {"longest limit", 0x10005, 6, false, 0, true, 255, 32767, SG_DXFER_NONE, 0, 255, 32767000},
    };
    for (const request_case &rc : cases) {
        SCOPED_TRACE(rc.what);
        ioctl_calls.clear();
        uscsi_request request{};
        request.uscsi_flags = rc.flags;
        request.uscsi_cdb = cdb;
        request.uscsi_cdblen = static_cast<uint8_t>(rc.cdblen);
        request.uscsi_bufaddr = rc.with_data ? data : nullptr;
        request.uscsi_buflen = rc.buflen;
        request.uscsi_rqbuf = rc.with_sense ? sense : nullptr;
        request.uscsi_rqlen = static_cast<uint8_t>(rc.rqlen);
        request.uscsi_timeout = rc.timeout;
        EXPECT_EQ(sg_send(tape, &request), 0);

        ASSERT_EQ(ioctl_calls.size(), 1u);
        const ioctl_call &call = ioctl_calls[0];
        EXPECT_EQ(call.fd, tape);
        EXPECT_EQ(call.request, static_cast<unsigned long>(SG_IO));
        EXPECT_EQ(call.io.interface_id, 'S');
        EXPECT_EQ(call.io.cmdp, cdb);
        EXPECT_EQ(call.io.cmd_len, rc.cdblen);
        EXPECT_EQ(call.io.dxfer_direction, rc.direction);
        EXPECT_EQ(call.io.dxferp, rc.dxfer_len > 0 ? static_cast<void *>(data) : nullptr);
        EXPECT_EQ(call.io.dxfer_len, rc.dxfer_len);
        EXPECT_EQ(call.io.sbp, rc.with_sense ? sense : nullptr);
        EXPECT_EQ(call.io.mx_sb_len, rc.mx_sb_len);
        EXPECT_EQ(call.io.timeout, rc.timeout_ms);
    }
}

// The outcome is what the fake kernel reports; the fields after it are what sg_send must return
// and leave in the record. rqresid is the unused part of the 255-byte sense buffer, so 18 bytes
// written give 255 - 18 = 237.
struct outcome_case {
    const char *what;
    sg_outcome outcome;
    int result;
    int error;  // with result -1
    int status;
    int rqresid;
    uint32_t resid;
    bool sense_passed = true;  // the sense bytes stay in the buffer; else it is all zero
};

TEST_F(host_linux, the_outcome_of_sg_io_comes_back_into_the_record)
{
    const std::vector<uint8_t> check = {0x70, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0};
    const outcome_case cases[] = {
        {"good status", {}, 0, 0, 0, 255, 0},
        {"check condition with sense", {0, 0, 0x02, 0x01, 0, 0x08, 18, 0, check}, 0, 0, 2, 237, 0},
        {"check condition without sense", {0, 0, 0x02, 0x01, 0, 0, 0, 0, {}}, 0, 0, 2, 255, 0},
        {"full status byte, not the shifted one", {0, 0, 0x18, 0x0C, 0, 0, 0, 0, {}}, 0, 0, 0x18, 255, 0},
        {"short transfer", {0, 0, 0, 0, 0, 0, 0, 12, {}}, 0, 0, 0, 255, 12},
        {"host adapter error", {0, 0, 0, 0, 0x07, 0, 0, 0, {}}, -1, EIO, 0, 255, 0},
        {"driver timeout", {0, 0, 0, 0, 0, 0x06, 0, 0, {}}, -1, EIO, 0, 255, 0},
        {"driver error besides sense", {0, 0, 0x02, 0x01, 0, 0x0C, 18, 0, check}, -1, EIO, 2, 237, 0},
        // The high nibble holds the mid layer's suggestions, not the driver byte.
        {"sense with a retry suggestion", {0, 0, 0x02, 0x01, 0, 0x18, 18, 0, check}, 0, 0, 2, 237, 0},
        {"timeout with a retry suggestion", {0, 0, 0, 0, 0, 0x16, 0, 0, {}}, -1, EIO, 0, 255, 0},
        // A transport failure: status and sense are the kernel's (its error
        // handling reset the drive and asked it), not the drive's answer.
        {"time-out with the kernel's sense attached",
         {0, 0, 0x02, 0x01, 0x03, 0x08, 18, 0, check},
         -1,
         EIO,
         0,
         255,
         0,
         false},
        {"host adapter error with sense",
         {0, 0, 0x02, 0x01, 0x07, 0x08, 18, 0, check},
         -1,
         EIO,
         0,
         255,
         0,
         false},
    };
    for (const outcome_case &oc : cases) {
        SCOPED_TRACE(oc.what);
        next_outcome = oc.outcome;
        memset(sense, 0, sizeof sense);
        uscsi_request request{};
        request.uscsi_flags = 0x1000D;
        request.uscsi_cdb = cdb;
        request.uscsi_cdblen = 6;
        request.uscsi_rqbuf = sense;
        request.uscsi_rqlen = 255;
        request.uscsi_timeout = 300;
        errno = 0;
        EXPECT_EQ(sg_send(tape, &request), oc.result);
        if (oc.result == -1) {
            EXPECT_EQ(errno, oc.error);
        }
        EXPECT_EQ(request.uscsi_status, oc.status);
        EXPECT_EQ(request.uscsi_rqresid, oc.rqresid);
        EXPECT_EQ(request.uscsi_resid, oc.resid);
        const std::vector<uint8_t> left(sense, sense + oc.outcome.sense.size());
        EXPECT_EQ(left,
                  oc.sense_passed ? oc.outcome.sense : std::vector<uint8_t>(oc.outcome.sense.size(), 0));
    }
}

TEST_F(host_linux, a_refused_sg_io_keeps_its_error_number)
{
    for (int error : {ENOMEM, EIO, EINVAL}) {
        SCOPED_TRACE(error);
        next_outcome = refusal(error);
        uscsi_request request{};
        request.uscsi_cdb = cdb;
        request.uscsi_cdblen = 6;
        errno = 0;
        EXPECT_EQ(sg_send(tape, &request), -1);
        EXPECT_EQ(errno, error);
    }
}

TEST_F(host_linux, reset_flags_become_a_device_target_or_bus_reset_without_escalation)
{
    struct reset_case {
        int flags;
        int value;
    };
    // SG_SCSI_RESET_DEVICE 1, SG_SCSI_RESET_TARGET 4, SG_SCSI_RESET_BUS 2,
    // SG_SCSI_RESET_NO_ESCALATE 0x100.
    const reset_case cases[] = {{0x50005, 0x101}, {0x14005, 0x104}, {0x18005, 0x102}};
    for (const reset_case &rc : cases) {
        SCOPED_TRACE(rc.flags);
        ioctl_calls.clear();
        uscsi_request request{};
        request.uscsi_flags = rc.flags;
        request.uscsi_rqbuf = sense;
        request.uscsi_rqlen = 255;
        EXPECT_EQ(sg_send(tape, &request), 0);
        ASSERT_EQ(ioctl_calls.size(), 1u);
        EXPECT_EQ(ioctl_calls[0].fd, tape);
        EXPECT_EQ(ioctl_calls[0].request, static_cast<unsigned long>(SG_SCSI_RESET));
        EXPECT_EQ(ioctl_calls[0].reset_value, rc.value);
        EXPECT_EQ(request.uscsi_status, 0);
        EXPECT_EQ(request.uscsi_rqresid, 255);  // no sense bytes come with a reset
    }

    next_outcome = refusal(EBUSY);
    uscsi_request request{};
    request.uscsi_flags = 0x14005;
    errno = 0;
    EXPECT_EQ(sg_send(tape, &request), -1);
    EXPECT_EQ(errno, EBUSY);
}

TEST_F(host_linux, a_request_with_neither_command_block_nor_reset_is_refused)
{
    uscsi_request request{};
    request.uscsi_flags = 0x10005;
    errno = 0;
    EXPECT_EQ(sg_send(tape, &request), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(ioctl_calls.empty());
}

TEST_F(host_linux, the_drive_type_is_the_tape_status_in_a_zero_filled_buffer)
{
    mtget_answer.mt_type = 0x11;
    mtget_answer.mt_resid = 3;
    mtget_answer.mt_dsreg = 0x12345678;
    mtget_answer.mt_gstat = 0x41010000;
    mtget_answer.mt_erreg = 0x0C;
    mtget_answer.mt_fileno = 5;
    mtget_answer.mt_blkno = 9;
    uint8_t buffer[DRIVE_TYPE_SIZE];
    memset(buffer, 0xAA, sizeof buffer);
    drive_type_request request{DRIVE_TYPE_SIZE, buffer};
    EXPECT_EQ(host_drive_type(tape, &request), 0);

    ASSERT_EQ(ioctl_calls.size(), 1u);
    EXPECT_EQ(ioctl_calls[0].fd, tape);
    EXPECT_EQ(ioctl_calls[0].request, static_cast<unsigned long>(MTIOCGET));
    static_assert(sizeof(struct mtget) < DRIVE_TYPE_SIZE);
    EXPECT_EQ(memcmp(buffer, &mtget_answer, sizeof mtget_answer), 0);
    for (size_t i = sizeof mtget_answer; i < sizeof buffer; i++)
        EXPECT_EQ(buffer[i], 0) << i;
}

TEST_F(host_linux, a_refused_tape_status_is_the_drive_type_refusal)
{
    for (int error : {EIO, ENOTTY}) {
        SCOPED_TRACE(error);
        next_outcome = refusal(error);
        uint8_t buffer[DRIVE_TYPE_SIZE];
        drive_type_request request{DRIVE_TYPE_SIZE, buffer};
        errno = 0;
        EXPECT_EQ(host_drive_type(tape, &request), -1);
        EXPECT_EQ(errno, error);
    }
}

TEST_F(host_linux, sysfs_names_the_generic_node_of_a_tape_node)
{
    struct lookup_case {
        const char *what;
        const char *link;  // null: no link; "" : no device directory either
        const char *node;  // null: none found
    };
    const lookup_case cases[] = {
        {"generic link", "../../../class/scsi_generic/sg7", "/dev/sg7"},
        {"link that is the bare name", "sg12", "/dev/sg12"},
        {"device without generic link", nullptr, nullptr},
        {"no device directory", "", nullptr},
        {"link to something else", "../../../class/scsi_tape/st0", nullptr},
        {"link to sg without a number", "../../../class/scsi_generic/sg", nullptr},
        {"link to sg and more", "../../../class/scsi_generic/sg1x", nullptr},
    };
    for (const lookup_case &lc : cases) {
        SCOPED_TRACE(lc.what);
        std::filesystem::remove_all(root + "/dev");
        if (lc.link == nullptr)
            std::filesystem::create_directories(device_dir());
        else if (*lc.link != '\0')
            make_generic_link(lc.link);
        char path[64] = "untouched";
        const int result = sg_node_for(tape, root.c_str(), path, sizeof path);
        if (lc.node != nullptr) {
            EXPECT_EQ(result, 0);
            EXPECT_STREQ(path, lc.node);
        } else {
            EXPECT_EQ(result, -1);
        }
    }
}

TEST_F(host_linux, a_descriptor_that_is_no_character_device_has_no_generic_node)
{
    const std::string file = root + "/plain";
    const int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Even a tree that would match its numbers is not consulted.
    struct stat st {};
    fstat(fd, &st);
    const std::string dir = root + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                            std::to_string(minor(st.st_rdev)) + "/device";
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink("sg3", dir + "/generic");
    char path[64];
    EXPECT_EQ(sg_node_for(fd, root.c_str(), path, sizeof path), -1);
    close(fd);
}

// Generic nodes that opened.
size_t opened_nodes()
{
    size_t n = 0;
    // The comparison counts as 0 or 1, so refused opens, recorded with fd -1, add nothing.
    for (const open_call &call : sg_opens)
        n += call.fd >= 0;
    return n;
}

// A command block and nothing else: no flags, data, sense buffer or time limit. The routing tests
// look only at the descriptor a request reaches. The record points to the shared cdb array, so it
// can be copied and sent repeatedly.
uscsi_request inquiry_request()
{
    uscsi_request request{};
    request.uscsi_cdb = cdb;
    request.uscsi_cdblen = 6;
    return request;
}

TEST_F(host_linux, sysfs_names_the_address_of_a_tape_nodes_device)
{
    struct address_case {
        const char *what;
        const char *target;  // of the device link; null: none
        int result;
        scsi_address address;
    };
    const address_case cases[] = {
        {"as the kernel links it", "../../../2:0:5:1", 0, {2, 0, 5, 1}},
        {"the bare name", "0:0:0:0", 0, {0, 0, 0, 0}},
        {"large numbers", "../12:3:255:16383", 0, {12, 3, 255, 16383}},
        {"no link", nullptr, -1, {}},
        {"the target, not the device", "../../../target0:0:0", -1, {}},
        {"three numbers", "../0:0:0", -1, {}},
        {"five numbers", "../0:0:0:0:0", -1, {}},
        {"something after the lun", "../0:0:0:0x", -1, {}},
        {"a sign", "../0:-1:0:0", -1, {}},
        {"an empty number", "../0::0:0", -1, {}},
        {"a lun no generic node can report", "../0:0:0:4294967296", -1, {}},
    };
    for (const address_case &ac : cases) {
        SCOPED_TRACE(ac.what);
        std::filesystem::remove_all(root + "/dev");
        const std::string dir = device_dir();
        std::filesystem::create_directories(dir.substr(0, dir.rfind('/')));
        if (ac.target != nullptr)
            std::filesystem::create_symlink(ac.target, dir);
        scsi_address address{-7, -7, -7, -7};
        EXPECT_EQ(tape_address_for(tape, root.c_str(), &address), ac.result);
        if (ac.result == 0) {
            EXPECT_EQ(address.host, ac.address.host);
            EXPECT_EQ(address.channel, ac.address.channel);
            EXPECT_EQ(address.target, ac.address.target);
            EXPECT_EQ(address.lun, ac.address.lun);
        }
    }
}

TEST_F(host_linux, the_tape_descriptor_tells_its_own_address)
{
    struct idlun_case {
        const char *what;
        uint32_t dev_id;
        int bus;
        int error;
        scsi_address address;
    };
    const idlun_case cases[] = {
        {"target, lun and channel from dev_id", 0x00030105, 2, 0, {2, 3, 5, 1}},
        {"the host from the bus number, not dev_id's top byte", 0x07000004, 300, 0, {300, 0, 4, 0}},
        {"all fields at their widest", 0x00FFFFFF, 0, 0, {0, 255, 255, 255}},
        {"a device that has gone", 0, 0, ENODEV, {}},
        {"a tape driver that lost its position", 0, 0, EIO, {}},
    };
    for (const idlun_case &ic : cases) {
        SCOPED_TRACE(ic.what);
        tape_dev_id = ic.dev_id;
        tape_bus_number = ic.bus;
        tape_address_error = ic.error;
        scsi_address address{-7, -7, -7, -7};
        errno = 0;
        EXPECT_EQ(descriptor_address(tape, &address), ic.error == 0 ? 0 : -1);
        if (ic.error != 0) {
            EXPECT_EQ(errno, ic.error);
            continue;
        }
        EXPECT_EQ(address.host, ic.address.host);
        EXPECT_EQ(address.channel, ic.address.channel);
        EXPECT_EQ(address.target, ic.address.target);
        EXPECT_EQ(address.lun, ic.address.lun);
    }
}

// A tape driver that has lost its tape's position refuses the question
// (EIO) while its device is still attached: the device number is then still
// its own, and sysfs names its address.
TEST_F(host_linux, a_tape_driver_that_lost_its_position_is_placed_through_sysfs)
{
    make_drive();
    tape_address_error = EIO;
    uscsi_request request = inquiry_request();
    ASSERT_EQ(sg_uscsi(tape, &request, root.c_str()), 0);
    ASSERT_EQ(sg_opens.size(), 1u);
    ASSERT_EQ(ioctl_calls.size(), 1u);
    EXPECT_EQ(ioctl_calls[0].fd, sg_opens[0].fd) << "the generic node kept";
}

// Without a generic node the reset goes through the tape descriptor, which
// the tape driver answers with 0 even when its device has been deleted: the
// reset counts as done only while the descriptor's device still answers.
TEST_F(host_linux, a_reset_through_the_tape_descriptor_counts_only_while_its_device_is_there)
{
    struct stale_case {
        const char *what;
        int address_error;  // what the descriptor says after the reset
        int result;
        int error;
    };
    const stale_case cases[] = {
        {"the device is still there", 0, 0, 0},
        {"the tape driver lost its position with the reset", EIO, 0, 0},
        {"the device has been deleted", ENODEV, -1, ENODEV},
    };
    for (const stale_case &sc : cases) {
        SCOPED_TRACE(sc.what);
        reopen_tape();
        reset_fake_libc();
        tape_bus_number = 2;
        tape_dev_id = 5;
        uscsi_request command = inquiry_request();
        ASSERT_EQ(sg_uscsi(tape, &command, root.c_str()), 0);  // no generic node: the route is the tape's
        tape_address_error = sc.address_error;
        // The logical unit's, the target's and the bus's reset.
        for (int flags : {0x50005, 0x14005, 0x18005}) {
            uscsi_request reset{};
            reset.uscsi_flags = flags;
            errno = 0;
            EXPECT_EQ(sg_uscsi(tape, &reset, root.c_str()), sc.result);
            if (sc.result != 0) {
                EXPECT_EQ(errno, sc.error);
            }
        }
        ASSERT_EQ(ioctl_calls.size(), 4u);
        for (const ioctl_call &call : ioctl_calls)
            EXPECT_EQ(call.fd, tape);
        // A command is no reset: its answer is the device's, and no question follows.
        const int asked = tape_address_calls;
        EXPECT_EQ(sg_uscsi(tape, &command, root.c_str()), 0);
        EXPECT_EQ(tape_address_calls, asked);
    }
}

TEST_F(host_linux, requests_go_to_the_generic_node_kept_open_for_the_tape_descriptor)
{
    make_drive();
    uscsi_request command = inquiry_request();
    uscsi_request reset{};
    reset.uscsi_flags = 0x14005;
    for (uscsi_request *request : {&command, &reset, &command})
        EXPECT_EQ(sg_uscsi(tape, request, root.c_str()), 0);
    // Opened once, close-on-exec (the next eject's mt must not hold it),
    // asked once whose it is.
    ASSERT_EQ(sg_opens.size(), 1u);
    EXPECT_EQ(sg_opens[0].path, "/dev/sg7");
    EXPECT_EQ(sg_opens[0].flags, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(generic_id_calls, 1);
    ASSERT_EQ(ioctl_calls.size(), 3u);
    for (const ioctl_call &call : ioctl_calls)
        EXPECT_EQ(call.fd, sg_opens[0].fd);
    EXPECT_TRUE(sg_closes.empty()) << "kept open while the tape descriptor is";

    EXPECT_EQ(host_close(tape), 0);
    EXPECT_EQ(sg_closes, std::vector<int>{sg_opens[0].fd});
    EXPECT_EQ(fcntl(tape, F_GETFD), -1) << "the tape descriptor is closed too";
    tape = -1;
}

TEST_F(host_linux, the_generic_node_is_found_once_per_tape_descriptor)
{
    make_drive();
    uscsi_request request = inquiry_request();
    ASSERT_EQ(sg_uscsi(tape, &request, root.c_str()), 0);
    const int kept = sg_opens[0].fd;
    // sysfs changes under the open descriptor (the drive's links now name
    // another node): its requests still go where the first one went.
    std::filesystem::remove_all(root + "/dev");
    std::filesystem::remove_all(root + "/devices");
    make_device_link("2:0:5:0", "sg9");
    openable_sg = "/dev/sg9";
    ioctl_calls.clear();
    EXPECT_EQ(sg_uscsi(tape, &request, root.c_str()), 0);
    EXPECT_EQ(sg_opens.size(), 1u);
    ASSERT_EQ(ioctl_calls.size(), 1u);
    EXPECT_EQ(ioctl_calls[0].fd, kept);

    // Once closed, the descriptor's route is gone: a new descriptor, under
    // whatever number, looks again.
    reopen_tape();
    sg_opens.clear();
    ioctl_calls.clear();
    EXPECT_EQ(sg_uscsi(tape, &request, root.c_str()), 0);
    ASSERT_EQ(sg_opens.size(), 1u);
    EXPECT_EQ(sg_opens[0].path, "/dev/sg9");
    ASSERT_EQ(ioctl_calls.size(), 1u);
    EXPECT_EQ(ioctl_calls[0].fd, sg_opens[0].fd);
}

TEST_F(host_linux, once_the_device_has_gone_its_requests_fail_and_reach_no_other_device)
{
    struct gone_case {
        const char *what;
        int host_no;      // of the device that now holds the node's name
        bool node_opens;  // the name opens at all
        bool new_node;    // a descriptor opened afterwards gets a node of its own
    };
    const gone_case cases[] = {
        {"another device took the node's name", 1, true, false},
        {"another device came up at the same address", 2, true, true},
        {"the node's name is gone", 2, false, false},
    };
    for (const gone_case &gc : cases) {
        SCOPED_TRACE(gc.what);
        reopen_tape();
        reset_fake_libc();
        std::filesystem::remove_all(root + "/dev");
        std::filesystem::remove_all(root + "/devices");
        make_drive();
        uscsi_request command = inquiry_request();
        ASSERT_EQ(sg_uscsi(tape, &command, root.c_str()), 0);
        const int kept = sg_opens[0].fd;

        // The drive is deleted during the self test; sysfs and the node's
        // name then belong to whatever came up.
        detach_open_nodes();
        generic_id.host_no = gc.host_no;
        if (!gc.node_opens)
            openable_sg.clear();
        ioctl_calls.clear();
        uscsi_request reset{};
        reset.uscsi_flags = 0x14005;
        uscsi_request bus_reset{};
        bus_reset.uscsi_flags = 0x18005;
        for (uscsi_request *request : {&reset, &bus_reset, &command}) {
            errno = 0;
            EXPECT_EQ(sg_uscsi(tape, request, root.c_str()), -1);
            EXPECT_EQ(errno, ENODEV);
        }
        ASSERT_EQ(ioctl_calls.size(), 3u);
        for (const ioctl_call &call : ioctl_calls)
            EXPECT_EQ(call.fd, kept) << "to the kept node only, not the tape node nor a new one";
        EXPECT_EQ(sg_opens.size(), 1u) << "the name is not opened again";

        // After the close the route is gone: the next descriptor's first
        // request looks afresh, and takes the new node only where it
        // answers for the address the tape node names.
        reopen_tape();
        EXPECT_EQ(sg_closes, std::vector<int>{kept});
        ioctl_calls.clear();
        EXPECT_EQ(sg_uscsi(tape, &command, root.c_str()), 0);
        ASSERT_EQ(sg_opens.size(), 2u) << "one look";
        ASSERT_EQ(ioctl_calls.size(), 1u);
        EXPECT_EQ(ioctl_calls[0].fd, gc.new_node ? sg_opens[1].fd : tape);
    }
}

TEST_F(host_linux, a_refusal_on_the_kept_node_keeps_its_error_number)
{
    make_drive();
    next_outcome = refusal(ENOMEM);
    uscsi_request request = inquiry_request();
    errno = 0;
    EXPECT_EQ(sg_uscsi(tape, &request, root.c_str()), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_TRUE(sg_closes.empty());
}

TEST_F(host_linux, host_close_answers_as_close_of_the_tape_descriptor)
{
    make_drive();
    uscsi_request request = inquiry_request();
    ASSERT_EQ(sg_uscsi(tape, &request, root.c_str()), 0);
    // The kept node's close sets errno; the result is the tape descriptor's.
    EXPECT_EQ(host_close(tape), 0);
    EXPECT_EQ(sg_closes.size(), 1u);
    errno = 0;
    EXPECT_EQ(host_close(tape), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(sg_closes.size(), 1u);
    tape = -1;
}

TEST_F(host_linux, without_a_free_route_requests_go_to_the_tape_descriptor_itself)
{
    make_drive();
    uscsi_request request = inquiry_request();
    std::vector<int> others;
    // Every route taken by a descriptor that keeps the node.
    for (;;) {
        const int fd = open("/dev/null", O_RDWR);
        ASSERT_GE(fd, 0);
        others.push_back(fd);
        const size_t opens = sg_opens.size();
        ioctl_calls.clear();
        ASSERT_EQ(sg_uscsi(fd, &request, root.c_str()), 0);
        ASSERT_EQ(ioctl_calls.size(), 1u);
        if (sg_opens.size() == opens) {
            EXPECT_EQ(ioctl_calls[0].fd, fd) << "no node looked up for it";
            break;
        }
        ASSERT_LT(others.size(), 64u);
    }
    EXPECT_GT(others.size(), 1u);
    for (int fd : others)
        host_close(fd);
    EXPECT_EQ(sg_closes.size(), opened_nodes());
}

// The largest transfer is asked on the node the requests go to: the smaller
// of the queue's largest request and one page per scatter-gather entry.
TEST_F(host_linux, the_transfer_limit_is_the_smaller_of_the_generic_drivers_two_limits)
{
    const int64_t page = sysconf(_SC_PAGESIZE);
    struct limit_case {
        const char *what;
        bool generic;  // the tape node's device has a generic node
        int blksectget;
        int tablesize;
        int64_t limit;
    };
    const limit_case cases[] = {
        {"the scatter-gather table is smaller", true, 1310720, 128, 128 * page},
        {"the largest request is smaller", true, 1310720, 2048, 1310720},
        {"only the largest request", true, 2097152, 0, 2097152},
        {"only the table", true, 0, 64, 64 * page},
        {"neither", true, 0, 0, 0},
        {"no generic node: the tape node answers neither", false, 1310720, 128, 0},
    };
    for (const limit_case &lc : cases) {
        SCOPED_TRACE(lc.what);
        reopen_tape();
        reset_fake_libc();
        std::filesystem::remove_all(root + "/dev");
        std::filesystem::remove_all(root + "/devices");
        if (lc.generic)
            make_drive();
        blksectget_answer = lc.blksectget;
        sg_tablesize_answer = lc.tablesize;
        EXPECT_EQ(sg_max_transfer(tape, root.c_str()), lc.limit);
        const int asked = lc.generic ? sg_opens.at(0).fd : tape;
        EXPECT_EQ(limit_fds, (std::vector<int>{asked, asked}));
        // The requests that follow keep to the same node.
        uscsi_request request = inquiry_request();
        ioctl_calls.clear();
        EXPECT_EQ(sg_uscsi(tape, &request, root.c_str()), 0);
        ASSERT_EQ(ioctl_calls.size(), 1u);
        EXPECT_EQ(ioctl_calls[0].fd, asked);
        EXPECT_EQ(sg_opens.size(), lc.generic ? 1u : 0u);
    }
}

TEST_F(host_linux, without_a_generic_node_of_the_device_requests_go_to_the_tape_node)
{
    struct route_case {
        const char *what;
        bool device_link;     // sysfs names the tape's device
        const char *generic;  // its generic link; null: none
        int host_no;          // what the node says
        int id_error;
        int address_error;  // what the tape descriptor says of its own address
        size_t opens;       // attempts to open a generic node
    };
    const route_case cases[] = {
        {"sysfs names no generic node", true, nullptr, 2, 0, 0, 0},
        {"the named node does not open", true, "sg9", 2, 0, 0, 1},
        {"the named node is another device's", true, "sg7", 1, 0, 0, 1},
        {"the named node does not say whose it is", true, "sg7", 2, ENOTTY, 0, 1},
        // Deleted between the open and the first request: sysfs, by device
        // number, names the newcomer's node and address.
        {"the descriptor's device has gone", true, "sg7", 2, 0, ENODEV, 0},
        {"the descriptor does not say and sysfs names no device", false, "sg7", 2, 0, EIO, 0},
        {"the descriptor is no SCSI node", true, "sg7", 2, 0, ENOTTY, 0},
    };
    for (const route_case &rc : cases) {
        SCOPED_TRACE(rc.what);
        reopen_tape();
        reset_fake_libc();
        std::filesystem::remove_all(root + "/dev");
        std::filesystem::remove_all(root + "/devices");
        make_drive();  // the node sg7 that opens, answering for 2:0:5:0
        std::filesystem::remove_all(root + "/dev");
        std::filesystem::remove_all(root + "/devices");
        if (rc.device_link)
            make_device_link("2:0:5:0", rc.generic != nullptr ? rc.generic : "none");
        if (rc.generic == nullptr)
            std::filesystem::remove(root + "/devices/2:0:5:0/generic");
        else if (!rc.device_link)
            make_generic_link(rc.generic);
        generic_id.host_no = rc.host_no;
        generic_id_error = rc.id_error;
        tape_address_error = rc.address_error;
        uscsi_request request = inquiry_request();
        // The first request and the ones after it.
        for (int i = 0; i < 2; i++) {
            ioctl_calls.clear();
            EXPECT_EQ(sg_uscsi(tape, &request, root.c_str()), 0);
            ASSERT_EQ(ioctl_calls.size(), 1u);
            EXPECT_EQ(ioctl_calls[0].fd, tape);
        }
        EXPECT_EQ(sg_opens.size(), rc.opens) << "the node is tried at the first request only";
        EXPECT_EQ(sg_closes.size(), opened_nodes()) << "a node not kept is closed at once";
    }
}

}  // namespace
