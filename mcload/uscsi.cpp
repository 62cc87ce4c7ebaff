// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// SCSI pass-through of mcload: the one routine that sends a user-SCSI request
// (uscsi_cmd), the command-name table, the sense report, and the SCSI
// operations the program performs on a tape drive.
//
//   command names      scsi_command_names, scsi_find_command_name
//   sense report       sense_key_texts, scsi_printerr
//   transport          uscsi_cmd
//   tape operations    scsi_inquiry, scsi_inquiry_serial, uscsi_request_sense,
//                      uscsi_read_block_limits, scsi_writebuf, scsi_reset
#include "host.h"
#include "mcload.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

// ---------------------------------------------------------------------------
// Operation codes of the commands mcload sends.

constexpr uint8_t op_request_sense = 0x03;
constexpr uint8_t op_read_block_limits = 0x05;
constexpr uint8_t op_inquiry = 0x12;
constexpr uint8_t op_write_buffer = 0x3B;

// ---------------------------------------------------------------------------
// Command names, by operation code, in the order the lookup walks them.

const scsi_command_name scsi_command_names[scsi_command_count] = {
    {0x04, "format"},
    {0x08, "read"},
    {0x28, "read"},
    {0x0A, "write"},
    {0x2A, "write"},
    {op_inquiry, "inquiry"},
    {0x15, "mode select"},
    {0x1A, "mode sense"},
    {0x07, "reassign block"},
    {op_request_sense, "request sense"},
    {0x37, "read defect list"},
    {0x00, "test unit ready"},
    {0x01, "rewind"},
    {0x10, "write file mark"},
    {0x19, "erase"},
    {0x1B, "load/unload"},
    {op_read_block_limits, "read block limits"},
    {0x17, "release"},
    {0x16, "reserve"},
    {0x11, "space"},
    {op_write_buffer, "Write Buffer"},
};

// Receives "0x%x" of an opcode the table lacks; each such lookup overwrites it.
static char fallback_name[16];

// Returns the table's name of the opcode, or the fallback buffer holding the
// opcode in hexadecimal (valid until the next opcode missing from the table).
const char *scsi_find_command_name(int opcode)
{
    for (const scsi_command_name &row : scsi_command_names)
        if (row.opcode == opcode)
            return row.name;
    snprintf(fallback_name, sizeof fallback_name, "0x%x", static_cast<unsigned>(opcode));
    return fallback_name;
}

// ---------------------------------------------------------------------------
// Sense report.

// Texts of the sixteen sense keys, indexed by the key.
static const char *const sense_key_texts[16] = {
    "No sense",          "Recoverable error",   "Not ready error",      "Medium error",
    "Hardware error",    "Illegal request",     "Unit attention error", "Write protect error",
    "Blank check error", "Vendor unique error", "Copy aborted error",   "Aborted command",
    "Equal error",       "Volume overflow",     "Miscompare error",     "Reserved error",
};

// What the report shows for a reset, the one request without a command block.
static const char reset_name[] = "device reset";

