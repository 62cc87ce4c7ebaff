// What mcload's routines print, caught in memory: standard output is a
// memory stream while the fuzzer runs, emptied before each call. A target
// that links capture.cpp starts the capture in its LLVMFuzzerInitialize.
#pragma once

#include <stddef.h>

#include <string>

// Points stdout at the memory stream (once).
void capture_start();
// Forgets what was printed so far.
void capture_clear();
// What was printed since the last clear.
std::string capture_text();
