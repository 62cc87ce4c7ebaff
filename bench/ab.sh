#!/usr/bin/env bash
# Compares two builds of libzorb40.so beside the peers, in several processes:
#   bench/ab.sh ZORB_BENCH A.so B.so [processes] [alternations] [bytes]
# Within a process both builds meet the same stack and mappings; the layout
# changes from process to process (address randomisation), which is what
# moved the deciphering loop's speed, so each process prints its own table.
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
