// The commands sent to one node, in their order. REQUEST SENSE comes first,
// as in mcload's probe: it returns what the drive held pending and clears it,
// so its first answer is the one that was there.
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
constexpr unsigned most = 255;  // the largest one-byte allocation length

scsi_outcome request_sense(int fd)
{
    const uint8_t cdb[6] = {op_request_sense, 0, 0, 0, most, 0};
    return send_read_command(fd, cdb, sizeof cdb, most);
}

// Standard INQUIRY data (page < 0), or the vital product data page `page`.
scsi_outcome inquiry(int fd, int page, unsigned length)
{
    const uint8_t cdb[6] = {op_inquiry, static_cast<uint8_t>(page < 0 ? 0 : 1),
                            static_cast<uint8_t>(page < 0 ? 0 : page), 0, static_cast<uint8_t>(length), 0};
    return send_read_command(fd, cdb, sizeof cdb, length);
}

scsi_outcome read_block_limits(int fd)
{
    const uint8_t cdb[6] = {op_read_block_limits, 0, 0, 0, 0, 0};
    return send_read_command(fd, cdb, sizeof cdb, 6);
}

// A page's list of bytes after its 4-byte header, cut to what came in.
std::vector<uint8_t> page_body(const scsi_outcome &page)
{
    if (page.kind != outcome_good || page.data.size() < 4)
        return {};
    size_t length = page.data[3];
    if (length > page.data.size() - 4)
        length = page.data.size() - 4;
    return std::vector<uint8_t>(page.data.begin() + 4, page.data.begin() + 4 + static_cast<std::ptrdiff_t>(length));
}

}  // namespace

void probe_node(node_record *record)
{
    const int fd = open(record->path.c_str(), O_RDONLY | O_NDELAY);
    if (fd < 0) {
        record->open_errno = errno;
        return;
    }
    std::string sg_path;
    const int sg = open_generic_node(fd, &sg_path);
    const int scsi = sg >= 0 ? sg : fd;
    record->sg_path = sg_path;

    record->request_sense = request_sense(scsi);
    record->inquiry = inquiry(scsi, -1, mcload_inquiry_length);
    const std::vector<uint8_t> &data = record->inquiry.data;
    if (record->inquiry.kind == outcome_good && data.size() == mcload_inquiry_length) {
        // Byte 4 is the additional length: the drive offers that many bytes after the first five.
        unsigned offered = data[4] + 5u;
        if (offered > most)
            offered = most;
        if (offered > mcload_inquiry_length) {
            record->asked_full = true;
            record->full_inquiry = inquiry(scsi, -1, offered);
        }
    }
    if (record->inquiry.kind == outcome_good) {
        record->pages = inquiry(scsi, page_supported, most);
        for (uint8_t page : page_body(record->pages))
            if (page == page_serial)
                record->serial_listed = true;
        if (record->serial_listed)
            record->serial = inquiry(scsi, page_serial, most);
    }
    record->block_limits = read_block_limits(scsi);

    // The drive-type query goes to the tape driver's own node.
    struct mtget status{};
    record->mtiocget_errno = ioctl(fd, MTIOCGET, &status) == 0 ? 0 : errno;
    record->gstat = status.mt_gstat;

    if (sg >= 0)
        close(sg);
    close(fd);
}
