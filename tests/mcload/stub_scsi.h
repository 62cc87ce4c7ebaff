/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// Knobs of the stub pass-through that main.cpp runs on in-process.
#pragma once
#include <cstdint>

extern int stub_fail_malloc;           // non-zero: main.cpp's malloc gives null
extern int stub_fail_calloc;           // non-zero: main.cpp's calloc gives null
extern uint8_t stub_inquiry_data[48];  // what scsi_inquiry hands out
extern int stub_drive_type_errno;      // non-zero: the drive-type request is refused so
extern int stub_request_sense_calls;   // REQUEST SENSE requests seen
extern int stub_waits;                 // waits main.cpp began (each ends at once)
