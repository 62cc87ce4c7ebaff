// write(2) as the kernel does it, with the signals a scenario raises at the
// program's own calls of write: one that arrives while the call is in
// progress is handled just before it returns, so a handler that writes can
// meet the next signal inside its own write. The C library's buffered output
// does not pass through here (it calls the kernel by itself); the program's
// direct calls do, and so do those of its signal handlers.
#include "real.h"
#include "sim.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

// How many of the program's writes are under way now (a handler that runs
// inside a write the signal broke off adds one), and the most since
// deepest_writes was last reset. Only this thread changes them.
volatile std::sig_atomic_t writes_under_way;
volatile std::sig_atomic_t most_writes_under_way;

}  // namespace

int deepest_writes(bool reset)
{
    const int most = most_writes_under_way;
    if (reset)
        most_writes_under_way = writes_under_way;
    return most;
}

SIM_EXPORT ssize_t write(int fd, const void *bytes, size_t length)
{
    if (!sim)
        return real_write()(fd, bytes, length);
    count_call(kind_write, nullptr);
    writes_under_way = writes_under_way + 1;
    if (writes_under_way > most_writes_under_way)
        most_writes_under_way = writes_under_way;
    ssize_t result = real_write()(fd, bytes, length);
    writes_under_way = writes_under_way - 1;
    int saved_errno = errno;
    raise_due_signals();
    errno = saved_errno;
    return result;
}
