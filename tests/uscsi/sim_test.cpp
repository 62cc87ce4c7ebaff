// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The pass-through and the five tape operations end to end: through the Linux
// host layer into the drive simulator (linked in-process), with what the
// drive saw read back from the simulator's transcript.
#include "support.h"
#include "scenario_keys.h"
#include "expect.h"
#include "transcript.h"

#include "host.h"
#include "mcload.h"
#include "mcload_sim.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

using nlohmann::json;

namespace {

// Each test, or each case of a table, runs the same course: start with a patch for the drive, then
// the operation between start_capture and stop_capture, then events to see which commands arrived.
// The return value, the printed text and the transcript are checked separately, so a command that
// is right but reported wrongly still fails.
struct tape_commands : testing::Test {
    std::string dir;  // scenario and transcript of the test
    int fd = -1;      // the drive's node, /dev/rmt/0ln

    void SetUp() override
    {
        reset_support();
        dir = mc_temp_dir();
        ASSERT_FALSE(dir.empty());
    }

    void TearDown() override
    {
        // The simulator holds paths inside dir for its scenario and transcript, so it is stopped
        // before the directory is removed.
        stop();
        mc_remove_dir(dir);
    }

    // Runs both at the head of every start and from TearDown, so it has to work when nothing is
    // open, including when SetUp gave up early.
    void stop()
    {
        if (fd >= 0)
            host_close(fd);
        // Back to -1, so that a second stop does not close a descriptor number that may by then
        // belong to something else.
        fd = -1;
        // Null takes the place of the scenario and transcript paths that start passes, which
        // leaves no scenario of the last case in force.
        mcload_sim_start(nullptr, nullptr);
    }

    // Starts the simulator afresh on scenarios/tape.json with drive_patch
    // merged into its drive, and opens the drive's node.
    void start(const char *drive_patch = "{}")
    {
        // Tests with a table call start once per case, so the previous case's node and simulator
        // are put away first.
        stop();
        std::ifstream in(USCSI_SCENARIOS "/tape.json");
        json scenario = json::parse(in);
        // A JSON merge patch merges objects key by key but replaces arrays whole: a patch with
        // "faults" sets the entire fault list, while "{}" leaves the drive as tape.json describes
        // it.
        scenario[key_drives]["tape"].merge_patch(json::parse(drive_patch));
        const std::string path = dir + "/scenario.json";
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before the simulator is told to read it.
        std::ofstream(path) << scenario.dump(2);
        // A failing ASSERT leaves only this function, not the test that called it, which is why
        // callers wrap start in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(mcload_sim_start(path.c_str(), log().c_str()), 0);
        fd = open("/dev/rmt/0ln", O_RDWR | O_NDELAY);
        ASSERT_GE(fd, 0);
    }

    // The path stays the same through all starts of a test. The table tests count on the
    // transcript beginning anew with each start, since they expect exactly one command per case.
    std::string log() const { return dir + "/transcript.jsonl"; }

