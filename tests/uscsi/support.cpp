// Stand-ins for the console routines of main.cpp that uscsi.cpp calls.
#include "support.h"

#include "mcload.h"

#include <cstdarg>
#include <cstdio>

int32_t debug;
int discard_calls;

void print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

void discard_pending_input() { discard_calls++; }

void reset_support()
{
    debug = 0;
    discard_calls = 0;
}
