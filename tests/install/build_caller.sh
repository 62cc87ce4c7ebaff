#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# Builds a caller of libzorb40 against an installed prefix, as its users
# would, and runs it on the installed library.
#
#   build_caller.sh pkg-config <prefix> <libdir> <source> <expected output> <work dir> <cc> <cflags>
#   build_caller.sh cmake      <prefix> <libdir> <source> <expected output> <work dir> <cc> <cflags> <project> <cmake>
set -euo pipefail

how=$1 prefix=$2 libdir=$3 source=$4 expected=$5 work=$6 cc=$7 cflags=$8
rm -rf "$work"
mkdir -p "$work"
read -ra flags <<<"$cflags"

case $how in
    pkg-config)
        export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
        export PKG_CONFIG_LIBDIR=$PKG_CONFIG_PATH
        read -ra zorb <<<"$(pkg-config --cflags --libs zorb40)"
        "$cc" "${flags[@]}" -std=c11 -Wall -Wextra -Werror -o "$work/zorb40_example" "$source" "${zorb[@]}"
        # Only zorb40.h is there to include.
        echo '#include "round_engine.h"' >"$work/internal.c"
        if "$cc" "${flags[@]}" -c -o "$work/internal.o" "$work/internal.c" "${zorb[@]}" 2>/dev/null; then
            echo "round_engine.h is reachable through pkg-config's flags" >&2
            exit 1
        fi
        program=$work/zorb40_example
        ;;
    cmake)
        project=$9 cmake=${10}
        "$cmake" -S "$project" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLE="$source" \
            -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags -std=c11 -Wall -Wextra -Werror" \
            -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
        "$cmake" --build "$work/build"
        program=$work/build/zorb40_example
        ;;
    *) echo "build_caller.sh: pkg-config or cmake, not $how" >&2; exit 2 ;;
esac

# The program must find the staged library by its SONAME, not a copy of the
# build tree.
export LD_LIBRARY_PATH=$prefix/$libdir
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(libzorb40[^]]*\)\].*/\1/p')
[[ $needed == libzorb40.so.1 ]] || { echo "the caller needs '$needed', not libzorb40.so.1" >&2; exit 1; }
"$program" >"$work/output"
diff -u "$expected" "$work/output"
echo "$how: the example ran on $prefix/$libdir/libzorb40.so.1"
