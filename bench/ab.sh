#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# Compares two builds of libzorb40.so beside the peers, in several processes:
#   bench/ab.sh ZORB_BENCH A.so B.so [processes] [alternations] [bytes]
# Within a process both builds meet the same stack, mappings and load on the
# host; each process prints its own table, with the number of batches timed
# while its core was not shared (the host's other work on the same core is
# what moves deciphering's speed from run to run).
set -euo pipefail

if [[ $# -lt 3 ]]; then
    echo "usage: $0 ZORB_BENCH A.so B.so [processes] [alternations] [bytes]" >&2
    exit 2
fi
bench=$1 a=$2 b=$3 processes=${4:-5} alternations=${5:-40} bytes=${6:-65536}

for ((i = 1; i <= processes; ++i)); do
    echo "process $i"
    "$bench" --ab "$a" "$b" "$alternations" "$bytes" | sed -n "$((i == 1 ? 2 : 5)),\$p"
done
