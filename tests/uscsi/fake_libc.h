/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// A fake kernel below the Linux host layer: ioctl (SG_IO, SG_SCSI_RESET,
// MTIOCGET, SG_GET_SCSI_ID, BLKSECTGET and SG_GET_SG_TABLESIZE on a
// generic node, SCSI_IOCTL_GET_IDLUN and SCSI_IOCTL_GET_BUS_NUMBER on the
// tape descriptor), and open and close of
// SCSI generic nodes, defined in the test executable so that they take the
// place of the C library's. Every other
// request and path goes to the real C library.
#pragma once

#include <cstdint>
#include <scsi/sg.h>
#include <string>
#include <sys/mtio.h>
#include <vector>

// How the next SG_IO, SG_SCSI_RESET or MTIOCGET ends.
struct sg_outcome {
    int result = 0;  // returned by ioctl; with -1, errno is error
    int error = 0;
    uint8_t status = 0;
    uint8_t masked_status = 0;
    uint16_t host_status = 0;
    uint16_t driver_status = 0;
    uint8_t sb_len_wr = 0;
    int resid = 0;
    std::vector<uint8_t> sense;  // written into sbp (at most mx_sb_len bytes)
};

struct ioctl_call {
    int fd;
    unsigned long request;
    sg_io_hdr_t io;            // SG_IO: the header as handed over
    std::vector<uint8_t> cdb;  // SG_IO: cmd_len bytes of cmdp
    int reset_value;           // SG_SCSI_RESET: the argument
};

struct open_call {
    std::string path;
    int flags;
    int fd;  // -1 when refused
};

extern sg_outcome next_outcome;
extern struct mtget mtget_answer;  // what MTIOCGET reports
extern std::vector<ioctl_call> ioctl_calls;
extern std::string openable_sg;       // the one /dev/sg* path that opens
extern int sg_open_error;             // errno of the other /dev/sg* paths (ENOENT)
extern struct sg_scsi_id generic_id;  // what SG_GET_SCSI_ID reports on a generic node
extern int generic_id_error;          // when not 0, SG_GET_SCSI_ID fails with it
extern int generic_id_calls;
// What SCSI_IOCTL_GET_IDLUN (dev_id: target | lun << 8 | channel << 16) and
// SCSI_IOCTL_GET_BUS_NUMBER report on a descriptor that is no generic node:
// the tape descriptor's own device.
extern uint32_t tape_dev_id;
extern int tape_bus_number;
extern int tape_address_error;  // when not 0, both fail with it
extern int tape_address_calls;
extern std::vector<open_call> sg_opens;
// What BLKSECTGET (bytes) and SG_GET_SG_TABLESIZE answer on a generic node
// open now; 0: refused with EINVAL, as every other descriptor refuses them.
extern int blksectget_answer;
extern int sg_tablesize_answer;
extern std::vector<int> limit_fds;  // the descriptors either was asked on
extern std::vector<int> sg_closes;

void reset_fake_libc();
// The device behind every generic node open now goes away: SG_IO and
// SG_SCSI_RESET on those descriptors fail with ENODEV (as calls), as the
// kernel's generic driver answers for a detached device. Nodes opened later
// are another device's and answer as before.
void detach_open_nodes();
