/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// mcload-record: what it learns of one tape node, and the routines its files
// share.
//
//   sg.cpp        one read-only SCSI command through SG_IO
//   probe.cpp     the commands sent to one node, in their order
//   drive.cpp     a probed node as a scenario entry and drive
//   tape_node.cpp which nodes may be opened at all
//   file.cpp      the scenario written whole or not at all
//   main.cpp      command line, the directory scan, the file
//
// Only commands that change nothing in a drive are ever sent: REQUEST SENSE,
// INQUIRY (standard data and the pages 00h and 80h), READ BLOCK LIMITS, and
// the tape driver's MTIOCGET.
#pragma once

#include "scenario_model.h"

#include <cstdint>
#include <string>
#include <vector>

// How one SCSI command ended.
enum outcome_kind { outcome_good, outcome_errno, outcome_status, outcome_transport };

struct scsi_outcome {
    int kind;
    int error;                   // outcome_errno: the ioctl's errno
    int status;                  // outcome_status: the SCSI status byte
    std::vector<uint8_t> sense;  // outcome_status: the sense bytes the kernel wrote
    int host_status;             // outcome_transport
    int driver_status;
    std::vector<uint8_t> data;  // outcome_good: the bytes that came in
};

// Sense data the drive held and gave up while it was probed: the answers of
// REQUEST SENSE that said something, and the unit attentions that commands
// met before they were sent again.
struct held_sense {
    std::string by;              // the command that returned it
    std::vector<uint8_t> sense;  // as the device wrote it
    bool attention;              // sense key UNIT ATTENTION
};

struct node_record {
    std::string path;              // the node opened
    std::string name;              // its entry name in the scenario
    int open_errno;                // 0: it opened
    std::string sg_path;           // the SCSI generic node the commands went to, or empty
    scsi_outcome request_sense;    // the first REQUEST SENSE: what the drive held pending
    std::vector<held_sense> held;  // what it gave up, in order: the first is the pending sense
    bool attentions_left;          // REQUEST SENSE still returned a unit attention when the probe gave up
    scsi_outcome inquiry;          // INQUIRY for 48 bytes, as mcload reads it
    bool asked_full;               // the drive offers more than 48 bytes: asked again for all
    scsi_outcome full_inquiry;
    scsi_outcome pages;   // supported VPD pages (00h)
    bool serial_listed;   // 80h is among them
    scsi_outcome serial;  // unit serial number page (80h)
    scsi_outcome block_limits;
    int mtiocget_errno;  // 0: the tape driver answered
    long gstat;          // its generic status (GMT_ONLINE, GMT_DR_OPEN...)
};

// sg.cpp

// Opens the SCSI generic node sysfs names for the tape node fd, read-only,
// and keeps it only when it answers for the device fd was opened on;
// returns its descriptor (path in *path), or -1: commands go to fd.
int open_generic_node(int fd, std::string *path);
// Sends one command that moves at most `length` bytes from the drive.
scsi_outcome send_read_command(int fd, const uint8_t *cdb, unsigned cdb_length, unsigned length);

// probe.cpp

// Opens the node that path_fd (from open_no_rewind_node) names, read-only
// without waiting, through /proc/self/fd, and sends the commands.
void probe_node(node_record *record, int path_fd);

// True when sense data names a sense key, an ASC or an ASCQ.
bool sense_says_something(const std::vector<uint8_t> &sense);
// True when the sense data's key (fixed or descriptor format) is UNIT ATTENTION.
bool unit_attention_sense(const std::vector<uint8_t> &sense);
// True when a command ended in CHECK CONDITION with a unit attention.
bool met_unit_attention(const scsi_outcome &outcome);

// tape_node.cpp

// Looks path up once with O_PATH (reaching no driver) and checks that
// descriptor: 0 and it in *fd when it is a tape node that does not rewind
// when it is closed, the only kind the recorder opens; else -1 with the
// reason in *why, and nothing left open.
int open_no_rewind_node(const std::string &path, int *fd, std::string *why);

// file.cpp

// What a file of this st_mode (or stx_mode) is, for messages: "a directory",
// "a character device" ...
const char *file_type_name(unsigned mode);

// Refuses (-1, reason in *why) an existing path that is not a regular file,
// or any existing path without force; 0 otherwise.
int check_output_path(const std::string &path, bool force, std::string *why);
// Makes the new file in path's folder (.NAME.new-PID-N), before any drive is
// touched; until it is put in place or removed, SIGINT, SIGTERM, SIGHUP and
// SIGQUIT remove it and end the run as they would have. Returns 0, or -1
// with the reason in *why.
int create_new_file(const std::string &path, std::string *why);
// Writes text to the new file, synced and renamed over path (without force,
// never over an existing file); on any failure only that new file is
// removed. Returns 0, or -1 with the reason in *why.
int write_whole_file(const std::string &path, const std::string &text, bool force, std::string *why);
// Removes the new file, for a run that ends without writing it.
void remove_new_file();

// drive.cpp

// True when the node refused every request with ENOTTY: not a tape drive, a
// scenario entry without a drive.
bool answers_no_ioctl(const node_record &record);
// The scenario drive for a probed node; a line for the operator in *summary.
scenario_drive recorded_drive(const node_record &record, std::string *summary);
// Bytes as text a reader can see: printable ASCII as it is, control bytes
// (0x01-0x1F, 0x7F) as '.', the others and '\\' as \xNN.
std::string visible_text(const uint8_t *bytes, size_t length);
// A node's path or name for the terminal: control bytes (0x01-0x1F, 0x7F and
// the C1 controls 0x80-0x9F) as '.', every other byte as it is, so no name
// can end a line or move the cursor.
std::string visible_name(const std::string &name);
