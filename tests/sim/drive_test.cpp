// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The drive model behind SG_IO, SG_SCSI_RESET and MTIOCGET, in-process.
#include "support.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <scsi/scsi.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <unistd.h>

namespace {

// Buffers are filled with this value before a call, so a byte that still holds it afterwards is
// one the call did not write. Checks just past the end of a reply rely on that.
constexpr uint8_t sentinel = 0xEE;

// Byte 4 is the allocation length, a single byte here, so a test can ask for at most 255 bytes.
// The zero in byte 1 asks for the standard data rather than a vital product data page.
std::vector<uint8_t> inquiry_cdb(uint8_t allocation) { return {0x12, 0, 0, 0, allocation, 0}; }

// The reply buffer must hold 255 bytes, as both the allocation length and the transfer length say
// so. The sense arrives as ordinary data; no sense buffer is passed, so the sense of a failing
// call itself cannot be seen through this helper. Reading a pending unit attention also clears it,
// so two calls in a row can give different answers.
sg_outcome request_sense(int fd, uint8_t *reply)
{
    return send_sg(fd, {{0x03, 0, 0, 0, 255, 0}, SG_DXFER_FROM_DEV, reply, 255, nullptr, 0});
}

// The data is taken by value, which gives the request a writable pointer that lives until the call
// returns. A sense buffer, when given, must hold 32 bytes; without one the header's maximum sense
// length is 0. The list length in the command block and the transfer length are both the vector's
// size, so a test that wants them to differ has to build its own request.
sg_outcome write_buffer(int fd, uint8_t mode, uint32_t offset, std::vector<uint8_t> data,
                        uint8_t *sense = nullptr)
{
    return send_sg(fd, {write_buffer_request(mode, 0, offset, static_cast<uint32_t>(data.size())),
                        SG_DXFER_TO_DEV, data.data(), static_cast<unsigned>(data.size()), sense,
                        static_cast<unsigned char>(sense ? 32 : 0)});
}

// Hands back the outcome as a value, 0 or the errno, so that tests can compare it directly. The
// ioctl takes the address of the int, not the int itself.
int reset(int fd, int value)
{
    errno = 0;
    return ioctl(fd, SG_SCSI_RESET, &value) == 0 ? 0 : errno;
}

// The revision bytes of the drive's INQUIRY data, read through fd.
std::string revision(int fd)
{
    // Zeroed first, so a reply shorter than 36 bytes yields NUL characters instead of stack
    // contents. The revision follows 8 header bytes, 8 of vendor and 16 of product, hence offset
    // 32.
    uint8_t data[48] = {};
    sg_outcome out = send_sg(fd, {inquiry_cdb(48), SG_DXFER_FROM_DEV, data, 48, nullptr, 0});
    // A gtest ASSERT returns without a value and so cannot be used in a function that returns a
    // string; after a failure here the caller still gets whatever is in the buffer.
    EXPECT_EQ(out.result, 0);
    return std::string(reinterpret_cast<char *>(data + 32), 4);
}

// Standard INQUIRY data of a removable tape drive, written out the way the
// SCSI standard lays it down, to compare the drive's answer with.
std::vector<uint8_t> standard_inquiry(uint8_t additional_length, const char *vendor8, const char *product16,
                                      const char *revision4, const char *serial12)
{
    // The additional length counts the bytes after byte 4, so it is the whole length less 5: 43
    // for 48 bytes, 31 for 36.
    std::vector<uint8_t> data = {0x01, 0x80, 0x02, 0x02, additional_length, 0x00, 0x00, 0x00};
    // Fields are appended by strlen with no padding, so callers must pass vendor, product and
    // revision already padded to full width. An empty serial adds nothing and leaves 8 + 8 + 16 +
    // 4 = 36 bytes.
    for (const char *field : {vendor8, product16, revision4, serial12})
        data.insert(data.end(), field, field + strlen(field));
    return data;
}

// Three drives that differ in how much they send: the full 48 bytes, the same identity cut at 36,
// and raw bytes of which 11 are sent although byte 4 (0x1f) announces 36.
const char *identity_scenario = R"({
  "entries": [ { "name": "0ln", "drive": "exabyte" }, { "name": "1ln", "drive": "short" },
               { "name": "2ln", "drive": "raw" } ],
  "drives": {
    "exabyte": { "vendor": "EXABYTE", "product": "EXB-8505", "revision": "0A1B", "serial": "S00000000001" },
    "short": { "vendor": "EXABYTE", "product": "EXB-8505", "revision": "0A1B", "serial": "S00000000001",
               "inquiry_length": 36 },
    "raw": { "inquiry_hex": "01 80 02 02 1f 00 00 00 41 00 42", "inquiry_length": 11 }
  }
})";

// The size of expected matters as much as its contents: the residual count and the start of the
// untouched bytes are both worked out from it.
struct inquiry_case {
    const char *node;
    std::vector<uint8_t> expected;  // the bytes the drive sends
};

