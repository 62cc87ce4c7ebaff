#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# Fuzzes each target for a while: fuzz/run.sh <build dir> [seconds per target].
# New inputs collect in <build dir>/fuzz-corpus/<target>/ (the committed seeds
# are read, never written); a crash is saved in <build dir>/fuzz-crashes/ and
# stops the run. Put it into fuzz/corpus/<target>/ as regress-<what> once fixed.
set -euo pipefail
build=$1
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)

for target in zorb_cbc_fuzz zorb_keys_fuzz zorb_string2key_fuzz sense_fuzz inquiry_fuzz scenario_fuzz; do
    work=$build/fuzz-corpus/$target
    crashes=$build/fuzz-crashes/$target
    mkdir -p "$work" "$crashes"
    echo "== $target, $seconds s"
    log=$build/fuzz-crashes/$target.log
    status=0
    "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$crashes/" "$work" "$here/corpus/$target" >"$log" 2>&1 || status=$?
    grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$log" || true
    if [[ $status -ne 0 ]]; then
        grep -E '^(==[0-9]+==|SUMMARY|[a-z0-9_]+_fuzz:)' "$log" >&2 || true
        echo "$target failed (status $status); log $log, input in $crashes" >&2
        exit 1
    fi
done