    // The transcript's events of one kind ("sg_io", "reset"), in order.
    std::vector<json> events(const char *kind) const { return events_of(read_transcript(log()), kind); }
};

std::string lower(std::string text)
{
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF, which a plain char above 0x7f could become.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// An event without a "cdb" gives an empty string, so the comparison fails with a readable message
// instead of an exception. Lower case makes the hex digits comparable however the transcript
// writes them.
std::string cdb_text(const json &event) { return lower(event.value("cdb", "")); }

std::string hex_of(const uint8_t *bytes, size_t n)
{
    std::string text;
    // Two hex digits and the terminating null that snprintf adds.
    char two[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

// The error wording comes from the C library of the running system, so the expected lines are
// built from strerror rather than spelled out.
const std::string eio_text = strerror(EIO);
const std::string ebusy_text = strerror(EBUSY);

// ---------------------------------------------------------------------------
// What each operation sends.

TEST_F(tape_commands, inquiry_asks_for_48_bytes_and_keeps_zeros_where_the_drive_sent_none)
{
    ASSERT_NO_FATAL_FAILURE(start());
    start_capture();
    uint8_t *data = scsi_inquiry(fd);
    const captured c = stop_capture();
    ASSERT_NE(data, nullptr);
    // The standard INQUIRY layout puts the vendor at byte 8 (8 characters), the product at 16 (16)
    // and the revision at 32 (4), each padded with blanks: 28 characters in all, with no
    // terminator to rely on.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data) + 8, 28), "EXABYTE EXB-8505        0A1B");
    // The drive's answer ends at byte 36, yet 48 bytes were asked for. The other 12 must read as
    // zeros, not as whatever the allocation held before.
    EXPECT_EQ(std::vector<uint8_t>(data + 36, data + 48), std::vector<uint8_t>(12, 0));
    // The caller owns the returned buffer and releases it with free.
    free(data);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");

    const std::vector<json> sent = events("sg_io");
    ASSERT_EQ(sent.size(), 1u);
    // The fifth byte is the allocation length: 0x30 is 48, matching the transfer length checked
    // below.
    EXPECT_EQ(cdb_text(sent[0]), "12 00 00 00 30 00");
    EXPECT_EQ(sent[0]["dir"], "from_dev");
    EXPECT_EQ(sent[0]["len"], 48);
    // The transcript has the limit in milliseconds: 120 seconds.
    EXPECT_EQ(sent[0]["timeout"], 120000);
    EXPECT_EQ(sent[0]["mx_sb_len"], 255);
}

TEST_F(tape_commands, request_sense_reads_255_bytes_without_a_sense_buffer)
{
    // Fixed-format sense with key 6, unit attention, waits in the drive. It is reported once and
    // cleared by the REQUEST SENSE that fetches it.
    ASSERT_NO_FATAL_FAILURE(
        start(R"({"pending_sense": "70 00 06 00 00 00 00 0a 00 00 00 00 29 00 00 00 00 00"})"));
    // Debug is on to show that this operation stays silent even then, unlike the others, which
    // trace their command block or report their result.
    debug = 1;
    start_capture();
    uscsi_request_sense(fd);
    const captured c = stop_capture();
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");

    const std::vector<json> sent = events("sg_io");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(cdb_text(sent[0]), "03 00 00 00 ff 00");
    EXPECT_EQ(sent[0]["dir"], "from_dev");
    EXPECT_EQ(sent[0]["len"], 255);
    EXPECT_EQ(sent[0]["timeout"], 60000);
    // The sense data arrives as the command's ordinary data, so no separate sense buffer is
    // offered. The INQUIRY above offers 255 bytes.
    EXPECT_EQ(sent[0]["mx_sb_len"], 0);

    // The unit attention is gone: the next INQUIRY is answered.
    start_capture();
    uint8_t *data = scsi_inquiry(fd);
    stop_capture();
    EXPECT_NE(data, nullptr);
    free(data);
}

TEST_F(tape_commands, read_block_limits_gives_the_24_bit_maximum)
{
    struct limits_case {
        const char *reply;
        int limit;
    };
    // The limit is bytes 1 to 3, high byte first: 00 12 34 gives 0x1234, or 4660. The third case
    // fills the neighbouring bytes with ff and still expects 0, so neither byte 0 nor the minimum
    // length in bytes 4 and 5 may leak into the result.
    const limits_case cases[] = {
        {"00 01 00 00 00 01", 65536},
        {"00 ff ff ff 00 00", 16777215},
        {"ff 00 00 00 ff ff", 0},
        {"00 00 12 34 00 01", 0x1234},
    };
    for (const limits_case &lc : cases) {
        SCOPED_TRACE(lc.reply);
        // The string built here is a temporary that lives until the whole statement ends, so the
        // pointer from c_str stays valid during start.
        ASSERT_NO_FATAL_FAILURE(start(("{\"block_limits_hex\": \"" + std::string(lc.reply) + "\"}").c_str()));
        start_capture();
        // A maximum of 0 is returned as it is and differs from -1, the result when the command
        // fails.
        EXPECT_EQ(uscsi_read_block_limits(fd), lc.limit);
        const captured c = stop_capture();
        EXPECT_EQ(c.out, "");

        const std::vector<json> sent = events("sg_io");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(cdb_text(sent[0]), "05 00 00 00 00 00");
        EXPECT_EQ(sent[0]["dir"], "from_dev");
        EXPECT_EQ(sent[0]["len"], 6);
        EXPECT_EQ(sent[0]["timeout"], 300000);
    }
}

TEST_F(tape_commands, write_buffer_sends_its_command_block_and_the_whole_chunk)
{
    ASSERT_NO_FATAL_FAILURE(start());
    uint8_t chunk[0x400];
    // Since 13 is odd, the pattern (1, 14, 27 and so on) takes all 256 byte values before it
    // repeats, so a chunk cut short, shifted by a few bytes or sent in the wrong order shows up in
    // the comparison.
    for (size_t i = 0; i < sizeof chunk; i++)
        chunk[i] = static_cast<uint8_t>(i * 13 + 1);
    start_capture();
    // The arguments after the data are length, offset, control bit and mode. In the block, mode 5
    // is byte 1, offset 0x012345 fills bytes 3 to 5, length 0x400 fills bytes 6 to 8, and the
    // control bit becomes 0x80 in the last byte.
    EXPECT_EQ(scsi_writebuf(fd, chunk, 0x400, 0x012345, 1, 5), 0);
    const captured c = stop_capture();
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
    // One successful write makes one discard call. The tests of repeated attempts below show that
    // the count follows the outcome and not the number of commands sent.
    EXPECT_EQ(discard_calls, 1);

    const std::vector<json> sent = events("sg_io");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(cdb_text(sent[0]), "3b 05 00 01 23 45 00 04 00 80");
    EXPECT_EQ(sent[0]["dir"], "to_dev");
    EXPECT_EQ(sent[0]["len"], 1024);
    EXPECT_EQ(sent[0]["timeout"], 600000);
    EXPECT_EQ(lower(sent[0].value("bytes", "")), hex_of(chunk, sizeof chunk));
}

TEST_F(tape_commands, write_buffer_keeps_only_the_bits_its_fields_hold)
{
    struct layout_case {
        int mode;
        int offset;
        int control_bit;
        const char *cdb;
    };
    // Surplus bits are dropped and must not spill into a neighbouring field: mode 0x25 goes out as
    // 05, offset 0x1000000 needs a 25th bit and goes out as 0, and of the control bit only the
    // lowest counts, so 2 gives 00 and 3 gives 80.
    const layout_case cases[] = {
        {0x25, 0, 0, "3b 05 00 00 00 00 00 00 10 00"},
        {7, 0, 2, "3b 07 00 00 00 00 00 00 10 00"},
        {4, 0x1000000, 1, "3b 04 00 00 00 00 00 00 10 80"},
        {5, 0xABCDEF, 3, "3b 05 00 ab cd ef 00 00 10 80"},
    };
    uint8_t chunk[16] = {};
    for (const layout_case &lc : cases) {
        SCOPED_TRACE(lc.cdb);
        ASSERT_NO_FATAL_FAILURE(start());
        start_capture();
        EXPECT_EQ(scsi_writebuf(fd, chunk, sizeof chunk, lc.offset, lc.control_bit, lc.mode), 0);
        stop_capture();
        const std::vector<json> sent = events("sg_io");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(cdb_text(sent[0]), lc.cdb);
        EXPECT_EQ(sent[0]["len"], 16);
    }
}

TEST_F(tape_commands, the_reset_is_a_logical_unit_reset_without_escalation)
{
    ASSERT_NO_FATAL_FAILURE(start());
    start_capture();
    EXPECT_EQ(scsi_reset(fd), 0);
    const captured c = stop_capture();
    EXPECT_EQ(c.out, "Device reset done: logical unit reset \n");
    // The success line on the error stream belongs to debug, which this test leaves alone. The
    // line on standard output appears either way.
    EXPECT_EQ(c.err, "");
    // The reset travels by its own request to the host and not as a SCSI command, so no command
    // event may appear.
    EXPECT_TRUE(events("sg_io").empty());
    const std::vector<json> resets = events("reset");
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0]["kind"], "device");
    EXPECT_EQ(resets[0]["no_escalate"], true);
    // In the Linux sg interface 1 asks for a device reset and 0x100 forbids the kernel to escalate
    // to a wider reset by itself, together 0x101.
    EXPECT_EQ(resets[0]["value"], 0x101);
}

// ---------------------------------------------------------------------------
// The trace.

TEST_F(tape_commands, under_debug_each_command_block_is_traced_and_nothing_else_without_it)
{
    struct trace_case {
        const char *operation;
        // A plain function pointer, which only a lambda without captures converts to. That is why
        // fd is passed in.
        void (*run)(int fd);
        const char *out;
        const char *err;
    };
    // Static, so that the write buffer lambda can use it without a capture.
    static uint8_t chunk[0x400];
    // Expected output with debug on. Request sense is listed with empty strings because it prints
    // nothing in either mode.
    const trace_case cases[] = {
        {"inquiry", [](int fd) { free(scsi_inquiry(fd)); }, "uscsi inquiry [12 00 00 00 30 00]\n", ""},
        {"request sense", [](int fd) { uscsi_request_sense(fd); }, "", ""},
        {"read block limits", [](int fd) { uscsi_read_block_limits(fd); },
         "uscsi read block limits [05 00 00 00 00 00]\nMaximum block length limit: 65536\n", ""},
        {"write buffer", [](int fd) { scsi_writebuf(fd, chunk, 0x400, 0x012345, 1, 5); },
         "uscsi Write Buffer [3b 05 00 01 23 45 00 04 00 80]\n\nWrite_buffer command time 0 sec\n", ""},
        {"unit serial number",
         [](int fd) {
             int length = 0;
             free(scsi_inquiry_serial(fd, &length));
         },
         "uscsi inquiry [12 01 80 00 ff 00]\n", ""},
        {"reset", [](int fd) { scsi_reset(fd); }, "Device reset done: logical unit reset \n",
         "Reset Succeeded \n"},
    };
    for (int with_debug : {1, 0}) {
        for (const trace_case &tc : cases) {
            SCOPED_TRACE(std::string(tc.operation) + (with_debug ? " with debug" : " without debug"));
            ASSERT_NO_FATAL_FAILURE(start());
            debug = with_debug;
            start_capture();
            tc.run(fd);
            const captured c = stop_capture();
            // Reset is the one operation whose standard output does not depend on debug; its line
            // on the error stream does.
            const std::string untraced = std::string(tc.operation) == "reset" ? tc.out : "";
            EXPECT_EQ(c.out, with_debug ? tc.out : untraced);
            EXPECT_EQ(c.err, with_debug ? tc.err : "");
        }
    }
}

// ---------------------------------------------------------------------------
// The three results of uscsi_cmd and their lines.

TEST_F(tape_commands, uscsi_cmd_forces_its_flags_and_a_default_limit)
{
    struct forced_case {
        int flags_before;
        int extra_flags;
        int16_t timeout_before;
        int flags_after;
        int16_t timeout_after;
        int timeout_ms;
        const char *direction;
    };
    // The flags the caller left in the request are discarded: the result is 0x10005 combined with
    // the extra flags, so 9 and 8 both give 0x1000D. In the last case bit 8 stands only in the old
    // flags, is dropped, and the data goes out to the device. A limit of 0 or -5 becomes 300
    // seconds, while 120 is kept.
    const forced_case cases[] = {
        {0x7FFF0F0, 9, 0, 0x1000D, 300, 300000, "from_dev"},
        {0x2, 8, -5, 0x1000D, 300, 300000, "from_dev"},
        {0x8, 0, 120, 0x10005, 120, 120000, "to_dev"},
    };
    for (const forced_case &fc : cases) {
        SCOPED_TRACE(fc.flags_after);
        ASSERT_NO_FATAL_FAILURE(start());
        // INQUIRY when data comes in, WRITE BUFFER when it goes out.
        uint8_t data[16] = {};
        uint8_t inquiry[12] = {0x12, 0x00, 0x00, 0x00, sizeof data, 0x00};
        uint8_t writebuf[12] = {0x3B, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, sizeof data, 0x00};
        uscsi_request request{};
        request.uscsi_flags = fc.flags_before;
        request.uscsi_timeout = fc.timeout_before;
        // The command has to suit the direction under test, because the simulator answers it as a
        // drive would. The extra flags decide, as they do in uscsi_cmd, and not the flags already
        // in the request.
        request.uscsi_cdb = fc.extra_flags & USCSI_READ ? inquiry : writebuf;
        request.uscsi_cdblen = fc.extra_flags & USCSI_READ ? 6 : 10;
        request.uscsi_bufaddr = data;
        request.uscsi_buflen = sizeof data;
        start_capture();
        EXPECT_EQ(uscsi_cmd(fd, &request, fc.extra_flags), 0);
        const captured c = stop_capture();
        EXPECT_EQ(c.out, "");
        // uscsi_cmd writes the flags, the limit and the sense length back into the caller's
        // request, so a request used again carries the values of the previous call.
        EXPECT_EQ(request.uscsi_flags, fc.flags_after);
        EXPECT_EQ(request.uscsi_timeout, fc.timeout_after);
        EXPECT_EQ(request.uscsi_rqlen, 255);

        const std::vector<json> sent = events("sg_io");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["timeout"], fc.timeout_ms);
        EXPECT_EQ(sent[0]["dir"], fc.direction);
        EXPECT_EQ(sent[0]["mx_sb_len"], 255);
    }
}

TEST_F(tape_commands, a_failed_inquiry_is_reported_by_the_transport_and_by_inquiry)
{
    struct failure_case {
        const char *what;
        const char *fault;  // one entry of the drive's faults
        std::string out;
        std::string err;
    };
    // In the last line the first number is the result of uscsi_cmd and the second the SCSI status.
    // An errno other than EIO gives -1 and no sense report. EIO, an adapter or driver error and a
    // bad status all give 1 and a sense report, with the status left at 0 unless the drive itself
    // answered.
    const failure_case cases[] = {
        {"host refuses with an error number other than EIO", R"({"call": "inquiry", "errno": 16})",
         "ucmd: command inquiry failed - " + ebusy_text + " (16)\n", "inquiry failed: -1 - 0\n"},
        {"host refuses with EIO", R"({"call": "inquiry", "errno": 5})",
         "ucmd: command inquiry failed - " + eio_text + " (5)\nNo sense during inquiry\n",
         "inquiry failed: 1 - 0\n"},
        {"check condition",
         R"({"call": "inquiry", "status": 2, "sense": "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 00 00 00"})",
         "uscsi_cmd: command inquiry failed - uscsi_status = 2\nIllegal request during inquiry\n"
         "ASC: 0x24   ASCQ: 0x0\n",
         "inquiry failed: 1 - 2\n"},
        {"check condition, sense buffer never filled", R"({"call": "inquiry", "status": 2})",
         "uscsi_cmd: command inquiry failed - uscsi_status = 2\nNo sense during inquiry\n",
         "inquiry failed: 1 - 2\n"},
        {"reservation conflict, the full status byte", R"({"call": "inquiry", "status": 24})",
         "uscsi_cmd: command inquiry failed - uscsi_status = 24\nNo sense during inquiry\n",
         "inquiry failed: 1 - 24\n"},
        {"host adapter error", R"({"call": "inquiry", "transport": "host"})",
         "ucmd: command inquiry failed - " + eio_text + " (5)\nNo sense during inquiry\n",
         "inquiry failed: 1 - 0\n"},
        {"driver timeout", R"({"call": "inquiry", "transport": "driver"})",
         "ucmd: command inquiry failed - " + eio_text + " (5)\nNo sense during inquiry\n",
         "inquiry failed: 1 - 0\n"},
    };
    for (const failure_case &fc : cases) {
        SCOPED_TRACE(fc.what);
        ASSERT_NO_FATAL_FAILURE(start(("{\"faults\": [" + std::string(fc.fault) + "]}").c_str()));
        start_capture();
        uint8_t *data = scsi_inquiry(fd);
        const captured c = stop_capture();
        EXPECT_EQ(data, nullptr);
        // Freeing null does nothing, so this matters only when the expectation above has failed.
        free(data);
        EXPECT_EQ(c.out, fc.out);
        EXPECT_EQ(c.err, fc.err);
        // A failed INQUIRY is not tried again, unlike WRITE BUFFER. The refused call still counts
        // as an event in the transcript.
        EXPECT_EQ(events("sg_io").size(), 1u);
    }
}

TEST_F(tape_commands, uscsi_cmd_returns_0_1_or_minus_1)
{
    struct result_case {
        const char *fault;  // null: none
        int result;
    };
    // Result 1 covers EIO, a transport error and a status from the drive; any other errno, here 16
    // and 12, gives -1.
    const result_case cases[] = {
        {nullptr, 0},
        {R"({"call": "block_limits", "errno": 5})", 1},
        {R"({"call": "block_limits", "status": 2})", 1},
        {R"({"call": "block_limits", "transport": "host"})", 1},
        {R"({"call": "block_limits", "errno": 16})", -1},
        {R"({"call": "block_limits", "errno": 12})", -1},
    };
    for (const result_case &rc : cases) {
        SCOPED_TRACE(rc.fault != nullptr ? rc.fault : "none");
        // The joined string lives until the end of the full statement, so start can still read the
        // pointer the conditional yields.
        ASSERT_NO_FATAL_FAILURE(
            start(rc.fault != nullptr ? ("{\"faults\": [" + std::string(rc.fault) + "]}").c_str() : "{}"));
        uint8_t reply[6] = {};
        uint8_t cdb[12] = {0x05};
        uscsi_request request{};
        request.uscsi_cdb = cdb;
        request.uscsi_cdblen = 6;
        request.uscsi_bufaddr = reply;
        request.uscsi_buflen = sizeof reply;
        start_capture();
        EXPECT_EQ(uscsi_cmd(fd, &request, USCSI_READ | USCSI_SILENT), rc.result);
        stop_capture();
    }
}

TEST_F(tape_commands, the_sense_report_decodes_fixed_and_descriptor_format)
{
    struct report_case {
        const char *what;
        const char *sense;
        const char *report;
    };
    // In fixed format the additional length at byte 7 counts from byte 8: 5 ends the data at byte
    // 12, before the ASCQ at 13, so neither code is printed, while 6 takes in both. The
    // information field, bytes 3 to 6, counts only if the top bit of byte 0 is set (f0, not 70).
    // Descriptors start at byte 8 and are stepped over by their length: 02 06 takes 8 bytes, so
    // the information descriptor behind it is found at 16. The block prints as a signed 32-bit
    // number, hence -1 for ffffffff.
    const report_case cases[] = {
        {"fixed, additional length 5: no ASC", "70 00 05 00 00 00 00 05 00 00 00 00 24",
         "Illegal request during read block limits\n"},
        {"fixed, additional length 6: ASC", "70 00 05 00 00 00 00 06 00 00 00 00 24 00",
         "Illegal request during read block limits\nASC: 0x24   ASCQ: 0x0\n"},
        {"fixed, valid bit clear hides the information field",
         "70 00 03 00 00 12 34 0a 00 00 00 00 11 00 00 00 00 00",
         "Medium error during read block limits\nASC: 0x11   ASCQ: 0x0\n"},
        {"fixed, information field all ones", "f0 00 03 ff ff ff ff 0a 00 00 00 00 11 00 00 00 00 00",
         "Medium error during read block limits block -1 (0xffffffff)\nASC: 0x11   ASCQ: 0x0\n"},
        {"fixed, information field", "f0 00 04 00 01 23 45 0a 00 00 00 00 44 01 00 00 00 00",
         "Hardware error during read block limits block 74565 (0x12345)\nASC: 0x44   ASCQ: 0x1\n"},
        {"descriptor, information descriptor", "72 03 11 00 00 00 00 0c 00 0a 80 00 00 00 00 00 00 00 01 00",
         "Medium error during read block limits block 256 (0x100)\nASC: 0x11   ASCQ: 0x0\n"},
        {"descriptor, information not valid", "72 03 11 00 00 00 00 0c 00 0a 00 00 00 00 00 00 00 00 01 00",
         "Medium error during read block limits\nASC: 0x11   ASCQ: 0x0\n"},
        {"descriptor, low 32 bits of the information",
         "72 05 24 00 00 00 00 0c 00 0a 80 00 12 34 56 78 ff ff ff ff",
         "Illegal request during read block limits block -1 (0xffffffff)\nASC: 0x24   ASCQ: 0x0\n"},
        {"descriptor, information after another descriptor",
         "72 05 24 00 00 00 00 14 02 06 00 00 80 00 05 00 00 0a 80 00 00 00 00 00 00 00 00 07",
         "Illegal request during read block limits block 7 (0x7)\nASC: 0x24   ASCQ: 0x0\n"},
        {"descriptor, deferred error without descriptors", "73 06 29 00 00 00 00 00",
         "Unit attention error during read block limits\nASC: 0x29   ASCQ: 0x0\n"},
    };
    for (const report_case &rc : cases) {
        SCOPED_TRACE(rc.what);
        const std::string fault = "{\"faults\": [{\"call\": \"block_limits\", \"status\": 2, \"sense\": \"" +
                                  std::string(rc.sense) + "\"}]}";
        ASSERT_NO_FATAL_FAILURE(start(fault.c_str()));
        start_capture();
        // The block limits call turns any failure into -1, although uscsi_cmd itself returns 1 for
        // a check condition.
        EXPECT_EQ(uscsi_read_block_limits(fd), -1);
        const captured c = stop_capture();
        EXPECT_EQ(c.out, std::string("uscsi_cmd: command read block limits failed - uscsi_status = 2\n") +
                             rc.report);
        EXPECT_EQ(c.err, "");
    }
}

// ---------------------------------------------------------------------------
// Retries.

TEST_F(tape_commands, write_buffer_failing_once_succeeds_on_its_second_attempt)
{
    // The fault strikes the first WRITE BUFFER only, and each command takes two simulated seconds.
    ASSERT_NO_FATAL_FAILURE(start(R"({"writebuf_seconds": 2, "faults": [{"call": "writebuf", "n": 1,
        "status": 2, "sense": "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 00 00 00"}]})"));
    debug = 1;
    uint8_t chunk[32] = {};
    start_capture();
    EXPECT_EQ(scsi_writebuf(fd, chunk, sizeof chunk, 0, 0, 5), 0);
    const captured c = stop_capture();
    // Each attempt traces its command block, but the time is printed once and spans both attempts:
    // 2 plus 2 makes 4 seconds.
    EXPECT_EQ(c.out, "uscsi Write Buffer [3b 05 00 00 00 00 00 00 20 00]\n"
                     "uscsi_cmd: command Write Buffer failed - uscsi_status = 2\n"
                     "Illegal request during Write Buffer\n"
                     "ASC: 0x24   ASCQ: 0x0\n"
                     "uscsi Write Buffer [3b 05 00 00 00 00 00 00 20 00]\n"
                     "\nWrite_buffer command time 4 sec\n");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(discard_calls, 1);
    const std::vector<json> sent = events("sg_io");
    ASSERT_EQ(sent.size(), 2u);
    // The second attempt must repeat the first command unchanged, offset and length included.
    EXPECT_EQ(cdb_text(sent[1]), cdb_text(sent[0]));
}