// Each drive is asked for 48 bytes, whatever it has. A short answer is still a good status, so
// resid is the only place where the caller learns how much arrived.
TEST(inquiry, sends_its_data_length_and_tells_the_shortfall_in_resid)
{
    ASSERT_EQ(start_sim(identity_scenario), 0);
    const inquiry_case cases[] = {
        {"0ln", standard_inquiry(43, "EXABYTE ", "EXB-8505        ", "0A1B", "S00000000001")},
        {"1ln", standard_inquiry(31, "EXABYTE ", "EXB-8505        ", "0A1B", "")},
        {"2ln", {0x01, 0x80, 0x02, 0x02, 0x1f, 0, 0, 0, 0x41, 0x00, 0x42}},
    };
    for (const inquiry_case &c : cases) {
        SCOPED_TRACE(c.node);
        int fd = open_node(c.node);
        ASSERT_GE(fd, 0);
        uint8_t data[48];
        memset(data, sentinel, sizeof data);
        sg_outcome out = send_sg(fd, {inquiry_cdb(48), SG_DXFER_FROM_DEV, data, 48, nullptr, 0});
        ASSERT_EQ(out.result, 0);
        EXPECT_EQ(out.header.status, 0);
        // The three drives send 48, 36 and 11 bytes, which gives a resid of 0, 12 and 37.
        EXPECT_EQ(out.header.resid, static_cast<int>(48 - c.expected.size()));
        EXPECT_EQ(hex(data, c.expected.size()), hex(c.expected.data(), c.expected.size()));
        // For the drive that fills the buffer this loop runs zero times; for the others it proves
        // that the tail was neither zeroed nor padded.
        for (size_t i = c.expected.size(); i < 48; i++)
            EXPECT_EQ(data[i], sentinel) << "byte " << i << " beyond what the drive sent";
        close(fd);
    }
}

// The shorter of the two lengths wins, but they are reported differently: a small allocation
// length is an ordinary short transfer, while a small transfer length is an overrun.
TEST(inquiry, allocation_length_and_transfer_length_both_limit_the_data)
{
    ASSERT_EQ(start_sim(identity_scenario), 0);
    int fd = open_node("0ln");
    uint8_t data[48];
    memset(data, sentinel, sizeof data);
    sg_outcome by_cdb = send_sg(fd, {inquiry_cdb(5), SG_DXFER_FROM_DEV, data, 48, nullptr, 0});
    // The allocation length lets 5 of 48 bytes through, so 43 are left over. Byte 4 of the data is
    // also 43, but that is the drive's additional length, which stays the full value even when the
    // reply is cut.
    EXPECT_EQ(by_cdb.header.resid, 43);
    EXPECT_EQ(data[4], 43);
    EXPECT_EQ(data[5], sentinel);
    // More data than the caller's buffer holds: what fits, and the overrun reported.
    sg_outcome by_transfer = send_sg(fd, {inquiry_cdb(48), SG_DXFER_FROM_DEV, data, 8, nullptr, 0});
    // All 8 bytes of the transfer were filled, so nothing is left over and resid alone would look
    // like success. The host status 0x07 (DID_ERROR) is what shows the overrun.
    EXPECT_EQ(by_transfer.header.resid, 0);
    EXPECT_EQ(by_transfer.header.host_status, 0x07);
    // This byte still has its fill value from before the first call, because that call wrote only
    // bytes 0 to 4.
    EXPECT_EQ(data[8], sentinel);
    close(fd);
}

// Follows one download through both records: sg_io events, one for each command as it was sent,
// and the buffer event, the drive's assembled result, which appears at close.
TEST(write_buffer, assembles_the_data_by_offset_and_logs_the_buffer)
{
    ASSERT_EQ(start_sim(R"({
      "entries": [ { "name": "0ln", "drive": "d" } ],
      "drives": { "d": { "modes": [5, 7] } }
    })"),
              0);
    int fd = open_node("0ln");
    ASSERT_GE(fd, 0);
    // Offset 4 is sent before offset 0, so an implementation that merely appended the data in
    // order of arrival would fail the buffer check below.
    EXPECT_EQ(write_buffer(fd, 7, 4, {0x14, 0x15, 0x16, 0x17}).header.status, 0);
    EXPECT_EQ(write_buffer(fd, 7, 0, {0x10, 0x11, 0x12, 0x13}).header.status, 0);
    // The drive takes the parameter list length; the rest of the transfer is resid.
    std::vector<uint8_t> tail = {0x1a, 0x1b};
    // The command block announces 1 byte while the transfer carries 2, so only 0x1a is stored and
    // resid is 1. Writing at offset 10 also leaves bytes 8 and 9 without data.
    sg_outcome mismatched =
        send_sg(fd, {write_buffer_request(7, 0, 10, 1), SG_DXFER_TO_DEV, tail.data(), 2, nullptr, 0});
    EXPECT_EQ(mismatched.header.status, 0);
    EXPECT_EQ(mismatched.header.resid, 1);
    // A mode the drive does not take stores nothing.
    uint8_t sense[32] = {};
    // Mode 4 is not in the scenario's list of modes. The refusal is CHECK CONDITION with sense key
    // 5 (ILLEGAL REQUEST) and additional code 0x24, invalid field in the command block.
    sg_outcome refused = write_buffer(fd, 4, 0, {0xff, 0xff}, sense);
    EXPECT_EQ(refused.header.status, 2);
    EXPECT_EQ(refused.header.driver_status, 0x08);
    EXPECT_EQ(hex(sense, 18), "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 00 00 00");
    EXPECT_TRUE(events_of(transcript(), "buffer").empty())
        << "the buffer is logged when the descriptor closes";
    close(fd);

    std::vector<json> sent = events_of(transcript(), "sg_io");
    // The refused command is counted too: the transcript records what was sent, not what was
    // accepted.
    ASSERT_EQ(sent.size(), 4u);
    // After the opcode 3b come mode 07, buffer id 00, a three-byte offset of 4, a three-byte
    // length of 4 and the control byte.
    EXPECT_EQ(sent[0]["cdb"], "3b 07 00 00 00 04 00 00 04 00");
    EXPECT_EQ(sent[0]["dir"], "to_dev");
    EXPECT_EQ(sent[0]["bytes"], "14151617");
    EXPECT_EQ(sent[1]["bytes"], "10111213");
    // Both transferred bytes are logged here, although the drive kept only the first of them.
    EXPECT_EQ(sent[2]["bytes"], "1a1b");
    EXPECT_EQ(sent[3]["status"], 2);
    std::vector<json> buffer = events_of(transcript(), "buffer");
    ASSERT_EQ(buffer.size(), 1u);
    EXPECT_EQ(buffer[0]["drive"], "d");
    // Eleven bytes: offsets 0 to 7 from the two swapped writes, the gap at 8 and 9 as zeros, and
    // the single byte at 10. Neither 0x1b nor the refused 0xff bytes may appear.
    EXPECT_EQ(buffer[0]["bytes"], "1011121314151617"
                                  "0000"
                                  "1a");

    // A later open that sends nothing logs no buffer; one that sends starts afresh.
    fd = open_node("0ln");
    close(fd);
    EXPECT_EQ(events_of(transcript(), "buffer").size(), 1u);
    fd = open_node("0ln");
    write_buffer(fd, 5, 0, {0x99});
    close(fd);
    ASSERT_EQ(events_of(transcript(), "buffer").size(), 2u);
    // Just one byte: had the earlier descriptor's data been kept, the other ten bytes would follow
    // it.
    EXPECT_EQ(events_of(transcript(), "buffer")[1]["bytes"], "99");
}