static uint32_t load_be32(const uint8_t *bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The fields of the report, whichever format the device answered in.
struct sense_fields {
    int key;
    int info_valid;
    uint32_t info;
    int asc_present;
    uint8_t asc;
    uint8_t ascq;
};

// Fixed format (response codes 0x70, 0x71, and a buffer nobody wrote). A
// field is shown only when the device wrote all of its bytes (count).
static sense_fields fixed_sense(const uint8_t *sense, int count)
{
    sense_fields f{};
    f.key = sense[2] & 0x0F;
    f.info_valid = (sense[0] & 0x80) != 0 && count >= 7;
    f.info = load_be32(sense + 3);
    f.asc_present = sense[7] >= 6 && count >= 14;
    f.asc = sense[12];
    f.ascq = sense[13];
    return f;
}

// Descriptor format (response codes 0x72, 0x73): an 8-byte header with key,
// ASC and ASCQ, then descriptors up to 8 + additional length. Only the bytes
// the device wrote (count) are looked at; a descriptor cut short is ignored.
static sense_fields descriptor_sense(const uint8_t *sense, int count)
{
    sense_fields f{};
    f.key = sense[1] & 0x0F;
    f.asc_present = count > 3;
    if (f.asc_present) {
        f.asc = sense[2];
        f.ascq = sense[3];
    }
    int end = count > 7 ? 8 + sense[7] : 0;
    if (end > count)
        end = count;
    for (int at = 8; at + 2 <= end;) {
        const int length = 2 + sense[at + 1];
        if (at + length > end)
            break;
        // The information descriptor: VALID in its byte 2, then an 8-byte
        // field whose low 32 bits are the block number.
        if (sense[at] == 0x00 && length >= 12) {
            f.info_valid = (sense[at + 2] & 0x80) != 0;
            f.info = load_be32(sense + at + 8);
            break;
        }
        at += length;
    }
    return f;
}

// Prints the sense data of a failed request in words. The device's bytes are
// the first rqlen - rqresid of the buffer (all of it where the host does not
// count them); nothing behind them is read, and a buffer never filled
// reports "No sense".
void scsi_printerr(const uscsi_request *request, const uint8_t *sense)
{
    int count = request->uscsi_rqlen - request->uscsi_rqresid;
    if (count < 0)
        count = 0;
    uint8_t bytes[256] = {};
    memcpy(bytes, sense, count);

    const uint8_t response = bytes[0] & 0x7F;
    const sense_fields f =
        response == 0x72 || response == 0x73 ? descriptor_sense(bytes, count) : fixed_sense(bytes, count);

    const char *name = request->uscsi_cdb != nullptr && request->uscsi_cdblen > 0
                           ? scsi_find_command_name(request->uscsi_cdb[0])
                           : reset_name;
    print("%s", sense_key_texts[f.key]);
    print(" during %s", name);
    if (f.info_valid)
        print(" block %d (0x%x)", static_cast<int32_t>(f.info), f.info);
    print("\n");
    if (f.asc_present)
        print("ASC: 0x%x   ASCQ: 0x%x\n", f.asc, f.ascq);
}

// ---------------------------------------------------------------------------
// Transport.

// Forced on every request: sense data back, no retries, no driver messages.
constexpr int forced_flags = USCSI_RQENABLE | USCSI_ISOLATE | USCSI_SILENT;
constexpr int default_timeout = 300;
constexpr int sense_length = 255;

// uscsi_cmd, also telling the caller in *host_result what the host call
// itself returned (0, or -1 when the ioctl failed, whatever its errno).
// Without report a failure is returned alike but not told (a question whose
// "no" is an answer).
static int send_request(int fd, uscsi_request *request, int extra_flags, int *host_result, int report = 1)
{
    const uint8_t *cdb = request->uscsi_cdb;
    if (debug && cdb != nullptr) {
        print("uscsi %s [", scsi_find_command_name(cdb[0]));
        for (int i = 0; i < request->uscsi_cdblen; i++)
            print("%s%02x", i == 0 ? "" : " ", cdb[i]);
        print("]\n");
    }

    request->uscsi_flags = forced_flags | extra_flags;
    if (request->uscsi_timeout < 1)
        request->uscsi_timeout = default_timeout;
    uint8_t sense[sense_length] = {};
    request->uscsi_rqlen = sense_length;
    request->uscsi_rqbuf = sense;
    // A retry passes the same record: no count left from the last attempt
    // may hide sense bytes of this one.
    request->uscsi_rqresid = 0;

    const int result = host_uscsi(fd, request);
    const int error = errno;
    *host_result = result;

    const char *name = cdb != nullptr ? scsi_find_command_name(cdb[0]) : nullptr;
    if (result == 0 && request->uscsi_status == 0)
        return 0;
    if (!report)
        return result == -1 && error != EIO ? -1 : 1;
    if (result == -1) {
        if (name != nullptr)
            print("ucmd: command %s failed - %s (%d)\n", name, strerror(error), error);
        if (error != EIO)
            return -1;
    } else if (name != nullptr) {
        print("uscsi_cmd: command %s failed - uscsi_status = %d\n", name, request->uscsi_status);
    }
    scsi_printerr(request, sense);
    return 1;
}

// Sends one request with the forced flags plus extra_flags. Returns:
//    0  the command completed with good status;
//    1  the device or the driver reported a failure (the host call failed
//       with EIO, or the status is not good); the sense data has been printed;
//   -1  the host could not carry the request out (any other error number);
//       nothing was decoded.
// Every failure is reported here, and a command block is traced under debug.
int uscsi_cmd(int fd, uscsi_request *request, int extra_flags)
{
    int host_result = 0;
    return send_request(fd, request, extra_flags, &host_result);
}

// ---------------------------------------------------------------------------
// Tape operations. Each builds its request afresh in a zeroed record and a
// zeroed 12-byte command-block area.

constexpr int inquiry_length = 48;
constexpr int inquiry_timeout = 120;
constexpr int writebuf_timeout = 600;

// Returns a new 48-byte buffer with the drive's INQUIRY data (bytes the drive
// did not send stay 0; the caller frees it), or null on failure, after
// "inquiry failed: %d - %d\n" on standard error.
uint8_t *scsi_inquiry(int fd)
{
    uint8_t *data = static_cast<uint8_t *>(calloc(1, inquiry_length));
    if (data == nullptr) {
        // Reported like a request the host could not carry out.
        fprintf(stderr, "inquiry failed: %d - %d\n", -1, 0);
        return nullptr;
    }
    uint8_t cdb[12] = {op_inquiry, 0x00, 0x00, 0x00, inquiry_length, 0x00};
    uscsi_request request{};
    request.uscsi_cdb = cdb;
    request.uscsi_cdblen = 6;
    request.uscsi_bufaddr = data;
    request.uscsi_buflen = inquiry_length;
    request.uscsi_timeout = inquiry_timeout;

    const int result = uscsi_cmd(fd, &request, USCSI_READ);
    if (result == 0 && request.uscsi_status == 0)
        return data;
    fprintf(stderr, "inquiry failed: %d - %d\n", result, request.uscsi_status);
    free(data);
    return nullptr;
}

// The unit serial number page of the vital product data, and what a page
// holds at most after its 4-byte header.
constexpr uint8_t vpd_unit_serial = 0x80;
constexpr int vpd_length = 255;

// Returns a new buffer with the serial number of the drive's unit serial
// number page (INQUIRY, EVPD, page 80h) and its length in *length (the
// caller frees it), or null when the drive gives none: the command refused,
// another page, or a serial of nothing but blanks and zero bytes. Nothing is
// told of a refusal; under debug the command is traced.
uint8_t *scsi_inquiry_serial(int fd, int *length)
{
    uint8_t page[vpd_length] = {};
    uint8_t cdb[12] = {op_inquiry, 0x01, vpd_unit_serial, 0x00, vpd_length, 0x00};
    uscsi_request request{};
    request.uscsi_cdb = cdb;
    request.uscsi_cdblen = 6;
    request.uscsi_bufaddr = page;
    request.uscsi_buflen = vpd_length;
    request.uscsi_timeout = inquiry_timeout;

    int host_result = 0;
    if (send_request(fd, &request, USCSI_READ, &host_result, 0) != 0 || request.uscsi_status != 0)
        return nullptr;
    if (page[1] != vpd_unit_serial)
        return nullptr;
    // The page's own length, within the bytes that came.
    int count = page[3];
    const int received =
        request.uscsi_resid <= vpd_length ? vpd_length - static_cast<int>(request.uscsi_resid) : 0;
    if (count > received - 4)
        count = received - 4;
    int blank = 1;
    for (int i = 0; i < count; ++i)
        if (page[4 + i] != ' ' && page[4 + i] != 0)
            blank = 0;
    if (count <= 0 || blank)
        return nullptr;
    uint8_t *serial = static_cast<uint8_t *>(malloc(static_cast<size_t>(count)));
    if (serial == nullptr)
        return nullptr;
    memcpy(serial, page + 4, static_cast<size_t>(count));
    *length = count;
    return serial;
}

// Reads the drive's sense data and drops it, which clears a pending
// condition such as a unit attention. Goes to the host directly, without the
// forced flags, the sense buffer, the trace or any report; a call the host
// refuses is made once more.
void uscsi_request_sense(int fd)
{
    uint8_t data[255] = {};
    uint8_t cdb[12] = {op_request_sense, 0x00, 0x00, 0x00, 0xFF, 0x00};
    uscsi_request request{};
    request.uscsi_flags = USCSI_DIAGNOSE | USCSI_ISOLATE | USCSI_READ;
    request.uscsi_cdb = cdb;
    request.uscsi_cdblen = 6;
    request.uscsi_bufaddr = data;
    request.uscsi_buflen = sizeof data;

    if (host_uscsi(fd, &request) != 0)
        host_uscsi(fd, &request);
}

// Returns the drive's maximum block length, 0 to 16,777,215, or -1 when
// READ BLOCK LIMITS fails (uscsi_cmd has reported it).
int uscsi_read_block_limits(int fd)
{
    uint8_t reply[6] = {};
    uint8_t cdb[12] = {op_read_block_limits};
    uscsi_request request{};
    request.uscsi_cdb = cdb;
    request.uscsi_cdblen = 6;
    request.uscsi_bufaddr = reply;
    request.uscsi_buflen = sizeof reply;

    if (uscsi_cmd(fd, &request, USCSI_READ | USCSI_SILENT) != 0)
        return -1;
    const int limit = reply[1] << 16 | reply[2] << 8 | reply[3];
    if (debug)
        print("Maximum block length limit: %d\n", limit);
    return limit;
}

// Sends length bytes of buffer with WRITE BUFFER, mode and control bit as
// given, at offset in the drive's buffer; a failed command is sent once more.
// Returns 0 when it completed with good status (console input typed in the
// meantime is then dropped), or -1 after "\nwrite_buf failed: %d - %d\n".
int scsi_writebuf(int fd, const uint8_t *buffer, int length, int offset, int control_bit, int mode)
{
    // The command block's fields are 5, 24, 24 and 1 bits wide; higher bits
    // are dropped, while the transfer itself carries the whole length.
    uint8_t cdb[12] = {
        op_write_buffer,
        static_cast<uint8_t>(mode & 0x1F),
        0x00,
        static_cast<uint8_t>(offset >> 16),
        static_cast<uint8_t>(offset >> 8),
        static_cast<uint8_t>(offset),
        static_cast<uint8_t>(length >> 16),
        static_cast<uint8_t>(length >> 8),
        static_cast<uint8_t>(length),
        static_cast<uint8_t>((control_bit & 1) << 7),
    };
    uscsi_request request{};
    request.uscsi_cdb = cdb;
    request.uscsi_cdblen = 10;
    request.uscsi_bufaddr = const_cast<uint8_t *>(buffer);
    request.uscsi_buflen = static_cast<uint32_t>(length);
    request.uscsi_timeout = writebuf_timeout;

    timeval start{};
    gettimeofday(&start, nullptr);
    int result = uscsi_cmd(fd, &request, USCSI_WRITE);
    if (result != 0)
        result = uscsi_cmd(fd, &request, USCSI_WRITE);
    timeval end{};
    gettimeofday(&end, nullptr);

    if (result == 0) {
        if (debug)
            printf("\nWrite_buffer command time %d sec\n", static_cast<int>(end.tv_sec - start.tv_sec));
        discard_pending_input();
        return 0;
    }
    printf("\nwrite_buf failed: %d - %d\n", result, request.uscsi_status);
    return -1;
}

// The resets, the least disruptive first: the logical unit alone, then its
// target, then every device on the bus. Many host adapters have no handler
// for one kind or another, so each is sent only when the one before failed
// in the host. The operator is told which one reset the drive, and before a
// bus reset that every device on that bus is reset with it.
struct reset_kind {
    int flags;
    const char *done;
};
static const reset_kind reset_kinds[] = {
    {USCSI_RESET_LUN, "Device reset done: logical unit reset \n"},
    {USCSI_RESET, "Device reset done: target reset \n"},
    {USCSI_RESET_ALL, "Device reset done: bus reset \n"},
};
static const char bus_reset_warning[] = "Logical unit and target reset failed: resetting the bus, "
                                        "every device on it \n";

// A request whose host call fails did not reset anything, whatever the
// error number: Linux answers a reset it could not do with EIO. Returns:
//    0  a reset was carried out;
//    1  the host carried a reset out but reported a status (the sense
//       report has been printed); counts as done;
//   -1  every request failed in the host: the drive has not been reset.
int scsi_reset(int fd)
{
    uscsi_request request{};
    int host_result = -1;
    int result = -1;
    for (const reset_kind &kind : reset_kinds) {
        if (kind.flags == USCSI_RESET_ALL)
            print("%s", bus_reset_warning);
        result = send_request(fd, &request, kind.flags | USCSI_SILENT, &host_result);
        if (host_result == 0) {
            print("%s", kind.done);
            break;
        }
    }
    if (host_result != 0)
        result = -1;
    if (debug)
        fputs(result < 0 ? "Reset Failed \n" : "Reset Succeeded \n", stderr);
    return result;
}