TEST_F(tape_commands, write_buffer_failing_twice_gives_up)
{
    struct twice_case {
        const char *fault;
        std::string attempt_lines;
        const char *last_line;
    };
    // With a count of 0 the fault hits both attempts; a fault without a count hits a single call,
    // as the reset cases further down show. The closing line gives the result and status in the
    // same way as the INQUIRY failures.
    const twice_case cases[] = {
        {R"({"call": "writebuf", "count": 0, "status": 2, "sense": "70 00 04 00 00 00 00 0a 00 00 00 00 44 00 00 00 00 00"})",
         "uscsi_cmd: command Write Buffer failed - uscsi_status = 2\n"
         "Hardware error during Write Buffer\nASC: 0x44   ASCQ: 0x0\n",
         "\nwrite_buf failed: 1 - 2\n"},
        {R"({"call": "writebuf", "count": 0, "errno": 16})",
         "ucmd: command Write Buffer failed - " + ebusy_text + " (16)\n", "\nwrite_buf failed: -1 - 0\n"},
        // Timed out, and the kernel's error handling, having reset the drive,
        // attached NOT READY 04/02 and CHECK CONDITION: the transport failed,
        // the drive did not answer this command.
        {R"({"call": "writebuf", "count": 0, "transport": "timeout", "sense": "70 00 02 00 00 00 00 0a 00 00 00 00 04 02 00 00 00 00"})",
         "ucmd: command Write Buffer failed - " + eio_text + " (5)\nNo sense during Write Buffer\n",
         "\nwrite_buf failed: 1 - 0\n"},
        {R"({"call": "writebuf", "count": 0, "transport": "timeout"})",
         "ucmd: command Write Buffer failed - " + eio_text + " (5)\nNo sense during Write Buffer\n",
         "\nwrite_buf failed: 1 - 0\n"},
    };
    uint8_t chunk[32] = {};
    for (const twice_case &tc : cases) {
        SCOPED_TRACE(tc.fault);
        ASSERT_NO_FATAL_FAILURE(start(("{\"faults\": [" + std::string(tc.fault) + "]}").c_str()));
        // Cleared for every case, so that the check below speaks for this case alone.
        discard_calls = 0;
        start_capture();
        EXPECT_EQ(scsi_writebuf(fd, chunk, sizeof chunk, 0, 0, 5), -1);
        const captured c = stop_capture();
        // The transport's report appears once for each attempt, the operation's own verdict only
        // after the second.
        EXPECT_EQ(c.out, tc.attempt_lines + tc.attempt_lines + tc.last_line);
        EXPECT_EQ(c.err, "");
        EXPECT_EQ(discard_calls, 0);
        const std::vector<json> sent = events("sg_io");
        EXPECT_EQ(sent.size(), 2u);
        if (std::string(tc.fault).find("timeout") != std::string::npos) {
            for (const json &e : sent)
                EXPECT_EQ(e.value("host_status", -1), 3) << e.dump();
        }
    }
}

