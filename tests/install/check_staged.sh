#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# The files `cmake --install` put under a prefix, exactly.
#
#   check_staged.sh <prefix> <libdir relative to it> <build type> <version>
set -euo pipefail

prefix=$1
libdir=$2
config=${3,,}
version=$4
actual=$(cd "$prefix" && find . ! -type d -printf '%p %y %l\n' | sort)
expected=$(sort <<EOF_LIST
./sbin/mcload f 
./share/man/man8/mcload.8.gz f 
./lib/udev/rules.d/60-mcload-rmt.rules f 
./$libdir/libzorb40.so.$version f 
./$libdir/libzorb40.so.1 l libzorb40.so.$version
./$libdir/libzorb40.so l libzorb40.so.1
./include/zorb40.h f 
./$libdir/pkgconfig/zorb40.pc f 
./$libdir/cmake/zorb40/zorb40-config.cmake f 
./$libdir/cmake/zorb40/zorb40-config-version.cmake f 
./$libdir/cmake/zorb40/zorb40-targets.cmake f 
./$libdir/cmake/zorb40/zorb40-targets-$config.cmake f 
./share/man/man3/zorb40.3.gz f 
EOF_LIST
)
if [[ $actual != "$expected" ]]; then
    echo "installed files differ from the list (< expected, > installed):" >&2
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    exit 1
fi
[[ -x $prefix/sbin/mcload ]] || { echo "sbin/mcload is not executable" >&2; exit 1; }
pc_version=$(sed -n 's/^Version: //p' "$prefix/$libdir/pkgconfig/zorb40.pc")
[[ $pc_version == "$version" ]] || { echo "zorb40.pc says version '$pc_version', not $version" >&2; exit 1; }
echo "$(grep -c . <<<"$actual") files, as listed"
