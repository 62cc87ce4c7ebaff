/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// Linux host layer, the parts below host_uscsi that tests reach directly.
#pragma once

#include "uscsi.h"

#include <cstddef>
#include <cstdint>

// Finds the SCSI generic node of the device open on fd through the sysfs tree
// at sysfs_root: <root>/dev/char/MAJ:MIN/device/generic links to .../sgN.
// Returns 0 with "/dev/sgN" in path, or -1 when there is none.
int sg_node_for(int fd, const char *sysfs_root, char *path, size_t size);

// A SCSI device's address: host, channel, target (id) and lun.
struct scsi_address {
    int host;
    int channel;
    int target;
    int lun;
};

// The address of the device behind the tape node open on fd, from the sysfs
// tree at sysfs_root: <root>/dev/char/MAJ:MIN/device links to .../H:C:T:L.
// Returns 0, or -1 when sysfs does not say. A lookup by device number: once
// the device has gone it names whatever device now has the number.
int tape_address_for(int fd, const char *sysfs_root, scsi_address *address);

// The address of the device behind the SCSI node open on fd, asked of the
// descriptor itself: SCSI_IOCTL_GET_BUS_NUMBER gives the host, and
// SCSI_IOCTL_GET_IDLUN the channel, target and lun (8 bits each). Returns 0,
// or -1 with errno set: ENODEV once that device has gone, whatever sysfs
// names by now; EIO from a tape driver that has lost its tape's position,
// whose device is still there.
int descriptor_address(int fd, scsi_address *address);

// The address of the device behind the generic node open on sg
// (SG_GET_SCSI_ID). Returns 0, or -1 with errno set.
int generic_address(int sg, scsi_address *address);

// Carries one request out on fd itself: SG_IO for a command block,
// SG_SCSI_RESET for a reset. Results as host_uscsi.
int sg_send(int fd, uscsi_request *request);

// host_uscsi with the sysfs tree at sysfs_root. The first request on fd
// opens the generic node sysfs names and keeps it when it answers for the
// tape descriptor's own device (SG_GET_SCSI_ID against descriptor_address);
// until host_close(fd) every request on fd goes to that node, and fails
// there with the kernel's ENODEV once the device has gone. Without such a
// node at the first request, they go to fd, and a reset there counts as
// done only when fd's device still answers descriptor_address afterwards.
int sg_uscsi(int fd, uscsi_request *request, const char *sysfs_root);

// host_max_transfer with the sysfs tree at sysfs_root, asked on the node that
// sg_uscsi sends fd's requests to: the smaller of BLKSECTGET (bytes) and
// SG_GET_SG_TABLESIZE pages, either alone when the other is refused, 0 when
// both are.
int64_t sg_max_transfer(int fd, const char *sysfs_root);
