/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// The host layer: how a user-SCSI request and the drive-type request reach
// the tape driver, and how a device descriptor is closed. The build links
// exactly one platform file behind these four calls (host_uscsi.cpp: the
// host's own ioctl; host_linux.cpp: SCSI generic).
#pragma once

#include "uscsi.h"

// Sends one user-SCSI request (a command block, or a reset when uscsi_cdb is
// null and USCSI_RESET_LUN, USCSI_RESET or USCSI_RESET_ALL is set) to the device open on fd.
// Returns 0 when the request reached the device: its status is then in
// uscsi_status and, after a failed command, its sense data in uscsi_rqbuf,
// with uscsi_rqresid counting the sense bytes not written where the host
// knows it. Returns -1 with errno set when the host could not carry the
// request out (EIO for a transport failure).
int host_uscsi(int fd, uscsi_request *request);

// The tape driver's drive-type request on the device open on fd: fills the
// request's buffer (request->size bytes). Returns 0, or -1 with errno set
// when the driver refuses.
int host_drive_type(int fd, drive_type_request *request);

// The largest data transfer, in bytes, that one request of host_uscsi can
// carry to the device open on fd (what its host adapter takes in one
// command). Returns 0 when the host does not say.
int64_t host_max_transfer(int fd);

// Closes a device descriptor and what the host layer keeps open for it.
// Every descriptor that host_uscsi has served is closed through it: a
// descriptor closed otherwise leaves its route behind for the next
// descriptor of that number. Returns close's result, errno as close sets it.
int host_close(int fd);
