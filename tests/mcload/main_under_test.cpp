// mcload's main.cpp as a test object: its entry point renamed so that the
// test runner's own main stands, and its allocations, its reads and its waits
// routed through stub_scsi.cpp, where a test can make them fail, come in
// pieces, or end at once. The C library's headers come first, unrenamed;
// main.cpp's own includes of them are then no-ops.
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

extern "C" void *mcload_test_malloc(size_t size);
extern "C" void *mcload_test_calloc(size_t count, size_t size);
extern "C" ssize_t mcload_test_read(int fd, void *buffer, size_t count);
extern "C" int mcload_test_clock_nanosleep(clockid_t id, int flags, const timespec *request, timespec *rest);

#define main mcload_main
#define malloc mcload_test_malloc
#define calloc mcload_test_calloc
#define read mcload_test_read
#define clock_nanosleep mcload_test_clock_nanosleep
#include "main.cpp"
