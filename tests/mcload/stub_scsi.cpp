// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// A pass-through and host layer that touch no device, for main.cpp run
// in-process, and the allocation switch and the waits, set as its test
// object's hooks.
#include "stub_scsi.h"

#include "main_under_test.h"

#include "host.h"
#include "mcload.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

int stub_fail_malloc;
int stub_fail_calloc;
uint8_t stub_inquiry_data[48];
int stub_drive_type_errno;
int stub_request_sense_calls;
int stub_waits;

namespace {

void *stub_malloc(size_t size)
{
    if (stub_fail_malloc) {
        errno = ENOMEM;
        return nullptr;
    }
    return malloc(size);
}

void *stub_calloc(size_t count, size_t size)
{
    if (stub_fail_calloc) {
        errno = ENOMEM;
        return nullptr;
    }
    return calloc(count, size);
}

// Every wait ends at once: the waits themselves are tested through the
// simulator's clock.
int stub_wait(clockid_t, int, const timespec *, timespec *)
{
    ++stub_waits;
    return 0;
}

// main.cpp's calls go to the knobs above from the start, before any test runs.
[[maybe_unused]] const bool hooks_set = [] {
    mcload_hooks.malloc = stub_malloc;
    mcload_hooks.calloc = stub_calloc;
    mcload_hooks.clock_nanosleep = stub_wait;
    return true;
}();

}  // namespace

void uscsi_request_sense(int) { ++stub_request_sense_calls; }

uint8_t *scsi_inquiry(int)
{
    uint8_t *data = static_cast<uint8_t *>(malloc(sizeof stub_inquiry_data));
    if (data != nullptr)
        memcpy(data, stub_inquiry_data, sizeof stub_inquiry_data);
    return data;
}

uint8_t *scsi_inquiry_serial(int, int *) { return nullptr; }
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

int64_t host_max_transfer(int) { return 0; }
int host_close(int fd) { return close(fd); }