// Six READ BLOCK LIMITS calls on the faulty drive, one on another drive
// before each, which must not count towards the fault.
struct fault_case {
    const char *fault;
    const char *pattern;  // per call on drive a: '.' good, 'F' failed with EIO
};

// Without n and count a fault hits the first matching call once. With n 2 and count 2 it hits
// calls 2 and 3; a count of 0 has no end, so n 3 fails calls 3 to 6. The fault on inquiry shows
// that other kinds of call do not trigger it.
TEST(faults, count_per_drive_from_the_nth_call_for_count_calls)
{
    const fault_case cases[] = {
        {R"({ "call": "block_limits", "errno": 5 })", "F....."},
        {R"({ "call": "block_limits", "n": 2, "count": 2, "errno": 5 })", ".FF..."},
        {R"({ "call": "block_limits", "n": 3, "count": 0, "errno": 5 })", "..FFFF"},
        {R"({ "call": "inquiry", "n": 1, "count": 0, "errno": 5 })", "......"},
    };
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(start_sim(std::string(R"({
          "entries": [ { "name": "a", "drive": "a" }, { "name": "b", "drive": "b" } ],
          "drives": { "a": { "max_block": 4096, "faults": [ )") +
                            c.fault + R"( ] }, "b": {} }
        })"),
                  0);
        int a = open_node("a"), b = open_node("b");
        std::string pattern;
        for (int i = 0; i < 6; i++) {
            uint8_t limits[6] = {};
            // If calls were counted across drives, this one would use up a place in the count and
            // shift the pattern on drive a.
            sg_outcome other = send_sg(b, {{0x05, 0, 0, 0, 0, 0}, SG_DXFER_FROM_DEV, limits, 6, nullptr, 0});
            EXPECT_EQ(other.result, 0);
            sg_outcome out = send_sg(a, {{0x05, 0, 0, 0, 0, 0}, SG_DXFER_FROM_DEV, limits, 6, nullptr, 0});
            if (out.result == 0) {
                // READ BLOCK LIMITS puts the maximum in bytes 1 to 3 and the minimum in bytes 4
                // and 5: 4096 is 00 10 00, and the minimum is 1.
                EXPECT_EQ(hex(limits, 6), "00 00 10 00 00 01");
                pattern += '.';
            } else {
                EXPECT_EQ(out.error, EIO);
                pattern += 'F';
            }
        }
        EXPECT_EQ(pattern, c.pattern);
        close(a);
        close(b);
    }
}

// The caller's limit may be smaller than, equal to or larger than the sense the drive has, and the
// copy must stop at whichever ends first.
TEST(faults, sense_is_copied_within_mx_sb_len)
{
    // Descriptor format: key 5, ASC 0x24, an information descriptor; 20 bytes.
    const char *sense_hex = "72 05 24 00 00 00 00 0c 00 0a 80 00 00 00 00 00 00 00 12 34";
    ASSERT_EQ(start_sim(std::string(R"({
      "entries": [ { "name": "0ln", "drive": "d" } ],
      "drives": { "d": { "faults": [ { "call": "inquiry", "count": 0, "status": 2, "sense": ")") +
                        sense_hex +
                        R"(" } ] } }
    })"),
              0);
    std::vector<uint8_t> expected = unhex(sense_hex);
    int fd = open_node("0ln");
    // The four limits mean no room, a cut copy, an exact fit and room to spare. The fault's count
    // of 0 keeps it active for all four calls.
    for (unsigned mx : {0u, 8u, 20u, 32u}) {
        SCOPED_TRACE(mx);
        uint8_t sense[64], data[48];
        memset(sense, sentinel, sizeof sense);
        memset(data, sentinel, sizeof data);
        sg_outcome out = send_sg(
            fd, {inquiry_cdb(48), SG_DXFER_FROM_DEV, data, 48, sense, static_cast<unsigned char>(mx)});
        ASSERT_EQ(out.result, 0);
        EXPECT_EQ(out.header.status, 2);
        // The masked status is the status shifted right by one bit, so CHECK CONDITION, 2, becomes
        // 1.
        EXPECT_EQ(out.header.masked_status, 1);
        // Expected even when the limit is 0 and no sense byte is copied, so this flag alone does
        // not mean that the sense buffer holds anything.
        EXPECT_EQ(out.header.driver_status, 0x08);
        EXPECT_EQ(out.header.host_status, 0);
        EXPECT_EQ(out.header.resid, 48);
        EXPECT_EQ(data[0], sentinel) << "a failed command sends no data";
        // With 20 bytes of sense, the limits 0, 8, 20 and 32 give 0, 8, 20 and 20 bytes written.
        // The buffer has 64 bytes, so the check one past the end stays in bounds.
        unsigned written = mx < 20 ? mx : 20;
        EXPECT_EQ(out.header.sb_len_wr, written);
        EXPECT_EQ(hex(sense, written), hex(expected.data(), written));
        EXPECT_EQ(sense[written], sentinel) << "nothing beyond mx_sb_len or the sense length";
    }
    close(fd);
}

