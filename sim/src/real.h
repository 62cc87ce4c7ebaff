/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// The C library's own functions, one typed way: SIM_REAL(name) declares
// real_name(), which gives the next definition of `name` after this library
// (the C library, or the AddressSanitizer runtime's interceptor in front of
// it) as a pointer of the type the C library declares, looked up once with
// dlsym(RTLD_NEXT). A call that is not ours goes on through it:
// real_open()(path, flags, mode). A name the C library lacks stops the
// process with that name, rather than hand back a null pointer to call.
// The simulator's own code calls an interposed name through real_ alone
// (scripts/check_real_calls.sh, in the tests, holds it to that).
//
// The pointer lives in a plain static, constant-initialised: no guard and no
// constructor, so it is valid from the first call the program makes, even
// one made before the constructors have run.
//
// A file that interposes a name declares its real_ in its own anonymous
// namespace; the names several files call are declared below (their types
// are the same under every file's build settings). time64.cpp, where struct
// stat is another record, declares the 64-bit-time names under their own.
#pragma once

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Says which name is missing, through the kernel itself (write may be the
// very name), and aborts.
[[noreturn]] inline void real_missing(const char *symbol)
{
    static const char prefix[] = "mcload-sim: the C library has no ";
    syscall(SYS_write, 2, prefix, sizeof prefix - 1);
    syscall(SYS_write, 2, symbol, strlen(symbol));
    syscall(SYS_write, 2, "\n", 1);
    abort();
}

// real_name() for the C library's `symbol` of function type `...`: for the
// names the headers do not declare (the fortified and 64-bit-time aliases).
#define SIM_REAL_AS(name, symbol, ...)                                                                       \
    inline auto *real_##name()                                                                               \
    {                                                                                                        \
        using real_type = __VA_ARGS__;                                                                       \
        static real_type *pointer = nullptr;                                                                 \
        if (!pointer) {                                                                                      \
            pointer = reinterpret_cast<real_type *>(dlsym(RTLD_NEXT, symbol));                               \
            if (!pointer)                                                                                    \
                real_missing(symbol);                                                                        \
        }                                                                                                    \
        return pointer;                                                                                      \
    }

// real_name() for a name the C library's headers declare, with their type.
#define SIM_REAL(name) SIM_REAL_AS(name, #name, decltype(::name))

SIM_REAL(open)
SIM_REAL(close)
SIM_REAL(write)
SIM_REAL(ioctl)
