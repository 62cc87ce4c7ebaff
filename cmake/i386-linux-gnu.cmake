# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# 32-bit x86 on an x86_64 Debian host: the host's g++ with -m32
# (g++-multilib) and the i386 libraries of its multiarch folders. The i386
# presets set CMAKE_C_FLAGS and CMAKE_CXX_FLAGS themselves, -m32 beside the
# warnings, which takes the place of the two compile flags below.
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