// Each fault takes one call: the first fails in the host adapter, the second in the driver, and
// the third gets through. A transport failure shows in the header only, in the field for its
// layer, with the other field at 0.
TEST(faults, transport_failures_set_host_or_driver_status)
{
    ASSERT_EQ(start_sim(R"({
      "entries": [ { "name": "0ln", "drive": "d" } ],
      "drives": { "d": { "faults": [ { "call": "request_sense", "transport": "host" },
                                     { "call": "request_sense", "n": 2, "transport": "driver" } ],
                         "pending_sense": "70 00 06 00 00 00 00 0a 00 00 00 00 29 00 00 00 00 00" } }
    })"),
              0);
    int fd = open_node("0ln");
    uint8_t reply[255];
    sg_outcome host = request_sense(fd, reply);
    EXPECT_EQ(host.header.host_status, 0x07);
    EXPECT_EQ(host.header.driver_status, 0);
    sg_outcome driver = request_sense(fd, reply);
    EXPECT_EQ(driver.header.host_status, 0);
    EXPECT_EQ(driver.header.driver_status, 0x06);
    // Failed calls changed nothing: the pending sense is still there.
    memset(reply, 0, sizeof reply);
    sg_outcome good = request_sense(fd, reply);
    // The third call delivers the 18 bytes of pending sense out of 255 asked for. Had either
    // failed call consumed it, the unit attention (key 6, code 0x29) would be gone.
    EXPECT_EQ(good.header.resid, 255 - 18);
    EXPECT_EQ(hex(reply, 18), "70 00 06 00 00 00 00 0a 00 00 00 00 29 00 00 00 00 00");
    close(fd);
}

// A command that timed out (DID_TIME_OUT), bare, and as a newer kernel
// reports it after its own error handling reset the drive: with the NOT
// READY sense it fetched then, CHECK CONDITION and DRIVER_SENSE.
TEST(faults, a_timeout_may_come_with_the_sense_the_kernel_fetched)
{
    ASSERT_EQ(start_sim(R"({
      "entries": [ { "name": "0ln", "drive": "d" } ],
      "drives": { "d": { "faults": [ { "call": "request_sense", "transport": "timeout" },
                                     { "call": "request_sense", "n": 2, "transport": "timeout",
                                       "sense": "70 00 02 00 00 00 00 0a 00 00 00 00 04 02 00 00 00 00" } ] } }
    })"),
              0);
    int fd = open_node("0ln");
    uint8_t reply[255];
    sg_outcome bare = request_sense(fd, reply);
    // Host status 0x03 with a good SCSI status: a caller that looked only at the status byte would
    // take the timeout for success.
    EXPECT_EQ(bare.header.host_status, 0x03);
    EXPECT_EQ(bare.header.status, 0);
    EXPECT_EQ(bare.header.driver_status, 0);
    EXPECT_EQ(bare.header.sb_len_wr, 0);
    uint8_t sense[32] = {};
    // Sent directly because the request_sense helper passes no sense buffer, and the attached
    // sense comes back through that buffer, not in the reply data.
    sg_outcome attached =
        send_sg(fd, {{0x03, 0, 0, 0, 255, 0}, SG_DXFER_FROM_DEV, reply, 255, sense, sizeof sense});
    // The host status still says timeout although a check condition and sense are present, so a
    // reader of the header has to look at it before trusting the sense to be the command's own
    // answer.
    EXPECT_EQ(attached.header.host_status, 0x03);
    EXPECT_EQ(attached.header.status, 0x02);
    EXPECT_EQ(attached.header.driver_status, 0x08);
    EXPECT_EQ(attached.header.sb_len_wr, 18);
    EXPECT_EQ(hex(sense, 18), "70 00 02 00 00 00 00 0a 00 00 00 00 04 02 00 00 00 00");
    close(fd);
}

// One value given to the reset ioctl and its effects: error is 0 or the errno, kind and
// no_escalate are what the transcript must log, and sense is the first REQUEST SENSE answer
// afterwards.
struct reset_case {
    int value;
    int error;
    const char *kind;
    bool no_escalate;
    const char *sense;  // what REQUEST SENSE returns after it
};

