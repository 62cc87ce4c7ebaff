// Which nodes named on the command line may be opened. Closing a rewinding
// tape node rewinds the tape, even after a read-only open that sent nothing,
// so a node that is not the tape driver's no-rewind kind is refused by name
// before any node is opened. Linux's st driver: character devices of major 9,
// the no-rewind nodes (nst0, nst0l ...) with bit 0x80 of the minor set.
#include "record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr unsigned st_major = 9;
constexpr unsigned st_no_rewind = 0x80;

}  // namespace

int check_no_rewind_node(const std::string &path, std::string *why)
{
    // statx, whose record is the same for every build, 32-bit time or not;
    // it follows a link, as the open would.
    struct statx st {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE, &st) != 0) {
        const int error = errno;
        *why =
            std::string("cannot be examined: ") + strerror(error) + " (errno " + std::to_string(error) + ")";
        return -1;
    }
    char text[160];
    if (!S_ISCHR(st.stx_mode)) {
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
    *why = text;
    return -1;
}
