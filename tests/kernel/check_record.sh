#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# Judges mcload-record on the real kernel, on the host:
#   check_record.sh OUT_DIR MCLOAD SIM_LIBRARY PTY_RUN
# In the guest the recorder wrote the scsi_debug drive to record/drives.json,
# and mcload listed the drive (record_list/screen). Here mcload lists the
# recording under the simulator: the two screens must be the same, byte for
# byte. The guest's transcript must show only commands that change nothing.
# One line per check, "ok" or "FAIL"; exit status 1 when any failed.
set -euo pipefail
out=$1 mcload=$2 sim=$3 pty_run=$4
failures=0
ok() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

rec=$out/record
got=$(cat "$rec/status" 2>/dev/null || echo missing)
if [[ $got == 0 ]]; then ok "record: exit status 0"; else fail "record: exit status $got"; sed 's/^/     /' "$rec/stderr" 2>/dev/null || true; fi
sed 's/^/     /' "$rec/stderr" 2>/dev/null || true

# What reached the kernel: REQUEST SENSE, INQUIRY (standard data, pages 00h
# and 80h), READ BLOCK LIMITS, MTIOCGET; no reset, no other command.
others=$(jq -r 'select(.ev == "reset" or (.ev == "sg_io" and
                 ((.cdb | test("^(03 00 00 00 ff 00|05 00 00 00 00 00|12 00 00 00 [0-9a-f]{2} 00|12 01 (00|80) 00 ff 00)$")) | not)))
                | tostring' "$rec/log.jsonl" 2>&1 || echo "no transcript")
commands=$(jq -r 'select(.ev == "sg_io") | .cdb' "$rec/log.jsonl" 2>/dev/null | sort -u | tr '\n' ',' || true)
if [[ -z $others && -n $commands ]]; then ok "record: only reads reached the kernel (${commands%,})"; else
    fail "record: other requests reached the kernel"; echo "$others" | sed 's/^/     /'; fi

if [[ $(jq -r '.entries[0].drive // empty' "$rec/drives.json" 2>/dev/null) == 0ln ]]; then
    ok "record: the drive of /dev/rmt/0ln is in the recording"; else fail "record: no drive for /dev/rmt/0ln"; fi

# The recording, listed under the simulator on the host.
host=$(mktemp -d)
trap 'rm -rf "$host"' EXIT
status=0
"$pty_run" "$host/screen" 60 -- env LD_PRELOAD="$sim" MCLOAD_SIM="$rec/drives.json" \
    MCLOAD_SIM_LOG="$host/log.jsonl" "$mcload" || status=$?
if [[ $status == 0 ]]; then ok "record: the replayed list-only run ends with status 0"; else
    fail "record: the replayed list-only run ends with status $status"; fi
if cmp -s "$out/record_list/screen" "$host/screen"; then
    ok "record: the list on the recording is the guest's, byte for byte ($(wc -c <"$host/screen") bytes)"
else
    fail "record: the list on the recording differs from the guest's"
    diff <(od -c "$out/record_list/screen") <(od -c "$host/screen") | sed 's/^/     /' || true
fi

[[ $failures -eq 0 ]]