TEST_F(tape_commands, request_sense_is_repeated_once_only_when_the_call_fails)
{
    struct sense_case {
        const char *fault;  // null: none
        size_t sent;
    };
    // A refused call or a transport error leads to one more attempt and no third, even when the
    // fault goes on. A status of 2 means that the drive answered, so the command is not sent
    // again.
    const sense_case cases[] = {
        {nullptr, 1},
        {R"({"call": "request_sense", "errno": 5})", 2},
        {R"({"call": "request_sense", "count": 0, "errno": 16})", 2},
        {R"({"call": "request_sense", "transport": "host"})", 2},
        {R"({"call": "request_sense", "status": 2})", 1},
    };
    for (const sense_case &sc : cases) {
        SCOPED_TRACE(sc.fault != nullptr ? sc.fault : "none");
        ASSERT_NO_FATAL_FAILURE(
            start(sc.fault != nullptr ? ("{\"faults\": [" + std::string(sc.fault) + "]}").c_str() : "{}"));
        debug = 1;
        start_capture();
        uscsi_request_sense(fd);
        const captured c = stop_capture();
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(c.err, "");
        EXPECT_EQ(events("sg_io").size(), sc.sent);
    }
}

// Each reset kind the host adapter lacks, or that fails, gives way to the
// next wider one: logical unit, target, bus.
TEST_F(tape_commands, a_reset_the_host_cannot_do_gives_way_to_the_next_wider_one)
{
    const std::string warning =
        "Logical unit and target reset failed: resetting the bus, every device on it \n";
    const std::string no_sense = "No sense during device reset\n";
    struct reset_case {
        const char *what;
        const char *drive;
        int result;
        std::vector<std::string> kinds;
        std::string out;
        const char *err;
    };
    // A reset kind the adapter lacks prints a no-sense line before the next is tried, whereas one
    // refused with errno 16 prints none. The warning comes before the bus reset is attempted, so
    // it appears even when that fails too. The kinds list every attempt in order, including those
    // that failed.
    const reset_case cases[] = {
        {"logical unit reset done",
         "{}",
         0,
         {"device"},
         "Device reset done: logical unit reset \n",
         "Reset Succeeded \n"},
        {"no logical unit reset on this adapter: target reset",
         R"({"device_reset": false})",
         0,
         {"device", "target"},
         no_sense + "Device reset done: target reset \n",
         "Reset Succeeded \n"},
        {"neither: the bus",
         R"({"device_reset": false, "target_reset": false})",
         0,
         {"device", "target", "bus"},
         no_sense + no_sense + warning + "Device reset done: bus reset \n",
         "Reset Succeeded \n"},
        {"no handler at all",
         R"({"device_reset": false, "target_reset": false, "bus_reset": false})",
         -1,
         {"device", "target", "bus"},
         no_sense + no_sense + warning + no_sense,
         "Reset Failed \n"},
        {"logical unit reset refused, target reset done",
         R"({"faults": [{"call": "reset", "errno": 16}]})",
         0,
         {"device", "target"},
         "Device reset done: target reset \n",
         "Reset Succeeded \n"},
        {"all three refused",
         R"({"faults": [{"call": "reset", "count": 3, "errno": 16}]})",
         -1,
         {"device", "target", "bus"},
         warning,
         "Reset Failed \n"},
    };
    for (const reset_case &rc : cases) {
        SCOPED_TRACE(rc.what);
        ASSERT_NO_FATAL_FAILURE(start(rc.drive));
        // The succeeded and failed lines go to the error stream only under debug.
        debug = 1;
        start_capture();
        EXPECT_EQ(scsi_reset(fd), rc.result);
        const captured c = stop_capture();
        EXPECT_EQ(c.out, rc.out);
        EXPECT_EQ(c.err, rc.err);

        std::vector<std::string> kinds;
        for (const json &reset : events("reset")) {
            const std::string kind = reset.value("kind", "");
            kinds.push_back(kind);
            EXPECT_EQ(reset["no_escalate"], true);
            // The low digit is the Linux reset kind: 1 device, 2 bus, 4 target. The number does
            // not grow with the width of the reset, so the order has to come from the kinds. Each
            // carries 0x100, which leaves the widening to scsi_reset and not to the kernel.
            EXPECT_EQ(reset["value"], kind == "device" ? 0x101 : kind == "target" ? 0x104 : 0x102);
        }
        EXPECT_EQ(kinds, rc.kinds);
        EXPECT_TRUE(events("sg_io").empty());
    }
}