// Fixed-format sense of 18 bytes: the low four bits of byte 2 are the key, byte 12 is the
// additional code and byte 13 its qualifier. Key 0 means nothing to report.
constexpr const char *no_sense = "70 00 00 00 00 00 00 0a 00 00 00 00 00 00 00 00 00 00";
constexpr const char *power_on_or_reset = "70 00 06 00 00 00 00 0a 00 00 00 00 29 00 00 00 00 00";
// The qualifier 02 is the only difference from power_on_or_reset; it names a SCSI bus reset as the
// cause.
constexpr const char *bus_reset = "70 00 06 00 00 00 00 0a 00 00 00 00 29 02 00 00 00 00";

TEST(drive_reset, decodes_the_value_and_leaves_one_unit_attention)
{
    // The low bits choose the kind and 0x100 forbids escalation, so 0x104 is a target reset
    // without escalation. A target reset leaves the same sense as a bus reset. The values 5 and
    // 0x200 are refused, and must leave no unit attention.
    const reset_case cases[] = {
        {0, 0, "nothing", false, no_sense},
        {1, 0, "device", false, power_on_or_reset},
        {2, 0, "bus", false, bus_reset},
        {3, 0, "host", false, power_on_or_reset},
        {4, 0, "target", false, bus_reset},
        {0x104, 0, "target", true, bus_reset},
        {0x102, 0, "bus", true, bus_reset},
        {5, EINVAL, "invalid", false, no_sense},
        {0x200, EINVAL, "invalid", false, no_sense},
    };
    for (const reset_case &c : cases) {
        SCOPED_TRACE(c.value);
        // No tape: the tape driver keeps answering on its node after the reset.
        ASSERT_EQ(start_sim(R"({ "entries": [ { "name": "0ln", "drive": "d" } ],
                                 "drives": { "d": { "tape_loaded": false } } })"),
                  0);
        int fd = open_node("0ln");
        uint8_t reply[255];
        request_sense(fd, reply);
        EXPECT_EQ(reply[2] & 0x0F, 0) << "nothing pending before the reset";
        EXPECT_EQ(reset(fd, c.value), c.error);
        std::vector<json> logged = events_of(transcript(), "reset");
        // The simulator is started again for every case, and exactly one event is expected, so
        // earlier cases must not show up in this transcript.
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0]["value"], c.value);
        EXPECT_EQ(logged[0]["kind"], c.kind);
        EXPECT_EQ(logged[0]["no_escalate"], c.no_escalate);
        // The errno field is present only on failure; a successful reset is not logged with an
        // errno of 0.
        EXPECT_EQ(logged[0].contains("errno"), c.error != 0);

        memset(reply, 0, sizeof reply);
        request_sense(fd, reply);
        EXPECT_EQ(hex(reply, 18), c.sense);
        memset(reply, 0, sizeof reply);
        request_sense(fd, reply);
        EXPECT_EQ(hex(reply, 18), no_sense) << "REQUEST SENSE clears the unit attention";
        close(fd);
    }
}

// The new revision needs two things: data accepted since the open, and no WRITE BUFFER refused in
// that time. A reset that lacks either brings the drive back on its old revision.
TEST(drive_reset, comes_up_on_the_new_revision_only_after_a_whole_download)
{
    struct revision_case {
        const char *name;
        bool send, fail_one;
        const char *expected;
    };
    const revision_case cases[] = {
        {"download then reset", true, false, "0B00"},
        {"a failed WRITE BUFFER since the open", true, true, "0A1B"},
        {"reset alone", false, false, "0A1B"},
    };
    for (const revision_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(start_sim(R"({
          "entries": [ { "name": "0ln", "drive": "d" }, { "name": "1ln", "drive": "d" } ],
          "drives": { "d": { "revision": "0A1B", "new_revision": "0B00", "modes": [5],
                             "missing_after_reset": 6, "tape_loaded": false } }
        })"),
                  0);
        int fd = open_node("0ln");
        EXPECT_EQ(revision(fd), "0A1B");
        if (c.send) {
            EXPECT_EQ(write_buffer(fd, 5, 0, {1, 2, 3}).header.status, 0);
        }
        if (c.fail_one) {
            // Mode 4 is outside the scenario's modes, so the drive refuses it. One refusal is
            // enough to void the download, although the mode 5 data before it was accepted.
            EXPECT_EQ(write_buffer(fd, 4, 3, {4}).header.status, 2);
        }
        // Must come before the reset, after which neither node opens. It also shows that opening
        // and closing the drive's other node does not disturb the download in progress on fd.
        int other = open_node("1ln");
        EXPECT_GE(other, 0) << "the drive is still there before its reset";
        close(other);
        EXPECT_EQ(reset(fd, 0x104), 0);
        // Read through the descriptor that was open during the reset, which goes on answering
        // although new opens fail; there is no other way to see the revision at this point.
        EXPECT_EQ(revision(fd), c.expected);
        close(fd);
        errno = 0;
        EXPECT_EQ(open_node("0ln"), -1);
        EXPECT_EQ(errno, 6) << "missing after its reset, through every node";
        EXPECT_EQ(open_node("1ln"), -1);
    }
}

