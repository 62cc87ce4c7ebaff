// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The records the pass-through hands to the host layer, and the reports it
// prints from what the host hands back, through a scripted host.
#include "fake_host.h"
#include "support.h"

#include "mcload.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Turns text such as "12 00 30" into the bytes 0x12, 0x00, 0x30. strtoul skips the blanks in front
// of each number, and each value is cut to its low eight bits. Empty text gives an empty vector,
// which is how answer() says that there are no sense bytes.
std::vector<uint8_t> hex(const char *text)
{
    std::vector<uint8_t> bytes;
    char *end = nullptr;
    for (const char *p = text; *p != '\0'; p = end) {
        const unsigned long value = strtoul(p, &end, 16);
        // Where no digits are left, strtoul sets end back to p. Without this break the loop would
        // stay on the same spot for ever, for instance on a trailing blank.
        if (end == p)
            break;
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// The host refuses the request with this error number.
host_reply refusal(int error)
{
    // Only the result and the error number are set; the other fields keep the defaults of
    // host_reply.
    host_reply r;
    r.result = -1;
    r.error = error;
    return r;
}

// The request reaches the device, which answers with this status and sense
// data; written: what the host says it wrote (-1: all of it).
host_reply answer(int16_t status, const char *sense = "", int written = -1)
{
    // The result keeps its default, because a bad device status is not a failure of the host call:
    // uscsi_cmd returns 1 for status 2, while a refused call carries -1.
    host_reply r;
    r.status = status;
    r.sense = hex(sense);
    r.written = written;
    return r;
}

// Pads a command to the 12 bytes that the fake host records for each one. "12 00 00 00 30 00"
// becomes those six bytes and six zeros, so a stray byte behind a short command fails the
// comparison too.
std::vector<uint8_t> cdb_area(const char *text)
{
    std::vector<uint8_t> area = hex(text);
    area.resize(12, 0);
    return area;
}

// Both resets run before each test, so that replies left in the queue and calls recorded by one
// test don't reach the next. The command_names tests do without this fixture because they send
// nothing to the host.
struct host_requests : testing::Test {
    void SetUp() override
    {
        reset_support();
        reset_host();
    }
};

// Kept at namespace scope because run_writebuf takes only a descriptor, and because the test
// compares the address of this buffer with the one in the record.
uint8_t firmware_chunk[1024];

// The five operations as one signature.
int run_inquiry(int fd)
{
    // The returned buffer belongs to the caller, so it is freed here; only the record seen by the
    // host matters.
    free(scsi_inquiry(fd));
    return 0;
}
int run_request_sense(int fd)
{
    uscsi_request_sense(fd);
    return 0;
}
int run_block_limits(int fd) { return uscsi_read_block_limits(fd); }
// The length and offset can be followed into the expected command: 0x400 appears as 00 04 00 and
// 0x012345 as 01 23 45, high byte first. Three different offset bytes make a swapped order
// visible.
int run_writebuf(int fd) { return scsi_writebuf(fd, firmware_chunk, 0x400, 0x012345, 1, 5); }
int run_reset(int fd) { return scsi_reset(fd); }
int run_inquiry_serial(int fd)
{
    int length = 0;
    free(scsi_inquiry_serial(fd, &length));
    return 0;
}

// Chooses how the data buffer is checked: a null pointer, contents that are all zero, or the very
// address the caller passed in.
enum data_kind { no_data, zeroed_data, firmware_data };

// One row per operation: how to start it, and the record that must arrive at the host. Flags and
// timeouts are written as plain numbers, so that a changed constant in the code under test shows
// up here.
struct expected_request {
    const char *operation;
    int (*run)(int fd);
    int flags;
    int timeout;
    int cdblen;
    const char *cdb;  // null: no command block
    uint32_t buflen;
    data_kind data;
    int rqlen;        // 0 with a null sense buffer
    const char *out;  // what the operation prints when the host answers good status
};

// Buffer length and command must agree in each row: 0x30 is 48, 0xff is 255, and 00 04 00 is 1024.
// Request sense has no sense buffer of its own, since sense data is what it reads as its data.
// Reset carries neither command nor data.
const expected_request operation_requests[] = {
    {"inquiry", run_inquiry, 0x1000D, 120, 6, "12 00 00 00 30 00", 48, zeroed_data, 255, ""},
    {"unit serial number", run_inquiry_serial, 0x1000D, 120, 6, "12 01 80 00 ff 00", 255, zeroed_data, 255,
     ""},
    {"request sense", run_request_sense, 0x0E, 0, 6, "03 00 00 00 ff 00", 255, zeroed_data, 0, ""},
    {"read block limits", run_block_limits, 0x1000D, 300, 6, "05 00 00 00 00 00", 6, zeroed_data, 255, ""},
    {"write buffer", run_writebuf, 0x10005, 600, 10, "3b 05 00 01 23 45 00 04 00 80", 1024, firmware_data,
     255, ""},
    {"reset", run_reset, 0x50005, 300, 0, nullptr, 0, no_data, 255,
     "Device reset done: logical unit reset \n"},
};

TEST_F(host_requests, every_operation_hands_the_host_exactly_its_record)
{
    for (size_t i = 0; i < sizeof firmware_chunk; i++)
        firmware_chunk[i] = static_cast<uint8_t>(i * 7 + 3);
    for (const expected_request &e : operation_requests) {
        SCOPED_TRACE(e.operation);
        // Clears the calls of the previous row, so that the count below covers one operation. With
        // no reply scripted, the host answers good status.
        reset_host();
        start_capture();
        e.run(3);
        const captured c = stop_capture();
        EXPECT_EQ(c.out, e.out);
        EXPECT_EQ(c.err, "");

        // An ASSERT rather than an EXPECT, because host_calls[0] must not be read when nothing was
        // sent.
        ASSERT_EQ(host_calls.size(), 1u);
        const host_call &call = host_calls[0];
        EXPECT_EQ(call.record.uscsi_flags, e.flags);
        EXPECT_EQ(call.record.uscsi_timeout, e.timeout);
        EXPECT_EQ(call.record.uscsi_cdblen, e.cdblen);
        if (e.cdb != nullptr)
            EXPECT_EQ(call.cdb, cdb_area(e.cdb));
        else
            EXPECT_EQ(call.record.uscsi_cdb, nullptr);
        EXPECT_EQ(call.record.uscsi_buflen, e.buflen);
        switch (e.data) {
        case no_data:
            EXPECT_EQ(call.record.uscsi_bufaddr, nullptr);
            break;
        // Compares the bytes recorded during the call. The buffer itself may already be freed by
        // now, as run_inquiry does, so its address must not be followed.
        case zeroed_data:
            EXPECT_EQ(call.data, std::vector<uint8_t>(e.buflen, 0));
            break;
        // The same address means that the caller's data goes to the host without an intermediate
        // copy.
        case firmware_data:
            EXPECT_EQ(call.record.uscsi_bufaddr, firmware_chunk);
            break;
        }
        EXPECT_EQ(call.record.uscsi_rqlen, e.rqlen);
        // The sense buffer is internal to the code under test, so only its presence can be
        // checked, and it must match a non-zero length.
        EXPECT_EQ(call.record.uscsi_rqbuf != nullptr, e.rqlen != 0);
        EXPECT_EQ(call.record.uscsi_status, 0);
        EXPECT_EQ(call.record.uscsi_resid, 0u);
        EXPECT_EQ(call.record.uscsi_reserved, nullptr);
    }
}

// The least disruptive reset first: the logical unit, then its target, then
// the bus, each only when the one before failed in the host; the operator is
// told which one reset the drive, and before a bus reset what that means.
TEST_F(host_requests, a_reset_the_host_cannot_do_is_followed_by_the_next_wider_one)
{
    // The three values share 0x10005 and differ in one bit each: 0x40000 for the logical unit,
    // 0x4000 for the target, 0x8000 for the bus.
    const int lun = 0x50005, target = 0x14005, bus = 0x18005;
    const std::string warning =
        "Logical unit and target reset failed: resetting the bus, every device on it \n";
    const std::string device_done = "Device reset done: logical unit reset \n";
    const std::string target_done = "Device reset done: target reset \n";
    const std::string bus_done = "Device reset done: bus reset \n";
    const std::string no_sense = "No sense during device reset\n";
    // Replies are used up in order, one per attempt, and flags_sent lists the attempts expected in
    // the same order.
    struct reset_case {
        const char *what;
        std::vector<host_reply> replies;
        std::vector<int> flags_sent;
        int result;
        std::string out;
    };
    // A result of 0 means a reset was done, 1 that it went through but reported a status, and -1
    // that all three were refused. A reported status ends the sequence; only a failed host call
    // leads to the next reset. EIO adds a "No sense" line, other errors print nothing. The warning
    // must come before the bus attempt, so with three EIOs the output is two "No sense" lines, the
    // warning, and a third.
    const reset_case cases[] = {
        {"logical unit reset done", {}, {lun}, 0, device_done},
        {"logical unit reset reports a status", {answer(2)}, {lun}, 1, no_sense + device_done},
        // Linux says that a reset did not happen with EIO.
        {"logical unit reset fails with EIO, target reset done",
         {refusal(EIO)},
         {lun, target},
         0,
         no_sense + target_done},
        {"logical unit reset refused, target reset done", {refusal(EBUSY)}, {lun, target}, 0, target_done},
        {"both fail with EIO, bus reset done",
         {refusal(EIO), refusal(EIO)},
         {lun, target, bus},
         0,
         no_sense + no_sense + warning + bus_done},
        {"both refused, bus reset reports a status",
         {refusal(ENOTTY), refusal(EBUSY), answer(2)},
         {lun, target, bus},
         1,
         warning + no_sense + bus_done},
        {"all three refused",
         {refusal(EBUSY), refusal(ENOTTY), refusal(EINVAL)},
         {lun, target, bus},
         -1,
         warning},
        {"all three fail with EIO",
         {refusal(EIO), refusal(EIO), refusal(EIO)},
         {lun, target, bus},
         -1,
         no_sense + no_sense + warning + no_sense},
    };
    for (const reset_case &rc : cases) {
        SCOPED_TRACE(rc.what);
        reset_host();
        // Must follow reset_host, which would otherwise throw the script away.
        host_replies = rc.replies;
        start_capture();
        const int result = scsi_reset(3);
        const captured c = stop_capture();
        EXPECT_EQ(result, rc.result);
        // Comparing the whole list catches a skipped, repeated or additional reset as well as a
        // wrong order.
        std::vector<int> sent;
        for (const host_call &call : host_calls)
            sent.push_back(call.record.uscsi_flags);
        EXPECT_EQ(sent, rc.flags_sent);
        EXPECT_EQ(c.out, rc.out);
        EXPECT_EQ(c.err, "");
    }
}

TEST_F(host_requests, a_failed_request_sense_is_sent_once_more_with_the_same_record)
{
    // A third refusal is queued so that an unwanted third attempt would fail like the others and
    // be seen in the call count.
    host_replies = {refusal(EIO), refusal(EIO), refusal(EIO)};
    start_capture();
    uscsi_request_sense(3);
    const captured c = stop_capture();
    ASSERT_EQ(host_calls.size(), 2u);
    EXPECT_EQ(host_calls[1].record.uscsi_flags, 0x0E);
    EXPECT_EQ(host_calls[1].cdb, cdb_area("03 00 00 00 ff 00"));
    // The failure stays silent, even after the second attempt.
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
}

// uscsi_cmd on TEST UNIT READY, answered with CHECK CONDITION and the sense
// bytes given; returns what was printed.
std::string report_of(const host_reply &reply)
{
    // Replaces whatever was scripted before, so the helper can be called repeatedly in a loop.
    host_replies = {reply};
    uint8_t cdb[12] = {0x00};
    uscsi_request request{};
    request.uscsi_cdb = cdb;
    request.uscsi_cdblen = 6;
    start_capture();
    const int result = uscsi_cmd(3, &request, 0);
    const captured c = stop_capture();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(c.err, "");
    return c.out;
}

// The first line of each report from report_of: opcode 0x00 is named "test unit ready", and 2 is
// the CHECK CONDITION status.
const char failure_line[] = "uscsi_cmd: command test unit ready failed - uscsi_status = 2\n";

TEST_F(host_requests, every_sense_key_has_its_text)
{
    const char *const texts[16] = {
        "No sense",          "Recoverable error",   "Not ready error",      "Medium error",
        "Hardware error",    "Illegal request",     "Unit attention error", "Write protect error",
        "Blank check error", "Vendor unique error", "Copy aborted error",   "Aborted command",
        "Equal error",       "Volume overflow",     "Miscompare error",     "Reserved error",
    };
    for (int key = 0; key < 16; key++) {
        SCOPED_TRACE(key);
        // The high nibble of byte 2 holds other bits and must not matter.
        host_reply reply = answer(2);
        // Key 5, for example, is sent as 0xE5 and must still read "Illegal request". Only eight
        // bytes are sent, so the additional sense code at bytes 12 and 13 is absent and no ASC
        // line follows.
        reply.sense = {0x70, 0, static_cast<uint8_t>(0xE0 | key), 0, 0, 0, 0, 0};
        EXPECT_EQ(report_of(reply), std::string(failure_line) + texts[key] + " during test unit ready\n");
    }
}

// The host says how many sense bytes the device wrote; what lies behind them
// in the buffer is not the device's answer.
TEST_F(host_requests, the_report_reads_only_the_sense_bytes_the_host_says_were_written)
{
    struct bound_case {
        const char *what;
        const char *sense;
        int written;
        const char *report;
    };
    // In descriptor format (0x72) the key is in byte 1 and the ASC in byte 2. Additional length
    // 0x0c gives 8 + 12 = 20 bytes, and the information ends in byte 19, so 16 written bytes lose
    // the block number. In fixed format (0xf0) the key is in byte 2, the information in bytes 3 to
    // 6 and the ASC in byte 12. Thus 2 bytes give no key, 6 cut the block number short, and 8 give
    // the block but no ASC.
    const bound_case cases[] = {
        {"descriptor format, information descriptor complete",
         "72 05 24 00 00 00 00 0c 00 0a 80 00 00 00 00 00 00 00 00 2a", 20,
         "Illegal request during test unit ready block 42 (0x2a)\nASC: 0x24   ASCQ: 0x0\n"},
        {"descriptor format, information descriptor beyond the written bytes",
         "72 05 24 00 00 00 00 0c 00 0a 80 00 00 00 00 00 00 00 00 2a", 16,
         "Illegal request during test unit ready\nASC: 0x24   ASCQ: 0x0\n"},
        {"descriptor format, information beyond the additional length",
         "72 05 24 00 00 00 00 00 00 0a 80 00 00 00 00 00 00 00 00 07", 20,
         "Illegal request during test unit ready\nASC: 0x24   ASCQ: 0x0\n"},
        {"descriptor format, only the key written",
         "72 05 24 00 00 00 00 0c 00 0a 80 00 00 00 00 00 00 00 00 2a", 2,
         "Illegal request during test unit ready\n"},
        {"fixed format, only two bytes written", "f0 00 03 00 00 00 07 0a 00 00 00 00 11 00", 2,
         "No sense during test unit ready\n"},
        {"fixed format, information field cut short", "f0 00 03 00 00 00 07 0a 00 00 00 00 11 00", 6,
         "Medium error during test unit ready\n"},
        {"fixed format, header written, ASC bytes not", "f0 00 03 00 00 00 07 0a 00 00 00 00 11 00", 8,
         "Medium error during test unit ready block 7 (0x7)\n"},
        {"host does not count: the whole buffer is read", "f0 00 03 00 00 00 07 0a 00 00 00 00 11 00", 255,
         "Medium error during test unit ready block 7 (0x7)\nASC: 0x11   ASCQ: 0x0\n"},
    };
    for (const bound_case &bc : cases) {
        SCOPED_TRACE(bc.what);
        EXPECT_EQ(report_of(answer(2, bc.sense, bc.written)), std::string(failure_line) + bc.report);
    }
}

TEST_F(host_requests, each_attempt_starts_with_an_empty_sense_buffer)
{
    // The retry of WRITE BUFFER reuses the record; its second answer carries
    // no sense bytes from a host that does not count them.
    host_replies = {answer(2, "70 00 05 00 00 00 00 0a 00 00 00 00 24 00"), answer(2, "", 255)};
    uint8_t data[4] = {};
    start_capture();
    // The second report must say "No sense". If the buffer were not cleared between attempts, the
    // count of 255 would let the first answer's key 5 and ASC 0x24 be reported again.
    EXPECT_EQ(scsi_writebuf(3, data, 4, 0, 0, 5), -1);
    const captured c = stop_capture();
    EXPECT_EQ(c.out, "uscsi_cmd: command Write Buffer failed - uscsi_status = 2\n"
                     "Illegal request during Write Buffer\n"
                     "ASC: 0x24   ASCQ: 0x0\n"
                     "uscsi_cmd: command Write Buffer failed - uscsi_status = 2\n"
                     "No sense during Write Buffer\n"
                     "\nwrite_buf failed: 1 - 2\n");
    EXPECT_EQ(discard_calls, 0);
}

TEST_F(host_requests, a_retry_reads_sense_data_from_a_host_that_does_not_count_it)
{
    // The first answer says no sense byte was written; the second comes from
    // a host that leaves the count alone, so its whole buffer is the answer.
    host_replies = {answer(2, "", 0), answer(2, "70 00 05 00 00 00 00 0a 00 00 00 00 24 00", -2)};
    uint8_t data[4] = {};
    start_capture();
    EXPECT_EQ(scsi_writebuf(3, data, 4, 0, 0, 5), -1);
    const captured c = stop_capture();
    // If the count of 0 from the first attempt were still in force, the second report would also
    // say "No sense" and the ASC line would be missing.
    EXPECT_EQ(c.out, "uscsi_cmd: command Write Buffer failed - uscsi_status = 2\n"
                     "No sense during Write Buffer\n"
                     "uscsi_cmd: command Write Buffer failed - uscsi_status = 2\n"
                     "Illegal request during Write Buffer\n"
                     "ASC: 0x24   ASCQ: 0x0\n"
                     "\nwrite_buf failed: 1 - 2\n");
}

TEST(command_names, every_opcode_of_the_table_has_its_name)
{
    struct name_case {
        int opcode;
        const char *name;
    };
    // Some names serve two opcodes: 0x08 and 0x28 are both "read", 0x0A and 0x2A both "write".
    const name_case cases[] = {
        {0x04, "format"},
        {0x08, "read"},
        {0x28, "read"},
        {0x0A, "write"},
        {0x2A, "write"},
        {0x12, "inquiry"},
        {0x15, "mode select"},
        {0x1A, "mode sense"},
        {0x07, "reassign block"},
        {0x03, "request sense"},
        {0x37, "read defect list"},
        {0x00, "test unit ready"},
        {0x01, "rewind"},
        {0x10, "write file mark"},
        {0x19, "erase"},
        {0x1B, "load/unload"},
        {0x05, "read block limits"},
        {0x17, "release"},
        {0x16, "reserve"},
        {0x11, "space"},
        {0x3B, "Write Buffer"},
    };
    for (const name_case &nc : cases)
        EXPECT_STREQ(scsi_find_command_name(nc.opcode), nc.name) << nc.opcode;
    // Matches the 21 rows above, so an entry added to the table without a row here fails the test.
    EXPECT_EQ(scsi_command_count, 21);
}

TEST(command_names, an_opcode_missing_from_the_table_is_named_in_hexadecimal)
{
    EXPECT_STREQ(scsi_find_command_name(0x1E), "0x1e");
    EXPECT_STREQ(scsi_find_command_name(0xFF), "0xff");
    // The number is not padded to two digits.
    EXPECT_STREQ(scsi_find_command_name(0x09), "0x9");
    // A name from the table does not touch the fallback text.
    const char *fallback = scsi_find_command_name(0xA0);
    // The earlier pointer is kept across this lookup on purpose: callers may hold a fallback name
    // while a known opcode is looked up.
    scsi_find_command_name(0x12);
    EXPECT_STREQ(fallback, "0xa0");
}

TEST_F(host_requests, a_command_missing_from_the_table_is_named_in_its_trace_and_its_report)
{
    // Turns on the trace line that uscsi_cmd prints before the failure report.
    debug = 1;
    host_replies = {answer(2, "70 00 05 00 00 00 00 06 00 00 00 00 20 00")};
    // The array has twelve bytes but the command length is 6, and the trace must show just those
    // six.
    uint8_t cdb[12] = {0x1E, 0x00, 0x00, 0x00, 0x01, 0x00};
    uscsi_request request{};
    request.uscsi_cdb = cdb;
    request.uscsi_cdblen = 6;
    start_capture();
    EXPECT_EQ(uscsi_cmd(3, &request, 0), 1);
    const captured c = stop_capture();
    EXPECT_EQ(c.out, "uscsi 0x1e [1e 00 00 00 01 00]\n"
                     "uscsi_cmd: command 0x1e failed - uscsi_status = 2\n"
                     "Illegal request during 0x1e\n"
                     "ASC: 0x20   ASCQ: 0x0\n");
}

}  // namespace
