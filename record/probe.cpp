// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The commands sent to one node, in their order. REQUEST SENSE comes first,
// as in mcload's probe: it returns what the drive held pending and clears it,
// so its first answer is the one that was there. A drive may hold several
// unit attentions (a power on, then a changed medium): REQUEST SENSE is sent
// again while it returns one, and a command that still meets one is sent
// again once after another REQUEST SENSE, as a host's driver would, so that
// a condition that passes is not taken for a drive that always fails.
#include "record.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <unistd.h>

namespace {

constexpr uint8_t op_request_sense = 0x03;
constexpr uint8_t op_read_block_limits = 0x05;
constexpr uint8_t op_inquiry = 0x12;

constexpr uint8_t page_supported = 0x00;
constexpr uint8_t page_serial = 0x80;

constexpr unsigned mcload_inquiry_length = 48;
constexpr unsigned most = 255;          // the largest one-byte allocation length
constexpr int most_sense_requests = 8;  // REQUEST SENSEs sent while unit attentions keep coming

scsi_outcome request_sense(int fd)
{
    const uint8_t cdb[6] = {op_request_sense, 0, 0, 0, most, 0};
    return send_read_command(fd, cdb, sizeof cdb, most);
}

// Keeps what a REQUEST SENSE answer says, if it says anything; true when it
// was a unit attention.
bool note_sense_answer(node_record *record, const scsi_outcome &answer)
{
    if (answer.kind != outcome_good || !sense_says_something(answer.data))
        return false;
    const bool attention = unit_attention_sense(answer.data);
    record->held.push_back({"REQUEST SENSE", answer.data, attention});
    return attention;
}

// Sends a command; one that meets a unit attention is sent again once, after
// a REQUEST SENSE, and the attention is kept as given up. What the second
// attempt gives is the outcome.
scsi_outcome send_past_attention(int fd, node_record *record, const char *name, const uint8_t *cdb,
                                 unsigned length)
{
    scsi_outcome outcome = send_read_command(fd, cdb, 6, length);
    if (!met_unit_attention(outcome))
        return outcome;
    scsi_outcome repeated_sense = request_sense(fd);
    scsi_outcome again = send_read_command(fd, cdb, 6, length);
    if (again.kind == outcome_good)
        record->held.push_back({name, outcome.sense, true});
    note_sense_answer(record, repeated_sense);
    return again;
}

// Standard INQUIRY data (page < 0), or the vital product data page `page`.
scsi_outcome inquiry(int fd, node_record *record, int page, unsigned length)
{
    const uint8_t cdb[6] = {
        op_inquiry, static_cast<uint8_t>(page < 0 ? 0 : 1), static_cast<uint8_t>(page < 0 ? 0 : page),
        0,          static_cast<uint8_t>(length),           0};
    return send_past_attention(fd, record, "INQUIRY", cdb, length);
}

scsi_outcome read_block_limits(int fd, node_record *record)
{
    const uint8_t cdb[6] = {op_read_block_limits, 0, 0, 0, 0, 0};
    return send_past_attention(fd, record, "READ BLOCK LIMITS", cdb, 6);
}

// A page's list of bytes after its 4-byte header, cut to what came in.
std::vector<uint8_t> page_body(const scsi_outcome &page)
{
    if (page.kind != outcome_good || page.data.size() < 4)
        return {};
    size_t length = page.data[3];
    if (length > page.data.size() - 4)
        length = page.data.size() - 4;
    return std::vector<uint8_t>(page.data.begin() + 4,
                                page.data.begin() + 4 + static_cast<std::ptrdiff_t>(length));
}

}  // namespace

void probe_node(node_record *record, int path_fd)
{
    const std::string node = "/proc/self/fd/" + std::to_string(path_fd);
    const int fd = open(node.c_str(), O_RDONLY | O_NDELAY);
    if (fd < 0) {
        record->open_errno = errno;
        return;
    }
    std::string sg_path;
    const int sg = open_generic_node(fd, &sg_path);
    const int scsi = sg >= 0 ? sg : fd;
    record->sg_path = sg_path;

    record->request_sense = request_sense(scsi);
    bool attention = note_sense_answer(record, record->request_sense);
    for (int sent = 1; attention && sent < most_sense_requests; sent++)
        attention = note_sense_answer(record, request_sense(scsi));
    record->attentions_left = attention;

    record->inquiry = inquiry(scsi, record, -1, mcload_inquiry_length);
    const std::vector<uint8_t> &data = record->inquiry.data;
    if (record->inquiry.kind == outcome_good && data.size() == mcload_inquiry_length) {
        // Byte 4 is the additional length: the drive offers that many bytes after the first five.
        unsigned offered = data[4] + 5u;
        if (offered > most)
            offered = most;
        if (offered > mcload_inquiry_length) {
            record->asked_full = true;
            record->full_inquiry = inquiry(scsi, record, -1, offered);
        }
    }
    if (record->inquiry.kind == outcome_good) {
        record->pages = inquiry(scsi, record, page_supported, most);
        for (uint8_t page : page_body(record->pages))
            if (page == page_serial)
                record->serial_listed = true;
        if (record->serial_listed)
            record->serial = inquiry(scsi, record, page_serial, most);
    }
    record->block_limits = read_block_limits(scsi, record);

    // The drive-type query goes to the tape driver's own node.
    struct mtget status {};
    record->mtiocget_errno = ioctl(fd, MTIOCGET, &status) == 0 ? 0 : errno;
    record->gstat = status.mt_gstat;

    if (sg >= 0)
        close(sg);
    close(fd);
}
