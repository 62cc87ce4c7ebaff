/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// The records mcload hands to the host's tape driver: the user-SCSI request
// with its request code and flags, and the drive-type request. The host layer
// (host.h and the platform files) needs these and nothing else of mcload.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// User-SCSI pass-through: request record, request code and flags.
// The record has the layout the host's driver expects from a 32-bit process.

struct uscsi_request {
    int32_t uscsi_flags;     // request flags, USCSI_* below
    int16_t uscsi_status;    // SCSI status byte returned by the driver
    int16_t uscsi_timeout;   // time limit in seconds
    uint8_t *uscsi_cdb;      // command block, or null (a reset)
    uint8_t *uscsi_bufaddr;  // data buffer, or null
    uint32_t uscsi_buflen;   // data transfer length
    uint32_t uscsi_resid;    // bytes not transferred (returned; not read)
    uint8_t uscsi_cdblen;    // command block bytes sent: 6 or 10
    uint8_t uscsi_rqlen;     // size of the sense buffer
    uint8_t uscsi_rqstatus;  // status of the automatic REQUEST SENSE (not read)
    uint8_t uscsi_rqresid;   // sense bytes not transferred (not read)
    uint8_t *uscsi_rqbuf;    // sense buffer for the automatic REQUEST SENSE
    void *uscsi_reserved;    // left zero
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(uscsi_request) == 36, "32-bit request record is 36 bytes");
#endif

constexpr int USCSICMD = 0x4C9;

constexpr int USCSI_WRITE = 0x00000;
constexpr int USCSI_SILENT = 0x00001;
constexpr int USCSI_DIAGNOSE = 0x00002;
constexpr int USCSI_ISOLATE = 0x00004;
constexpr int USCSI_READ = 0x00008;
constexpr int USCSI_RESET = 0x04000;
constexpr int USCSI_RESET_ALL = 0x08000;
constexpr int USCSI_RQENABLE = 0x10000;
constexpr int USCSI_RESET_LUN = 0x40000;

// ---------------------------------------------------------------------------
// The tape driver's drive-type request and its record.

constexpr int MTIOCGETDRIVETYPE = 0x6D03;
constexpr int DRIVE_TYPE_SIZE = 120;

struct drive_type_request {
    int32_t size;     // always DRIVE_TYPE_SIZE
    uint8_t *buffer;  // DRIVE_TYPE_SIZE bytes the driver fills
};
