// A pass-through and host layer that touch no device, for main.cpp run
// in-process, and the allocation switch, the image reads and the waits its
// test object calls through.
#include "stub_scsi.h"

#include "host.h"
#include "mcload.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

int stub_fail_malloc;
int stub_fail_calloc;
uint8_t stub_inquiry_data[48];
int stub_drive_type_errno;
int stub_request_sense_calls;
ssize_t (*stub_read)(int fd, void *buffer, size_t count);
int stub_waits;

extern "C" void *mcload_test_malloc(size_t size)
{
    if (stub_fail_malloc) {
        errno = ENOMEM;
        return nullptr;
    }
    return malloc(size);
}

extern "C" void *mcload_test_calloc(size_t count, size_t size)
{
    if (stub_fail_calloc) {
        errno = ENOMEM;
        return nullptr;
    }
    return calloc(count, size);
}

extern "C" ssize_t mcload_test_read(int fd, void *buffer, size_t count)
{
    return stub_read != nullptr ? stub_read(fd, buffer, count) : read(fd, buffer, count);
}

// Every wait ends at once: the waits themselves are tested through the
// simulator's clock.
extern "C" int mcload_test_clock_nanosleep(clockid_t, int, const timespec *, timespec *)
{
    ++stub_waits;
    return 0;
}

void uscsi_request_sense(int) { ++stub_request_sense_calls; }

uint8_t *scsi_inquiry(int)
{
    uint8_t *data = static_cast<uint8_t *>(malloc(sizeof stub_inquiry_data));
    if (data != nullptr)
        memcpy(data, stub_inquiry_data, sizeof stub_inquiry_data);
    return data;
}

int uscsi_read_block_limits(int) { return -1; }
int scsi_writebuf(int, const uint8_t *, int, int, int, int) { return -1; }
int scsi_reset(int) { return -1; }

int host_drive_type(int, drive_type_request *request)
{
    if (stub_drive_type_errno != 0) {
        errno = stub_drive_type_errno;
        return -1;
    }
    memset(request->buffer, 0, static_cast<size_t>(request->size));
    return 0;
}

int host_close(int fd) { return close(fd); }
