// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Host layer of a system whose tape driver takes the user-SCSI request and
// the drive-type request itself: both are handed over unchanged.
#include "host.h"
#include "uscsi.h"

#include <cstdint>
#include <sys/ioctl.h>
#include <unistd.h>

int host_uscsi(int fd, uscsi_request *request) { return ioctl(fd, USCSICMD, request); }

int host_drive_type(int fd, drive_type_request *request) { return ioctl(fd, MTIOCGETDRIVETYPE, request); }

// The host keeps nothing open beside the descriptor.
int host_close(int fd) { return close(fd); }

// The host's driver does not say what its adapter takes: the drive's block
// limit alone bounds a command.
int64_t host_max_transfer(int) { return 0; }
