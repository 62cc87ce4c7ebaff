// mcload's main.cpp as a test object: its entry point renamed so that the
// test runner's own main stands, and its allocations routed through
// stub_scsi.cpp, where a test can make them fail. The C library's headers
// come first, unrenamed; main.cpp's own includes of them are then no-ops.
#include <cstddef>
#include <cstdlib>

extern "C" void *mcload_test_malloc(size_t size);
extern "C" void *mcload_test_calloc(size_t count, size_t size);

#define main mcload_main
#define malloc mcload_test_malloc
#define calloc mcload_test_calloc
#include "main.cpp"
