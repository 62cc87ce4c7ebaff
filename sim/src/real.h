// The C library's own functions, one typed way: SIM_REAL(name) declares
// real_name(), which gives the next definition of `name` after this library
// (the C library, or the AddressSanitizer runtime's interceptor in front of
// it) as a pointer of the type the C library declares, looked up once with
// dlsym(RTLD_NEXT); null if there is none. A call that is not ours goes on
// through it: real_open()(path, flags, mode).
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

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// real_name() for the C library's `symbol` of function type `...`: for the
// names the headers do not declare (the fortified and 64-bit-time aliases).
#define SIM_REAL_AS(name, symbol, ...)                                                                       \
    inline auto *real_##name()                                                                               \
    {                                                                                                        \
        using real_type = __VA_ARGS__;                                                                       \
        static real_type *pointer = nullptr;                                                                 \
        static bool looked_up = false;                                                                       \
        if (!looked_up) {                                                                                    \
            pointer = reinterpret_cast<real_type *>(dlsym(RTLD_NEXT, symbol));                               \
            looked_up = true;                                                                                \
        }                                                                                                    \
        return pointer;                                                                                      \
    }

// real_name() for a name the C library's headers declare, with their type.
#define SIM_REAL(name) SIM_REAL_AS(name, #name, decltype(::name))

SIM_REAL(open)
SIM_REAL(close)
SIM_REAL(write)
SIM_REAL(ioctl)
