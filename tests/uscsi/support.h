// What the pass-through needs from the program's console layer, for tests.
#pragma once

#include "capture.h"

// Calls of discard_pending_input since the last reset_support().
extern int discard_calls;

// Sets debug to 0 and the call count to 0.
void reset_support();
