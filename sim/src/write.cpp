// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// write(2) as the kernel does it, with the signals a scenario raises at the
// program's own calls of write: one that arrives while the call is in
// progress is handled just before it returns, so a handler that writes can
// meet the next signal inside its own write. The C library's buffered output
// does not pass through here (it calls the kernel by itself); the program's
// direct calls do, and so do those of its signal handlers.
#include "real.h"
#include "sim.h"

#include <cerrno>
#include <unistd.h>

SIM_EXPORT ssize_t write(int fd, const void *bytes, size_t length)
{
    if (!sim)
        return real_write()(fd, bytes, length);
    count_call(kind_write, nullptr);
    write_begins();
    ssize_t result = real_write()(fd, bytes, length);
    write_ends();
    int saved_errno = errno;
    raise_due_signals();
    errno = saved_errno;
    return result;
}
