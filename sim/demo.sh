#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# Rehearses a firmware download: the real mcload on simulated tape drives,
# then a summary of what each drive received. The drives are those of a
# scenario, by default sim/scenarios/demo.json (whose waits run at a twentieth
# of their length), or one mcload-record wrote on a real host; the image is
# the operator's own or a made-up one of 10000 bytes. At a terminal the
# operator drives the menu; otherwise (a script, CI) a fixed dialogue does:
# drive 0, yes to each question, Enter, -1.
#
#   bash sim/demo.sh [build dir [scenario [image]]]   (empty: the default)
#   make demo [SCENARIO=file] [IMAGE=file]
set -euo pipefail

build=${1:-build/release}
here=$(cd "$(dirname "$0")" && pwd)
scenario=${2:-$here/scenarios/demo.json}
own_image=${3:-}
mcload=$build/mcload/mcload
simlib=$build/sim/libmcload-sim.so
for f in "$mcload" "$simlib"; do
    [[ -e $f ]] || { echo "demo: $f is missing; build first (make demo)" >&2; exit 1; }
done
for f in "$scenario" ${own_image:+"$own_image"}; do
    [[ -f $f ]] || { echo "demo: $f: no such file" >&2; exit 1; }
done
scenario=$(realpath "$scenario")

tmp=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT
if [[ -n $own_image ]]; then
    image=$(realpath "$own_image")
else
    image=$tmp/firmware.bin
    seq -w 0 2499 | tr -d '\n' >"$image"  # 10000 bytes, no 4-byte group twice
fi
log=$tmp/transcript.jsonl
# env sets the preload for mcload alone.
run=(env LD_PRELOAD="$(realpath "$simlib")" MCLOAD_SIM="$scenario"
     MCLOAD_SIM_LOG="$log" "$(realpath "$mcload")" "$image")

status=0
if [[ -t 0 ]]; then
    "${run[@]}" || status=$?
else
    # mcload reads a terminal line by line, so it gets one (script's pty),
    # and each answer is typed once its question is on the screen.
    screen=$tmp/screen.txt
    keys=$tmp/keys
    mkfifo "$keys"
    script -qfe -E always -c "$(printf '%q ' "${run[@]}")" "$screen" <"$keys" &
    pid=$!
    exec 3>"$keys"
    shows() { grep -aoF -- "$1" "$screen" 2>/dev/null | wc -l; }
    answer() {  # the n-th time `text` shows, type `line`
        local text=$1 n=$2 line=$3 tries=0
        until (($(shows "$text") >= n)); do
            ((++tries < 600)) || { echo "demo: '$text' never showed" >&2; exit 1; }
            sleep 0.1
        done
        printf '%s\n' "$line" >&3
    }
    answer "(-1 to quit)]: " 1 0
    # A drive of no known family is asked about the default mode first.
    tries=0
    until (($(shows "(Y/N) : ") >= 1)); do
        if (($(shows "Mode (5) using single Write Buffer Command (Y/N): ") >= 1)); then
            printf 'y\n' >&3
            break
        fi
        ((++tries < 600)) || { echo "demo: no question showed" >&2; exit 1; }
        sleep 0.1
    done
    answer "(Y/N) : " 1 y
    answer "Press <Enter> to Continue" 1 ""
    answer "(-1 to quit)]: " 2 -1
    wait "$pid" || status=$?
    pid=
    exec 3>&-
fi

echo
echo "== What the simulated drives received =="
image_hex=$(od -An -v -tx1 "$image" | tr -d ' \n')
received=0
while IFS= read -r line; do
    drive=$(sed -n 's/.*"drive":"\([^"]*\)".*/\1/p' <<<"$line")
    bytes=$(sed -n 's/.*"bytes":"\([0-9a-f]*\)".*/\1/p' <<<"$line")
    sent=$(grep '"ev":"sg_io"' "$log" | grep -F "\"drive\":\"$drive\"" | grep -F '"cdb":"3b ' || true)
    mode=$(head -n1 <<<"$sent" | sed -n 's/.*"cdb":"3b \(..\).*/\1/p')
    verdict="identical to the image"
    [[ $bytes == "$image_hex" ]] || verdict="NOT identical to the image"
    echo "drive $drive received $((${#bytes} / 2)) bytes in $(grep -c . <<<"$sent") WRITE BUFFER" \
         "command(s), mode $((16#${mode:-0})), $verdict"
    received=1
done < <(grep '"ev":"buffer"' "$log" || true)
((received)) || echo "no drive received any data (no download was confirmed)"
echo "mcload ended with status $status"
exit "$status"
