// What the pass-through needs from the program's console layer, for tests,
// and the capture of both output streams.
#pragma once

#include <string>

// Calls of discard_pending_input since the last reset_support().
extern int discard_calls;

// Sets debug to 0 and the call count to 0.
void reset_support();

// The texts written to standard output and standard error, at the
// descriptor level, between start_capture() and stop_capture().
struct captured {
    std::string out;
    std::string err;
};
void start_capture();
captured stop_capture();
