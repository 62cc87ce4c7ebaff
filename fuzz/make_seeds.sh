#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# Writes the seed corpora into corpus/<target>/: a handful of small inputs
# per target, by hand or from simple patterns. Inputs that once crashed a
# target are kept beside them (named regress-*) and are not touched here.
set -euo pipefail
cd "$(dirname "$0")/corpus"

# n bytes of decimal digits and line ends, then a tail: the fuzzers draw
# their choices from the end of the input and their bytes from the front.
pattern() {
    local n=$1 tail=$2
    head -c "$n" < <(seq 1 100000)
    printf "$tail"
}

for target in zorb_cbc_fuzz zorb_keys_fuzz zorb_string2key_fuzz; do
    mkdir -p "$target"
    pattern 0 '' >"$target/seed-empty"
    pattern 20 '\x00\x00\x00\x00\x00\x00\x00\x00' >"$target/seed-zeros"
    pattern 80 '\x01\x02\x03\x04\x05\x06\x07\x08\x09' >"$target/seed-short"
    pattern 600 '\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8' >"$target/seed-long"
    pattern 4200 '\x10\x80\x3f\xc1\x02\x00\x7f\x55' >"$target/seed-page"
done

# Sense: the choices come last, so the bytes in front are the sense data.
mkdir -p sense_fuzz
printf '\x70\x00\x05\x00\x00\x00\x00\x0a\x00\x00\x00\x00\x24\x00\x00\x00\x00\x00\x08\x3b\x06\x01\x00\xff' >sense_fuzz/seed-fixed
printf '\xf0\x00\x03\xff\xff\xff\xff\x0a\x00\x00\x00\x00\x11\x01\x00\x00\x00\x00\x00\x12\x06\x01\x00\xff' >sense_fuzz/seed-fixed-block
printf '\x72\x06\x29\x00\x00\x00\x00\x0c\x00\x0a\x80\x00\x00\x00\x00\x00\x00\x00\x00\x10\x00\x3b\x0a\x01\x00\x20' >sense_fuzz/seed-descriptor
printf '\x70\x00\x02' >sense_fuzz/seed-short

# INQUIRY: 48 bytes of standard data, then a path.
mkdir -p inquiry_fuzz
inquiry() {
    printf '\x01\x80\x02\x02\x2b\x00\x00\x00'
    printf '%-8.8s%-16.16s%-4.4s%-12.12s' "$1" "$2" "$3" "$4"
    printf '%s' "$5"
}
inquiry EXABYTE EXB-8505 0A1B EX0000000001 0ln >inquiry_fuzz/seed-exabyte
inquiry HP C1533A 9503 HP0000000002 1ln >inquiry_fuzz/seed-hp
inquiry TANDBERG 'TDC DLT4000' 0417 TB0000000003 12ln >inquiry_fuzz/seed-tandberg-dlt
inquiry 'QUANTUM ' 'DLT7000' 2150 '' ln >inquiry_fuzz/seed-quantum
printf '\x01\x80\x02\x02\x2b\x00\x00\x00ARC\x00IVE PYTHON\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >inquiry_fuzz/seed-zero-bytes

# Scenarios: the simulator's own, and a few it must refuse.
mkdir -p scenario_fuzz
cp ../../sim/scenarios/*.json scenario_fuzz/
printf '{"drives": {"d": {"faults": [{"call": "writebuf", "errno": 5, "status": 2}]}}}' >scenario_fuzz/seed-two-ways
printf '{"entries": [{"name": "a\\nb"}], "drives": {"x\\ny": {}}}' >scenario_fuzz/seed-newlines
printf '{"euid": -1, "signals": [{"at": "sleep", "signal": "SIGTERM"}]}' >scenario_fuzz/seed-ranges
printf '[[[[[[[[[[{"":' >scenario_fuzz/seed-truncated
