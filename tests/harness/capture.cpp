// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

#include "capture.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A stream caught: the descriptor it had before, and the memory file that
// stands in for it.
struct caught {
    int fd;
    int saved = -1;
    int file = -1;
};

caught out_stream{STDOUT_FILENO}, err_stream{STDERR_FILENO};

void begin(caught *c)
{
    fflush(nullptr);
    c->file = memfd_create("captured", MFD_CLOEXEC);
    c->saved = dup(c->fd);
    if (c->file < 0 || c->saved < 0 || dup2(c->file, c->fd) < 0)
        abort();  // a test that cannot see the output would pass on nothing
}

std::string end(caught *c)
{
    fflush(nullptr);
    dup2(c->saved, c->fd);
    close(c->saved);
    std::string text;
    char buffer[4096];
    off_t at = 0;
    ssize_t got;
    while ((got = pread(c->file, buffer, sizeof buffer, at)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
        at += got;
    }
    close(c->file);
    c->saved = c->file = -1;
    return text;
}

}  // namespace

void start_capture()
{
    begin(&out_stream);
    begin(&err_stream);
}

captured stop_capture()
{
    captured c;
    c.err = end(&err_stream);
    c.out = end(&out_stream);
    return c;
}

void start_capture_out() { begin(&out_stream); }

std::string stop_capture_out() { return end(&out_stream); }

std::string capture_stderr(void (*fn)(void *), void *arg)
{
    begin(&err_stream);
    fn(arg);
    return end(&err_stream);
}