// The generic driver answers ENODEV on a descriptor still open on a device
// that has gone; a node opened now would be another device's.
TEST(drive_reset, a_generic_node_open_on_a_drive_that_has_gone_answers_enodev)
{
    ASSERT_EQ(start_sim(R"({
      "entries": [ { "name": "0ln", "drive": "d" } ],
      "drives": { "d": { "missing_after_reset": 6, "tape_loaded": false } }
    })"),
              0);
    // Both descriptors are opened before the reset, because what differs afterwards is how each
    // driver treats a descriptor it already has.
    int tape = open_node("0ln");
    int generic = open("/dev/sg0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(generic, 0);
    uint8_t reply[255] = {};
    EXPECT_EQ(request_sense(generic, reply).result, 0) << "answers before the reset";
    // The reset that makes the drive go away itself succeeds; only requests after it get ENODEV.
    EXPECT_EQ(reset(generic, 0x104), 0);
    EXPECT_EQ(request_sense(generic, reply).error, ENODEV);
    EXPECT_EQ(reset(generic, 0x104), ENODEV);
    EXPECT_EQ(reset(generic, 0x102), ENODEV);
    EXPECT_EQ(request_sense(tape, reply).result, 0) << "the tape node's descriptor answers as before";
    close(generic);
    close(tape);

    // The transcript shows the requests reaching the node, and failing.
    std::vector<json> sent = events_of(transcript(), "sg_io");
    // One request on the generic node before the reset, the failed one after it, and the one on
    // the tape node, in that order.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].value("node", ""), "sg0");
    EXPECT_EQ(sent[1].value("cdb", ""), "03 00 00 00 ff 00");
    EXPECT_EQ(sent[1].value("errno", 0), ENODEV);
    EXPECT_FALSE(sent[2].contains("errno"));
    std::vector<json> resets = events_of(transcript(), "reset");
    ASSERT_EQ(resets.size(), 3u);
    EXPECT_FALSE(resets[0].contains("errno"));
    EXPECT_EQ(resets[1].value("errno", 0), ENODEV);
    // The kind is decoded and logged even when the reset is turned away with ENODEV.
    EXPECT_EQ(resets[2].value("kind", ""), "bus");
    EXPECT_EQ(resets[2].value("errno", 0), ENODEV);
}

// A host adapter without a handler for a kind: the kernel's error handler
// fails it (EIO without escalation) and nothing is reset; the kinds it has
// answer as before. A bus reset resets every drive on the bus.
TEST(drive_reset, each_kind_the_adapter_lacks_fails_with_eio_and_a_bus_reset_reaches_every_drive)
{
    ASSERT_EQ(start_sim(R"({
      "entries": [ { "name": "0ln", "drive": "d" }, { "name": "1ln", "drive": "other" } ],
      "drives": { "d": { "tape_loaded": false, "device_reset": false, "target_reset": false },
                  "other": { "tape_loaded": false } }
    })"),
              0);
    int fd = open_node("0ln"), other = open_node("1ln");
    uint8_t reply[255] = {};
    // The 0x100 bit matters here: without it the kernel would go on from a failed device reset to
    // wider kinds, and the lacking handler would not show as an error.
    EXPECT_EQ(reset(fd, 0x101), EIO);
    EXPECT_EQ(reset(fd, 0x104), EIO);
    request_sense(fd, reply);
    EXPECT_EQ(reply[2] & 0x0F, 0) << "nothing reset";
    EXPECT_EQ(reset(fd, 0x102), 0);
    // Reading both drives proves the reach of the bus reset, and also clears both unit attentions,
    // which the check after the next reset depends on.
    for (int node : {fd, other}) {
        memset(reply, 0, sizeof reply);
        request_sense(node, reply);
        EXPECT_EQ(hex(reply, 18), bus_reset) << "node " << node;
    }
    EXPECT_EQ(reset(other, 0x101), 0) << "the other drive's adapter has the handler";
    memset(reply, 0, sizeof reply);
    request_sense(fd, reply);
    // The loop above already took this drive's unit attention, so any key seen now could only have
    // come from the other drive's device reset.
    EXPECT_EQ(reply[2] & 0x0F, 0) << "a device reset of the other drive leaves this one alone";
    std::vector<std::string> kinds;
    for (const json &e : events_of(transcript(), "reset")) {
        std::string kind = e.value("kind", "");
        if (e.contains("errno")) {
            kind += ' ';
            kind += std::to_string(e.value("errno", 0));
        }
        kinds.push_back(kind);
    }
    // A failed reset is listed with its errno, 5 being EIO, and a successful one by its kind
    // alone.
    EXPECT_EQ(kinds, (std::vector<std::string>{"device 5", "target 5", "bus", "device"}));
    close(fd);
    close(other);
}

