// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// Which nodes may be opened. Closing a rewinding tape node rewinds the tape,
// even after a read-only open that sent nothing, so a node that is not the
// tape driver's no-rewind kind is refused before it is opened. Linux's st
// driver: character devices of major 9, the no-rewind nodes (nst0, nst0l
// ...) with bit 0x80 of the minor set.
//
// The node checked is the node opened: the path is looked up once, by an
// O_PATH open, which reaches no driver (nothing rewinds when it closes); its
// descriptor is checked, and the probe opens that same node through
// /proc/self/fd/N. A link swapped after the check changes nothing.
#include "record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned st_major = 9;
constexpr unsigned st_no_rewind = 0x80;

}  // namespace

int open_no_rewind_node(const std::string &path, int *fd, std::string *why)
{
    *fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (*fd < 0) {
        const int error = errno;
        *why =
            std::string("cannot be examined: ") + strerror(error) + " (errno " + std::to_string(error) + ")";
        return -1;
    }
    // statx, whose record is the same for every build, 32-bit time or not.
    struct statx st {};
    char text[160];
    if (statx(*fd, "", AT_EMPTY_PATH, STATX_TYPE, &st) != 0) {
        const int error = errno;
        snprintf(text, sizeof text, "cannot be examined: %s (errno %d)", strerror(error), error);
    } else if (!S_ISCHR(st.stx_mode)) {
        snprintf(text, sizeof text, "%s, not a tape node", file_type_name(st.stx_mode));
    } else if (st.stx_rdev_major != st_major) {
        snprintf(text, sizeof text, "a character device %u:%u, not a tape node (major %u)", st.stx_rdev_major,
                 st.stx_rdev_minor, st_major);
    } else if (!(st.stx_rdev_minor & st_no_rewind)) {
        snprintf(text, sizeof text,
                 "a rewinding tape node (minor %u, without 0x80): closing it would rewind the tape; "
                 "name its no-rewind node",
                 st.stx_rdev_minor);
    } else {
        return 0;
    }
    close(*fd);
    *fd = -1;
    *why = text;
    return -1;
}
