// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The scenario is written whole or not at all: into a new file beside the
// target, synced, then renamed over it, so that a full disk, a failed write
// or a stop in the middle leaves the old file byte for byte and no half
// file. Only a regular file is ever replaced: a device node, a directory or
// a link at the path is refused before any drive is touched. The new file is
// made before any drive is touched too, so that a folder that cannot take it
// ends the run with nothing sent; from then until it is in place, SIGINT,
// SIGTERM, SIGHUP and SIGQUIT remove it before they end the run.
#include "record.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

const char *file_type_name(unsigned mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a directory";
    case S_IFLNK:
        return "a symbolic link";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFIFO:
        return "a FIFO";
    case S_IFSOCK:
        return "a socket";
    default:
        return "of no known type";
    }
}

namespace {

// nullptr for a regular file, else what the path is.
const char *not_regular(mode_t mode) { return S_ISREG(mode) ? nullptr : file_type_name(mode); }

// -1 with *why when path names something other than a regular file.
int refuse_other_than_regular(const std::string &path, std::string *why)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    const char *kind = not_regular(st.st_mode);
    if (kind == nullptr)
        return 0;
    *why = std::string("is ") + kind + ", not a regular file; left as it is";
    return -1;
}

// Puts the new file in place: over the old one with force, else only where
// nothing is (RENAME_NOREPLACE, or a hard link where the file system has no
// such rename). Returns 0, or -1 with errno.
int publish(const char *temp, const char *path, bool force)
{
    if (force)
        return rename(temp, path);
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    if (link(temp, path) != 0)
        return -1;
    unlink(temp);
    return 0;
}

// The new file: its descriptor until it is written, and its name, for the
// signal handler to remove while new_name_live.
int new_fd = -1;
char new_name[4096];
volatile sig_atomic_t new_name_live;

constexpr int handled[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction before[std::size(handled)];
bool caught;

void handled_signals(sigset_t *set)
{
    sigemptyset(set);
    for (int signal : handled)
        sigaddset(set, signal);
}

// Removes the new file and ends the run as the signal would have: the
// default action, taken when the handler returns and the signal, raised
// again while blocked, is delivered.
void remove_and_end(int signal)
{
    const int saved_errno = errno;
    if (new_name_live)
        unlink(new_name);
    new_name_live = 0;
    struct sigaction fall {};
    fall.sa_handler = SIG_DFL;
    sigemptyset(&fall.sa_mask);
    sigaction(signal, &fall, nullptr);
    raise(signal);
    errno = saved_errno;
}

// A signal the run was started ignoring (nohup) stays ignored.
void catch_signals()
{
    if (caught)
        return;
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    handled_signals(&action.sa_mask);
    for (size_t i = 0; i < std::size(handled); i++) {
        sigaction(handled[i], nullptr, &before[i]);
        if (before[i].sa_handler != SIG_IGN)
            sigaction(handled[i], &action, nullptr);
    }
    caught = true;
}

void release_signals()
{
    if (!caught)
        return;
    for (size_t i = 0; i < std::size(handled); i++)
        sigaction(handled[i], &before[i], nullptr);
    caught = false;
}

int write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

int check_output_path(const std::string &path, bool force, std::string *why)
{
    if (refuse_other_than_regular(path, why) != 0)
        return -1;
    struct stat st {};
    if (!force && lstat(path.c_str(), &st) == 0) {
        *why = "exists; -f overwrites it";
        return -1;
    }
    return 0;
}

int create_new_file(const std::string &path, std::string *why)
{
    const size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    base.resize(base.size() < 200 ? base.size() : 200);  // room for the ending within a name's 255 bytes
    const std::string prefix = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "." + base +
                               ".new-" + std::to_string(getpid()) + "-";
    if (prefix.size() + 4 > sizeof new_name) {
        *why = std::string("cannot be written: ") + strerror(ENAMETOOLONG);
        return -1;
    }
    catch_signals();
    // Blocked while a name is tried, so that a signal finds either no file or ours.
    sigset_t blocked, before_mask;
    handled_signals(&blocked);
    sigprocmask(SIG_BLOCK, &blocked, &before_mask);
    for (int attempt = 0; new_fd < 0 && attempt < 100; attempt++) {
        snprintf(new_name, sizeof new_name, "%s%d", prefix.c_str(), attempt);
        new_fd = open(new_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        new_name_live = new_fd >= 0;
        if (new_fd < 0 && errno != EEXIST)
            break;
    }
    const int error = errno;
    sigprocmask(SIG_SETMASK, &before_mask, nullptr);
    errno = error;
    if (new_fd < 0) {
        *why = std::string("cannot be written: ") + strerror(errno);
        release_signals();
        return -1;
    }
    return 0;
}

void remove_new_file()
{
    if (new_fd >= 0)
        close(new_fd);
    new_fd = -1;
    if (new_name_live)
        unlink(new_name);
    new_name_live = 0;
    release_signals();
}

int write_whole_file(const std::string &path, const std::string &text, bool force, std::string *why)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = new_fd;
    new_fd = -1;
    int failed = write_all(fd, text);
    // A file system that cannot sync (EINVAL) keeps the data as well as it can.
    if (failed == 0 && fsync(fd) != 0 && errno != EINVAL)
        failed = -1;
    int error = errno;
    if (close(fd) != 0 && failed == 0) {
        failed = -1;
        error = errno;
    }
    const char *kind = nullptr;
    struct stat st {};
    if (failed == 0 && force && lstat(path.c_str(), &st) == 0)
        kind = not_regular(st.st_mode);  // it changed since the check
    if (failed == 0 && kind == nullptr) {
        // Once in place the file is no longer the signals' to remove.
        sigset_t blocked, before_mask;
        handled_signals(&blocked);
        sigprocmask(SIG_BLOCK, &blocked, &before_mask);
        if (publish(new_name, path.c_str(), force) == 0)
            new_name_live = 0;
        else
            failed = -1;
        error = errno;
        sigprocmask(SIG_SETMASK, &before_mask, nullptr);
    }
    if (failed != 0 || kind != nullptr) {
        remove_new_file();
        if (kind != nullptr)
            *why = std::string("is ") + kind + ", not a regular file; left as it is";
        else if (error == EEXIST)
            *why = "exists; -f overwrites it";
        else
            *why = std::string("cannot be written: ") + strerror(error);
        return -1;
    }
    release_signals();
    // The rename itself lasts once the folder is synced too.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}