// The host adapter's limits as the generic driver reports them (BLKSECTGET
// in bytes, SG_GET_SG_TABLESIZE in entries), and SG_IO past them refused
// with EINVAL before the drive sees it. The tape driver answers neither;
// without the fields neither node does.
TEST(sg_io, the_host_adapters_limits_are_reported_and_kept)
{
    ASSERT_EQ(start_sim(R"({
      "entries": [ { "name": "0ln", "drive": "d" }, { "name": "1ln", "drive": "plain" } ],
      "drives": { "d": { "blksectget": 1310720, "sg_tablesize": 2, "mode5_offsets": true },
                  "plain": {} }
    })"),
              0);
    const long page = sysconf(_SC_PAGESIZE);
    // The generic nodes follow the order of the drives: sg0 belongs to d, which has the limits,
    // and sg1 to plain, which has none.
    int sg = open("/dev/sg0", O_RDWR | O_NONBLOCK), tape = open_node("0ln"), plain = open("/dev/sg1", O_RDWR);
    int value = -1;
    EXPECT_EQ(ioctl(sg, BLKSECTGET, &value), 0);
    EXPECT_EQ(value, 1310720);
    EXPECT_EQ(ioctl(sg, SG_GET_SG_TABLESIZE, &value), 0);
    EXPECT_EQ(value, 2);
    // Two different reasons for the same answer: tape belongs to a drive that has limits, but its
    // driver does not report them; plain is a generic node whose drive has none set.
    for (int fd : {tape, plain})
        for (unsigned long request :
             {static_cast<unsigned long>(BLKSECTGET), static_cast<unsigned long>(SG_GET_SG_TABLESIZE)}) {
            errno = 0;
            EXPECT_EQ(ioctl(fd, request, &value), -1);
            EXPECT_EQ(errno, EINVAL);
        }
    EXPECT_TRUE(events_of(transcript(), "ioctl").empty()) << "questions, not written down";

    // One byte more than two pages needs a third table entry where there are 2. With 4096-byte
    // pages that is 8193 bytes, far below the 1310720-byte limit, so it is the table size that
    // refuses it.
    std::vector<uint8_t> data(static_cast<size_t>(2 * page + 1), 0x5A);
    // The tape node does not report the limits but keeps to them all the same.
    for (int fd : {sg, tape}) {
        sg_outcome over = write_buffer(fd, 5, 0, data);
        EXPECT_EQ(over.result, -1);
        EXPECT_EQ(over.error, EINVAL);
    }
    // Exactly two pages now, the largest transfer that two entries can carry.
    data.pop_back();
    sg_outcome fits = write_buffer(sg, 5, 0, data);
    EXPECT_EQ(fits.result, 0);
    EXPECT_EQ(fits.header.status, 0);
    std::vector<json> sent = events_of(transcript(), "sg_io");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].value("errno", 0), EINVAL);
    EXPECT_FALSE(sent[0].contains("call")) << "not counted: the drive never saw it";
    close(sg);
    close(tape);
    close(plain);
}

// The fault covers one reset only, so the same drive can show both outcomes: the failed reset
// leaves no sense and no absence, and the next one makes the drive go away.
TEST(drive_reset, a_failed_reset_resets_nothing)
{
    ASSERT_EQ(start_sim(R"({
      "entries": [ { "name": "0ln", "drive": "d" } ],
      "drives": { "d": { "missing_after_reset": 6, "faults": [ { "call": "reset", "errno": 5 } ] } }
    })"),
              0);
    int fd = open_node("0ln");
    EXPECT_EQ(reset(fd, 4), EIO);
    uint8_t reply[255] = {};
    request_sense(fd, reply);
    EXPECT_EQ(reply[2], 0) << "no unit attention";
    close(fd);
    // Opening again is the real check, since a descriptor opened before a reset may go on
    // answering after the drive has gone.
    fd = open_node("0ln");
    EXPECT_GE(fd, 0) << "not missing: the reset failed";
    EXPECT_EQ(reset(fd, 2), 0);
    close(fd);
    EXPECT_EQ(open_node("0ln"), -1);
}

// spoil changes one thing in a header that is otherwise valid. The lambdas in the table capture
// nothing, which is what lets them convert to a plain function pointer.
struct header_case {
    const char *name;
    void (*spoil)(sg_io_hdr_t *);
    int error;
};

