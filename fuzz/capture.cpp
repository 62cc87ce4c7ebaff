/*
 * Swaps stdout for a stream over one static 64 KiB array; its position, rewound by each clear,
 * marks where the current text ends.
 */
#include "capture.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

char buffer[1 << 16];

} // namespace

void capture_start()
{
    static bool started = false;
    if (started)
        return;
    FILE *stream = fmemopen(buffer, sizeof buffer, "w");
    if (stream == nullptr)
        abort();
    stdout = stream;
    started = true;
}

void capture_clear()
{
    fflush(stdout);
    rewind(stdout);
}

std::string capture_text()
{
    fflush(stdout);
    // Bytes of an earlier, longer text may still lie past this position.
    const long length = ftell(stdout);
    return std::string(buffer, length > 0 ? size_t(length) : 0);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    capture_start();
    return 0;
}
