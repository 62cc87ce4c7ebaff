// The Linux host layer against a fake kernel: how a user-SCSI request becomes
// an sg_io_hdr, how its outcome comes back into the record, the reset
// mapping, the drive-type copy, the sysfs lookup and the routing to the
// generic node.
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

struct host_fixture : testing::Test {
    int tape = -1;
    std::string root;  // a fake sysfs tree

    void SetUp() override
    {
        reset_fake_libc();
        tape = open("/dev/null", O_RDWR);
        ASSERT_GE(tape, 0);
        char dir[] = "/tmp/uscsi-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
    }

    void TearDown() override
    {
        close(tape);
        std::filesystem::remove_all(root);
    }

    // <root>/dev/char/MAJ:MIN/device of the tape descriptor.
    std::string device_dir() const
    {
        struct stat st{};
        fstat(tape, &st);
        return root + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
               std::to_string(minor(st.st_rdev)) + "/device";
    }

    void make_generic_link(const char *target) const
    {
        std::filesystem::create_directories(device_dir());
        std::filesystem::create_symlink(target, device_dir() + "/generic");
    }
};

sg_outcome refusal(int error)
{
    sg_outcome o;
    o.result = -1;
    o.error = error;
    return o;
}

uint8_t cdb[16] = {0x12, 0x00, 0x00, 0x00, 0x30, 0x00};
uint8_t data[1024];
uint8_t sense[255];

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

TEST_F(host_fixture, a_command_block_becomes_one_sg_io_request)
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

struct outcome_case {
    const char *what;
    sg_outcome outcome;
    int result;
    int error;   // with result -1
    int status;
    int rqresid;
    uint32_t resid;
};

TEST_F(host_fixture, the_outcome_of_sg_io_comes_back_into_the_record)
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
        EXPECT_EQ(std::vector<uint8_t>(sense, sense + oc.outcome.sense.size()), oc.outcome.sense);
    }
}

TEST_F(host_fixture, a_refused_sg_io_keeps_its_error_number)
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

TEST_F(host_fixture, reset_flags_become_a_target_or_bus_reset_without_escalation)
{
    struct reset_case {
        int flags;
        int value;
    };
    // SG_SCSI_RESET_TARGET 4, SG_SCSI_RESET_BUS 2, SG_SCSI_RESET_NO_ESCALATE 0x100.
    const reset_case cases[] = {{0x14005, 0x104}, {0x18005, 0x102}};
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

TEST_F(host_fixture, a_request_with_neither_command_block_nor_reset_is_refused)
{
    uscsi_request request{};
    request.uscsi_flags = 0x10005;
    errno = 0;
    EXPECT_EQ(sg_send(tape, &request), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(ioctl_calls.empty());
}

TEST_F(host_fixture, the_drive_type_is_the_tape_status_in_a_zero_filled_buffer)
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

TEST_F(host_fixture, a_refused_tape_status_is_the_drive_type_refusal)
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

TEST_F(host_fixture, sysfs_names_the_generic_node_of_a_tape_node)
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

TEST_F(host_fixture, a_descriptor_that_is_no_character_device_has_no_generic_node)
{
    const std::string file = root + "/plain";
    const int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Even a tree that would match its numbers is not consulted.
    struct stat st{};
    fstat(fd, &st);
    const std::string dir = root + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                            std::to_string(minor(st.st_rdev)) + "/device";
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink("sg3", dir + "/generic");
    char path[64];
    EXPECT_EQ(sg_node_for(fd, root.c_str(), path, sizeof path), -1);
    close(fd);
}

TEST_F(host_fixture, requests_go_to_the_generic_node_opened_for_each_request)
{
    make_generic_link("../../../class/scsi_generic/sg7");
    openable_sg = "/dev/sg7";

    uscsi_request command{};
    command.uscsi_cdb = cdb;
    command.uscsi_cdblen = 6;
    uscsi_request reset{};
    reset.uscsi_flags = 0x14005;
    for (uscsi_request *request : {&command, &reset}) {
        sg_opens.clear();
        sg_closes.clear();
        ioctl_calls.clear();
        EXPECT_EQ(sg_uscsi(tape, request, root.c_str()), 0);
        ASSERT_EQ(sg_opens.size(), 1u);
        EXPECT_EQ(sg_opens[0].path, "/dev/sg7");
        EXPECT_EQ(sg_opens[0].flags, O_RDWR | O_NONBLOCK);
        ASSERT_EQ(ioctl_calls.size(), 1u);
        EXPECT_EQ(ioctl_calls[0].fd, sg_opens[0].fd);
        EXPECT_NE(ioctl_calls[0].fd, tape);
        EXPECT_EQ(sg_closes, std::vector<int>{sg_opens[0].fd});
    }
}

TEST_F(host_fixture, a_refusal_on_the_generic_node_keeps_its_error_number_after_the_close)
{
    make_generic_link("sg7");
    openable_sg = "/dev/sg7";
    next_outcome = refusal(ENOMEM);
    uscsi_request request{};
    request.uscsi_cdb = cdb;
    request.uscsi_cdblen = 6;
    errno = 0;
    EXPECT_EQ(sg_uscsi(tape, &request, root.c_str()), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(sg_closes.size(), 1u);
}

TEST_F(host_fixture, without_a_usable_generic_node_requests_go_to_the_tape_node)
{
    struct route_case {
        const char *what;
        const char *link;  // null: none
        size_t opens;      // attempts to open a generic node
    };
    const route_case cases[] = {
        {"sysfs names none", nullptr, 0},
        {"the named node does not open", "sg9", 1},
    };
    openable_sg = "/dev/sg7";
    for (const route_case &rc : cases) {
        SCOPED_TRACE(rc.what);
        std::filesystem::remove_all(root + "/dev");
        if (rc.link != nullptr)
            make_generic_link(rc.link);
        sg_opens.clear();
        ioctl_calls.clear();
        uscsi_request request{};
        request.uscsi_cdb = cdb;
        request.uscsi_cdblen = 6;
        EXPECT_EQ(sg_uscsi(tape, &request, root.c_str()), 0);
        EXPECT_EQ(sg_opens.size(), rc.opens);
        ASSERT_EQ(ioctl_calls.size(), 1u);
        EXPECT_EQ(ioctl_calls[0].fd, tape);
    }
}

}  // namespace
