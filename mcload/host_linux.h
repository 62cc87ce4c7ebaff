// Linux host layer, the parts below host_uscsi that tests reach directly.
#pragma once

#include "uscsi.h"

#include <cstddef>

// Finds the SCSI generic node of the device open on fd through the sysfs tree
// at sysfs_root: <root>/dev/char/MAJ:MIN/device/generic links to .../sgN.
// Returns 0 with "/dev/sgN" in path, or -1 when there is none.
int sg_node_for(int fd, const char *sysfs_root, char *path, size_t size);

// Carries one request out on fd itself: SG_IO for a command block,
// SG_SCSI_RESET for a reset. Results as host_uscsi.
int sg_send(int fd, uscsi_request *request);

// host_uscsi with the sysfs tree at sysfs_root: the request goes to the
// generic node when there is one, else to fd.
int sg_uscsi(int fd, uscsi_request *request, const char *sysfs_root);