// Drives that keep their serial number in the vital product data: the page's
// serial, and nothing where the drive has none or refuses the page, with
// nothing told of the refusal.
TEST_F(tape_commands, the_unit_serial_number_comes_from_page_80h_or_not_at_all)
{
    struct serial_case {
        const char *what;
        const char *drive;
        const char *serial;  // null: none
    };
    // Leading blanks are part of the serial and are kept, but a serial of blanks alone counts as
    // none, just like an empty page, a drive without such pages or a refused command.
    const serial_case cases[] = {
        {"the page's serial", R"({"vpd_serial": "HU19487TKL"})", "HU19487TKL"},
        {"longer than bytes 36-47", R"({"vpd_serial": "  1013000123456789"})", "  1013000123456789"},
        {"bytes 36-47 when the page holds them", R"({"serial": "S00000000001"})", "S00000000001"},
        {"blanks only", R"({"vpd_serial": "        "})", nullptr},
        {"an empty page", R"({"vpd_serial": ""})", nullptr},
        {"no vital product data", R"({"evpd": false})", nullptr},
        {"the command refused", R"({"faults": [{"call": "inquiry", "status": 2}]})", nullptr},
    };
    for (const serial_case &sc : cases) {
        SCOPED_TRACE(sc.what);
        ASSERT_NO_FATAL_FAILURE(start(sc.drive));
        start_capture();
        // Starts at -1 so that a serial returned without its length cannot pass: converted to
        // size_t it is far too large for a string, which throws.
        int length = -1;
        uint8_t *serial = scsi_inquiry_serial(fd, &length);
        const captured c = stop_capture();
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(c.err, "");
        if (sc.serial == nullptr) {
            EXPECT_EQ(serial, nullptr);
        } else {
            ASSERT_NE(serial, nullptr);
            // The text is taken by its reported length, without assuming a terminating null.
            EXPECT_EQ(std::string(reinterpret_cast<char *>(serial), static_cast<size_t>(length)), sc.serial);
        }
        free(serial);
        const std::vector<json> sent = events("sg_io");
        // One command in every case: a refusal is not retried, and no second INQUIRY is sent to
        // look for the serial elsewhere.
        ASSERT_EQ(sent.size(), 1u);
        // Byte 1 set to 01 asks for vital product data, 80 is the page, and ff allows an answer of
        // up to 255 bytes.
        EXPECT_EQ(sent[0].value("cdb", ""), "12 01 80 00 ff 00");
    }
}

}  // namespace
