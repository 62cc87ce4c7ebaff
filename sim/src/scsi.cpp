// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The drive behind SG_IO. The header is checked and answered as the kernel
// does (interface, direction, lengths, pointers, sense copied at most
// mx_sb_len, resid, duration); the command is answered as a tape drive
// would: a pending unit attention first, then TEST UNIT READY, INQUIRY (with
// its vital product data pages 00h and 80h), REQUEST SENSE, READ BLOCK
// LIMITS and WRITE BUFFER, and CHECK CONDITION for any other operation code.
#include "sim.h"
#include "transcript.h"

#include <cerrno>
#include <cstring>
#include <scsi/sg.h>
#include <unistd.h>

// Older C library headers lack it.
#ifndef SG_DXFER_UNKNOWN
#define SG_DXFER_UNKNOWN (-5)
#endif

namespace {

constexpr uint8_t status_good = 0x00;
constexpr uint8_t status_check_condition = 0x02;
constexpr uint8_t did_time_out = 0x03;    // host_status: the command timed out
constexpr uint8_t did_error = 0x07;       // host_status: the host adapter failed
constexpr uint8_t driver_timeout = 0x06;  // driver_status: the command timed out
constexpr uint8_t driver_sense = 0x08;    // driver_status: sense data is in sbp

constexpr uint8_t key_not_ready = 0x02;
constexpr uint8_t key_illegal_request = 0x05;
constexpr uint8_t asc_medium_not_present = 0x3A;
constexpr uint8_t asc_invalid_opcode = 0x20;
constexpr uint8_t asc_invalid_field_in_cdb = 0x24;

constexpr uint8_t op_test_unit_ready = 0x00;
constexpr uint8_t op_request_sense = 0x03;
constexpr uint8_t op_read_block_limits = 0x05;
constexpr uint8_t op_inquiry = 0x12;
constexpr uint8_t op_write_buffer = 0x3B;

// Larger transfers than a host adapter takes in one request fail with EIO, as
// the kernel fails them; this also keeps a wild dxfer_len from growing the
// download buffer without bound.
constexpr unsigned max_transfer = 64u << 20;

// What the drive answers to one command.
struct scsi_answer {
    uint8_t status;
    uint8_t host_status;
    uint8_t driver_status;
    std::vector<uint8_t> sense;
    std::vector<uint8_t> data_in;  // what the drive sends, already cut to the allocation length
    unsigned data_out;             // bytes the drive took from the caller
};

void check_condition(scsi_answer *answer, uint8_t key, uint8_t asc)
{
    answer->status = status_check_condition;
    answer->sense = fixed_sense(key, asc, 0);
}

int kind_of_opcode(uint8_t opcode)
{
    switch (opcode) {
    case op_inquiry:
        return kind_inquiry;
    case op_request_sense:
        return kind_request_sense;
    case op_read_block_limits:
        return kind_block_limits;
    case op_write_buffer:
        return kind_writebuf;
    default:
        return -1;
    }
}

bool data_goes_in(int direction)
{
    return direction == SG_DXFER_FROM_DEV || direction == SG_DXFER_TO_FROM_DEV;
}

bool data_goes_out(int direction)
{
    return direction == SG_DXFER_TO_DEV || direction == SG_DXFER_TO_FROM_DEV;
}

size_t min_size(size_t a, size_t b) { return a < b ? a : b; }

// The host adapter's limits, where the scenario gives them: the request
// queue's largest request, and its scatter-gather entries at one page each
// at worst. The block layer refuses a longer request with EINVAL before the
// drive sees anything.
bool past_adapter_limit(const sim_drive *drive, unsigned length)
{
    const int64_t page = sysconf(_SC_PAGESIZE);
    return (drive->blksectget > 0 && length > drive->blksectget) ||
           (drive->sg_tablesize > 0 && length > drive->sg_tablesize * page);
}

// A drive that claims SCSI-2 or older (INQUIRY version, byte 2, below 3)
// has a one-byte allocation length in INQUIRY and REQUEST SENSE.
bool is_scsi2(const sim_drive *drive) { return drive->inquiry.size() < 3 || (drive->inquiry[2] & 0x07) < 3; }

size_t allocation_length(const sim_drive *drive, const uint8_t *cdb)
{
    return is_scsi2(drive) ? cdb[4] : static_cast<size_t>(cdb[3]) << 8 | cdb[4];
}

void send_cut(const std::vector<uint8_t> &data, size_t allocation, scsi_answer *answer)
{
    size_t length = min_size(data.size(), allocation);
    answer->data_in.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
}

// The unit serial number (the scenario's vpd_serial, else bytes 36-47 of
// the INQUIRY data) and the list of the pages the drive has; a drive
// without vital product data answers neither.
bool vital_product_page(const sim_drive *drive, uint8_t page, std::vector<uint8_t> *data)
{
    uint8_t device_type = drive->inquiry.empty() ? 0x01 : drive->inquiry[0];
    if (!drive->evpd)
        return false;
    if (page == 0x80 && drive->has_vpd_serial) {
        *data = {device_type, 0x80, 0x00, static_cast<uint8_t>(drive->vpd_serial.size())};
        data->insert(data->end(), drive->vpd_serial.begin(), drive->vpd_serial.end());
        return true;
    }
    if (page == 0x00) {
        *data = {device_type, 0x00, 0x00, 0x02, 0x00, 0x80};
        return true;
    }
    if (page == 0x80) {
        *data = {device_type, 0x80, 0x00, 12};
        for (size_t i = 36; i < 48; i++)
            data->push_back(i < drive->inquiry.size() ? drive->inquiry[i] : ' ');
        return true;
    }
    return false;
}

void answer_inquiry(sim_drive *drive, const uint8_t *cdb, unsigned cdb_length, scsi_answer *answer)
{
    // CmdDt (bit 1) is not supported; a page code without EVPD means nothing.
    if (cdb_length < 6 || (cdb[1] & 0x02) || (!(cdb[1] & 0x01) && cdb[2] != 0)) {
        check_condition(answer, key_illegal_request, asc_invalid_field_in_cdb);
        return;
    }
    size_t allocation = allocation_length(drive, cdb);
    if (cdb[1] & 0x01) {
        std::vector<uint8_t> page;
        if (!vital_product_page(drive, cdb[2], &page)) {
            check_condition(answer, key_illegal_request, asc_invalid_field_in_cdb);
            return;
        }
        send_cut(page, allocation, answer);
        return;
    }
    size_t length = min_size(static_cast<size_t>(drive->inquiry_length), allocation);
    answer->data_in.assign(drive->inquiry.begin(),
                           drive->inquiry.begin() + static_cast<std::ptrdiff_t>(length));
}

// A pending unit attention first, then other pending sense, else no sense;
// what is returned is cleared. An allocation length of 0 asks a SCSI-2
// drive for 4 bytes; a later drive sends nothing and keeps the condition.
void answer_request_sense(sim_drive *drive, const uint8_t *cdb, unsigned cdb_length, scsi_answer *answer)
{
    if (cdb_length < 6) {
        check_condition(answer, key_illegal_request, asc_invalid_field_in_cdb);
        return;
    }
    size_t allocation = cdb[4];
    if (allocation == 0 && is_scsi2(drive))
        allocation = 4;
    if (allocation == 0)
        return;
    if (!drive->unit_attentions.empty()) {
        send_cut(drive->unit_attentions.front(), allocation, answer);
        drive->unit_attentions.erase(drive->unit_attentions.begin());
    } else if (!drive->pending_sense.empty()) {
        send_cut(drive->pending_sense, allocation, answer);
        drive->pending_sense.clear();
    } else {
        send_cut(fixed_sense(0, 0, 0), allocation, answer);
    }
}

void answer_test_unit_ready(const sim_drive *drive, scsi_answer *answer)
{
    if (!drive->tape_loaded)
        check_condition(answer, key_not_ready, asc_medium_not_present);
}

bool is_microcode_mode(unsigned mode) { return mode == 4 || mode == 5 || mode == 7; }

// The drive takes the parameter list length of the command block. A host
// that offers more data sees the rest as resid; one that offers less leaves
// the drive waiting for data that never comes, which the host adapter
// reports as a failed transfer (DID_ERROR) with nothing stored.
void answer_write_buffer(sim_drive *drive, const sg_io_hdr_t *h, scsi_answer *answer)
{
    const uint8_t *cdb = h->cmdp;
    unsigned mode = h->cmd_len >= 10 ? cdb[1] & 0x1F : 0;
    size_t buffer_id = h->cmd_len >= 10 ? cdb[2] : 0;
    size_t offset =
        h->cmd_len >= 10 ? static_cast<size_t>(cdb[3]) << 16 | static_cast<size_t>(cdb[4]) << 8 | cdb[5] : 0;
    size_t length =
        h->cmd_len >= 10 ? static_cast<size_t>(cdb[6]) << 16 | static_cast<size_t>(cdb[7]) << 8 | cdb[8] : 0;
    // Modes 4 and 5 take the whole image at offset 0 in buffer 0; some
    // vendors' drives take offsets in mode 5 all the same.
    bool bad_offset =
        (mode == 4 || mode == 5) && (buffer_id != 0 || (offset != 0 && !(mode == 5 && drive->mode5_offsets)));
    if (h->cmd_len < 10 || !(drive->modes & 1u << mode) || bad_offset ||
        offset + length > drive->buffer_size) {
        check_condition(answer, key_illegal_request, asc_invalid_field_in_cdb);
        drive->failed_since_open = true;
        return;
    }
    size_t offered = data_goes_out(h->dxfer_direction) ? h->dxfer_len : 0;
    if (offered < length) {
        answer->host_status = did_error;
        drive->failed_since_open = true;
        return;
    }
    if (length > 0) {
        if (drive->buffer.size() < offset + length)
            drive->buffer.resize(offset + length, 0);
        memcpy(drive->buffer.data() + offset, h->dxferp, length);
    }
    answer->data_out = static_cast<unsigned>(length);
    drive->accepted_since_open = true;
    if (is_microcode_mode(mode))
        drive->microcode_since_open = true;
}

void answer_fault(const sim_fault *fault, scsi_answer *answer)
{
    if (fault->how == how_status) {
        answer->status = static_cast<uint8_t>(fault->status);
        answer->sense = fault->sense;
    } else if (fault->transport == transport_host) {
        answer->host_status = did_error;
    } else if (fault->transport == transport_driver) {
        answer->driver_status = driver_timeout;
    } else {
        answer->host_status = did_time_out;
    }
    // Sense the kernel attached after a transport failure: its own error
    // handling, which may have reset the drive, asked for it.
    if (fault->how == how_transport && !fault->sense.empty()) {
        answer->status = status_check_condition;
        answer->sense = fault->sense;
    }
}

}  // namespace