TEST(sg_io, checks_the_header_as_the_kernel_does)
{
    // Bad field values give EINVAL and null pointers give EFAULT. A direction of none is wrong
    // only because the length stays at 48, and 17 is one more than the 16 command bytes accepted.
    const header_case cases[] = {
        {"interface id", [](sg_io_hdr_t *h) { h->interface_id = 'Q'; }, EINVAL},
        {"data without a direction", [](sg_io_hdr_t *h) { h->dxfer_direction = SG_DXFER_NONE; }, EINVAL},
        {"no command block", [](sg_io_hdr_t *h) { h->cmd_len = 0; }, EINVAL},
        {"command block too long", [](sg_io_hdr_t *h) { h->cmd_len = 17; }, EINVAL},
        {"null command block", [](sg_io_hdr_t *h) { h->cmdp = nullptr; }, EFAULT},
        {"null data", [](sg_io_hdr_t *h) { h->dxferp = nullptr; }, EFAULT},
    };
    ASSERT_EQ(start_sim(identity_scenario), 0);
    int fd = open_node("0ln");
    for (const header_case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t cdb[6] = {0x12, 0, 0, 0, 48, 0}, data[48];
        // Built anew for each case so that no damage carries over, and passed to ioctl directly,
        // since the test needs to change the header just before the call.
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        h.cmdp = cdb;
        h.cmd_len = 6;
        h.dxfer_direction = SG_DXFER_FROM_DEV;
        h.dxferp = data;
        h.dxfer_len = 48;
        c.spoil(&h);
        errno = 0;
        EXPECT_EQ(ioctl(fd, SG_IO, &h), -1);
        EXPECT_EQ(errno, c.error);
    }
    errno = 0;
    EXPECT_EQ(ioctl(fd, SG_IO, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    close(fd);
}

TEST(sg_io, an_unknown_operation_code_gets_illegal_request)
{
    ASSERT_EQ(start_sim(identity_scenario), 0);
    int fd = open_node("0ln");
    uint8_t sense[32] = {};
    // The ioctl itself succeeds; the refusal is a SCSI matter and shows in the status and the
    // sense, key 5 in byte 2 and additional code 0x20 in byte 12.
    sg_outcome out = send_sg(fd, {{0xC1, 0, 0, 0, 0, 0}, SG_DXFER_NONE, nullptr, 0, sense, 32});
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.header.status, 2);
    EXPECT_EQ(out.header.sb_len_wr, 18);
    EXPECT_EQ(sense[2], 0x05);
    EXPECT_EQ(sense[12], 0x20) << "invalid command operation code";
    close(fd);
}

// Two ways to get ENOTTY: a request the drive's node does not know, and any request on a node that
// has no drive behind it, here 1ln.
TEST(ioctl, tape_status_and_unanswered_requests)
{
    ASSERT_EQ(start_sim(R"({ "entries": [ { "name": "0ln", "drive": "d" }, { "name": "1ln" } ],
                             "drives": { "d": {} } })"),
              0);
    int fd = open_node("0ln");
    mtget status{};
    EXPECT_EQ(ioctl(fd, MTIOCGET, &status), 0);
    EXPECT_EQ(status.mt_type, MT_ISSCSI2);
    constexpr unsigned long no_such_request = _IO('x', 1);
    errno = 0;
    EXPECT_EQ(ioctl(fd, no_such_request, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(fd);

    int bare = open_node("1ln");
    ASSERT_GE(bare, 0);
    uint8_t data[48];
    sg_outcome out = send_sg(bare, {inquiry_cdb(48), SG_DXFER_FROM_DEV, data, 48, nullptr, 0});
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.error, ENOTTY) << "a node without a drive answers no ioctl";
    close(bare);

    std::vector<json> unanswered = events_of(transcript(), "ioctl");
    // The SG_IO on the node without a drive is logged as an unanswered ioctl, with its node and
    // request number. MTIOCGET was answered and has an event type of its own.
    ASSERT_EQ(unanswered.size(), 2u);
    EXPECT_EQ(unanswered[0]["request"], no_such_request);
    EXPECT_EQ(unanswered[1]["node"], "1ln");
    EXPECT_EQ(unanswered[1]["request"], static_cast<unsigned long>(SG_IO));
    EXPECT_EQ(events_of(transcript(), "mtiocget").size(), 1u);
}

// SCSI_IOCTL_GET_IDLUN and SCSI_IOCTL_GET_BUS_NUMBER on either node of a
// drive: its address (drive d is target d of host 0); ENODEV once it has
// gone; EIO on the tape node while the tape driver has lost its position.
TEST(drive, a_descriptor_tells_the_address_of_its_device)
{
    // gone is brought about during the test by a reset, while position_lost is set up in the
    // scenario, before anything is opened.
    struct address_case {
        const char *name;
        const char *node;
        bool gone;
        bool position_lost;
        int error;  // 0: answers
    };
    // Only the tape node depends on the position: with it lost, the generic node still gives the
    // address. A drive that has gone fails on both.
    const address_case cases[] = {
        {"tape node", "/dev/rmt/1ln", false, false, 0},
        {"generic node", "/dev/sg1", false, false, 0},
        {"tape node, drive gone", "/dev/rmt/1ln", true, false, ENODEV},
        {"generic node, drive gone", "/dev/sg1", true, false, ENODEV},
        {"tape node, position lost", "/dev/rmt/1ln", false, true, EIO},
        {"generic node, position lost", "/dev/sg1", false, true, 0},
    };
    for (const address_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first two cases share the second scenario but never reset the drive, so it stays
        // present for them.
        const std::string b = c.position_lost ? R"({ "power_on": true })"
                                              : R"({ "tape_loaded": false, "missing_after_reset": 6 })";
        ASSERT_EQ(
            start_sim(R"({ "entries": [ { "name": "0ln", "drive": "a" }, { "name": "1ln", "drive": "b" } ],
                                 "drives": { "a": {}, "b": )" +
                      b + " } }"),
            0);
        // Opened before the reset, because an open afterwards would fail and there would be no
        // descriptor left to ask.
        const int fd = open(c.node, O_RDONLY | O_NDELAY);
        ASSERT_GE(fd, 0);
        if (c.gone) {
            const int tape = open("/dev/rmt/1ln", O_RDONLY | O_NDELAY);
            EXPECT_EQ(reset(tape, SG_SCSI_RESET_DEVICE), 0);
            close(tape);
        }
        // Filled with -1 so that an answer that was never written cannot pass for an address of 0.
        int idlun[2] = {-1, -1};
        int host = -1;
        errno = 0;
        const int asked = ioctl(fd, SCSI_IOCTL_GET_IDLUN, idlun);
        EXPECT_EQ(asked == 0 ? 0 : errno, c.error);
        errno = 0;
        const int bus = ioctl(fd, SCSI_IOCTL_GET_BUS_NUMBER, &host);
        EXPECT_EQ(bus == 0 ? 0 : errno, c.error);
        if (c.error == 0) {
            // The first word packs target, lun, channel and host into one byte each, the target
            // lowest. Drive b is the second drive, so target 1 with the rest zero gives 1.
            EXPECT_EQ(idlun[0], 1) << "target 1, lun 0, channel 0, host 0";
            EXPECT_EQ(host, 0);
        }
        close(fd);
    }
}

}  // namespace
