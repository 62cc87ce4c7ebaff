// mcload-record: what it learns of one tape node, and the routines its files
// share.
//
//   sg.cpp        one read-only SCSI command through SG_IO
//   probe.cpp     the commands sent to one node, in their order
//   drive.cpp     a probed node as a scenario entry and drive
//   main.cpp      command line, the directory scan, the file
//
// Only commands that change nothing in a drive are ever sent: REQUEST SENSE,
// INQUIRY (standard data and the pages 00h and 80h), READ BLOCK LIMITS, and
// the tape driver's MTIOCGET.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

using ordered_json = nlohmann::ordered_json;

// How one SCSI command ended.
enum outcome_kind { outcome_good, outcome_errno, outcome_status, outcome_transport };

struct scsi_outcome {
    int kind;
    int error;                   // outcome_errno: the ioctl's errno
    int status;                  // outcome_status: the SCSI status byte
    std::vector<uint8_t> sense;  // outcome_status: the sense bytes the kernel wrote
    int host_status;             // outcome_transport
    int driver_status;
    std::vector<uint8_t> data;   // outcome_good: the bytes that came in
};

struct node_record {
    std::string path;  // the node opened
    std::string name;  // its entry name in the scenario
    int open_errno;    // 0: it opened
    std::string sg_path;            // the SCSI generic node the commands went to, or empty
    scsi_outcome request_sense;     // the first REQUEST SENSE: what the drive held pending
    scsi_outcome inquiry;           // INQUIRY for 48 bytes, as mcload reads it
    bool asked_full;                // the drive offers more than 48 bytes: asked again for all
    scsi_outcome full_inquiry;
    scsi_outcome pages;             // supported VPD pages (00h)
    bool serial_listed;             // 80h is among them
    scsi_outcome serial;            // unit serial number page (80h)
    scsi_outcome block_limits;
    int mtiocget_errno;             // 0: the tape driver answered
    long gstat;                     // its generic status (GMT_ONLINE, GMT_DR_OPEN...)
};

// sg.cpp

// Opens the SCSI generic node sysfs names for the tape node fd, read-only;
// returns its descriptor (path in *path), or -1 when there is none.
int open_generic_node(int fd, std::string *path);
// Sends one command that moves at most `length` bytes from the drive.
scsi_outcome send_read_command(int fd, const uint8_t *cdb, unsigned cdb_length, unsigned length);

// probe.cpp

// Opens record->path read-only without waiting and sends the commands.
void probe_node(node_record *record);

// drive.cpp

// True when the node refused every request with ENOTTY: not a tape drive, a
// scenario entry without a drive.
bool answers_no_ioctl(const node_record &record);
// The scenario drive for a probed node; a line for the operator in *summary.
ordered_json drive_json(const node_record &record, std::string *summary);
// Bytes as text a reader can see: printable ASCII as it is, others as \xNN.
std::string visible_text(const uint8_t *bytes, size_t length);