const char *direction_name(int direction)
{
    switch (direction) {
    case SG_DXFER_NONE:
        return "none";
    case SG_DXFER_TO_DEV:
        return "to_dev";
    case SG_DXFER_FROM_DEV:
        return "from_dev";
    case SG_DXFER_TO_FROM_DEV:
        return "to_from_dev";
    case SG_DXFER_UNKNOWN:
        return "unknown";
    default:
        return "invalid";
    }
}

int scsi_sg_io(sim_fd *node, sim_drive *drive, void *arg)
{
    sim_event event = node_event("sg_io", node, drive);
    sg_io_hdr_t *h = static_cast<sg_io_hdr_t *>(arg);
    if (!h) {
        event["errno"] = EFAULT;
        event_write(event);
        return EFAULT;
    }
    if (h->cmdp && h->cmd_len >= 1 && h->cmd_len <= 16)
        event["cdb"] = hex_spaced(h->cmdp, h->cmd_len);
    event["dir"] = direction_name(h->dxfer_direction);
    event["len"] = h->dxfer_len;
    event["timeout"] = h->timeout;
    event["data"] = reinterpret_cast<uintptr_t>(h->dxferp);
    event["mx_sb_len"] = h->mx_sb_len;

    // The generic driver's first check: a device that has gone (deleted,
    // its driver detached) answers nothing on a descriptor still open on it.
    if (fd_detached(node, drive)) {
        event["errno"] = ENODEV;
        event_write(event);
        return ENODEV;
    }
    // The tape driver refuses pass-through on its node once a reset has lost
    // the tape's position; the generic node goes on answering.
    if (!fd_is_generic(node) && drive->position_lost) {
        event["errno"] = EIO;
        event_write(event);
        return EIO;
    }

    // The kernel's checks of the header, in its order.
    int error = 0;
    if (h->interface_id != 'S')
        error = EINVAL;
    else if (h->dxfer_len > max_transfer)
        error = EIO;
    else if (past_adapter_limit(drive, h->dxfer_len))
        error = EINVAL;
    else if (h->iovec_count != 0)  // scatter lists are not simulated
        error = EINVAL;
    else if (h->dxfer_len && !data_goes_in(h->dxfer_direction) && !data_goes_out(h->dxfer_direction))
        error = EINVAL;
    else if (h->cmd_len == 0 || h->cmd_len > 16)
        error = EINVAL;
    else if (!h->cmdp || (h->dxfer_len && !h->dxferp))
        error = EFAULT;
    if (error) {
        event["errno"] = error;
        event_write(event);
        return error;
    }

    const uint8_t *cdb = h->cmdp;
    int kind = kind_of_opcode(cdb[0]);
    if (kind >= 0)
        event["call"] = sim_kind_names[kind];
    const sim_fault *fault = kind >= 0 ? count_call(kind, drive) : nullptr;

    int64_t duration_us = 0;
    if (kind == kind_writebuf) {
        // Every WRITE BUFFER takes the drive its time, whatever becomes of it.
        duration_us = drive->writebuf_us;
        sim->clock_ns += duration_us * 1000;
        if (data_goes_out(h->dxfer_direction))
            event["bytes"] = hex_plain(static_cast<const uint8_t *>(h->dxferp), h->dxfer_len);
    }

    scsi_answer answer{};
    if (fault && fault->how == how_errno) {
        if (kind == kind_writebuf)
            drive->failed_since_open = true;
        event["errno"] = fault->error;
        event_write(event);
        return fault->error;
    }
    if (fault) {
        // A failed command changes nothing in the drive.
        answer_fault(fault, &answer);
        if (kind == kind_writebuf)
            drive->failed_since_open = true;
    } else if (!drive->unit_attentions.empty() && cdb[0] != op_inquiry && cdb[0] != op_request_sense) {
        // Not executed: the unit attention is reported, and so cleared.
        answer.status = status_check_condition;
        answer.sense = drive->unit_attentions.front();
        drive->unit_attentions.erase(drive->unit_attentions.begin());
    } else {
        switch (cdb[0]) {
        case op_test_unit_ready:
            answer_test_unit_ready(drive, &answer);
            break;
        case op_inquiry:
            answer_inquiry(drive, cdb, h->cmd_len, &answer);
            break;
        case op_request_sense:
            answer_request_sense(drive, cdb, h->cmd_len, &answer);
            break;
        case op_read_block_limits:
            answer.data_in = drive->block_limits;
            break;
        case op_write_buffer:
            answer_write_buffer(drive, h, &answer);
            break;
        default:
            check_condition(&answer, key_illegal_request, asc_invalid_opcode);
            break;
        }
    }

    // The transfer, then the header as the kernel fills it in. Data the
    // drive sends beyond the caller's buffer is an overrun, which the host
    // adapter reports (DID_ERROR); what fits has arrived.
    unsigned transferred = 0;
    if (answer.status == status_good && answer.host_status == 0 && answer.driver_status == 0) {
        if (data_goes_in(h->dxfer_direction)) {
            transferred = static_cast<unsigned>(min_size(answer.data_in.size(), h->dxfer_len));
            if (transferred)
                memcpy(h->dxferp, answer.data_in.data(), transferred);
            if (answer.data_in.size() > h->dxfer_len)
                answer.host_status = did_error;
        } else {
            transferred = answer.data_out;
        }
    }
    unsigned sense_written = 0;
    if (!answer.sense.empty()) {
        answer.driver_status |= driver_sense;
        if (h->sbp && h->mx_sb_len > 0) {
            sense_written = static_cast<unsigned>(min_size(answer.sense.size(), h->mx_sb_len));
            memcpy(h->sbp, answer.sense.data(), sense_written);
        }
    }
    h->status = answer.status;
    h->masked_status = static_cast<unsigned char>((answer.status >> 1) & 0x7F);
    h->msg_status = 0;
    h->host_status = answer.host_status;
    h->driver_status = answer.driver_status;
    h->sb_len_wr = static_cast<unsigned char>(sense_written);
    h->resid = static_cast<int>(h->dxfer_len - transferred);
    h->duration = static_cast<unsigned>(duration_us / 1000);
    h->info = (h->masked_status || h->host_status || h->driver_status) ? SG_INFO_CHECK : SG_INFO_OK;

    event["status"] = h->status;
    event["host_status"] = h->host_status;
    event["driver_status"] = h->driver_status;
    event["sb_len_wr"] = h->sb_len_wr;
    event["resid"] = h->resid;
    if (data_goes_in(h->dxfer_direction) && transferred)
        event["reply"] = hex_spaced(static_cast<const uint8_t *>(h->dxferp), transferred);
    event_write(event);
    return 0;
}
