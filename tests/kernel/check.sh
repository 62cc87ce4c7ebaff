#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# Judges one guest's results (the folder of its /out):
#   check.sh OUT_DIR
# One line per check, "ok" or "FAIL"; exit status 1 when any failed.
set -euo pipefail
out=$1
failures=0
ok() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# The screen of a case as plain lines: no carriage returns, no clear-screen codes.
# Zero bytes (scsi_debug's serial number has some) show as dots.
screen() { tr -d '\r' <"$out/$1/screen" | tr '\0' '.' | sed 's/\x1b\[[0-9;]*[A-Za-z]//g'; }

# expect CASE TEXT...: each text shows on the screen, in this order.
expect() {
    local name=$1 text rest
    shift
    rest=$(screen "$name")
    for text in "$@"; do
        if [[ $rest != *"$text"* ]]; then
            fail "$name: no \"$text\" on the screen (in its order)"
            return
        fi
        rest=${rest#*"$text"}
    done
    ok "$name: screen"
}

refuse_text() {  # refuse_text CASE TEXT: the text must not show
    if [[ $(screen "$1") == *"$2"* ]]; then fail "$1: \"$2\" on the screen"; else ok "$1: no \"$2\""; fi
}

status() {  # status CASE: mcload ended normally, with status 0
    local got
    got=$(cat "$out/$1/status" 2>/dev/null || echo missing)
    if [[ $got == 0 ]]; then ok "$1: exit status 0"; else fail "$1: exit status $got"; fi
}

# What reached the kernel, one line per request: the eject command, each
# SCSI command with its outcome, resets, the waits. A command that failed
# and was sent again at once (the unit attention after each WRITE BUFFER
# chunk) is left out, and counted in $retries. On a terminal a wait sleeps to
# each whole second to redraw its count: a run of sleeps is one wait, their sum.
requests() {
    jq -r 'if .ev == "system" then (if (.command | test("^mt -f /dev/rmt/0ln offline")) then "eject" else empty end)
           elif .ev == "sg_io" then "\(.call // "other") \(.cdb) " + (if .errno then "errno \(.errno)" else "status \(.status)" end)
           elif .ev == "reset" then "reset " + ({"1": "device", "4": "target", "2": "bus"}["\(.value % 256)"] // "\(.value)")
                + (if .errno then " errno \(.errno)" else " ok" end)
           elif .ev == "mtiocget" then "mtiocget" + (if .errno then " errno \(.errno)" else "" end)
           elif .ev == "sleep" then "sleep \(.seconds)"
           else empty end' "$out/$1/log.jsonl" |
        awk '/^sleep / { slept += $2; sleeping = 1; next }
             sleeping { print "sleep " slept; slept = 0; sleeping = 0 }
             { print }
             END { if (sleeping) print "sleep " slept }' |
        awk '{ cmd = $0; sub(/ (status|errno) .*/, "", cmd) }
             held != "" && cmd == held_cmd { retries++; held = ""; }
             held != "" { print held; held = "" }
             /^writebuf .* status [1-9]/ { held = $0; held_cmd = cmd; next }
             { print }
             END { if (held != "") print held; print "retries " retries + 0 > "/dev/stderr" }'
}

# sequence CASE EXPECTED: the requests from the eject up to the first line
# after it that is not in EXPECTED's length are exactly EXPECTED.
sequence() {
    local name=$1 expected=$2 got count
    count=$(wc -l <<<"$expected")
    got=$(requests "$name" 2>"$out/$name/retries" | sed -n '/^eject$/,$p' | head -n "$count")
    if [[ $got == "$expected" ]]; then
        ok "$name: requests in order ($(cat "$out/$name/retries") after a failed chunk)"
    else
        fail "$name: requests"
        diff <(echo "$expected") <(echo "$got") | sed 's/^/     /' || true
    fi
}

# nodes CASE [all]: every SCSI command and reset from the eject on (with
# "all", from the start) reached the generic node of the drive the case
# chose, at the drive's SCSI address.
nodes() {
    local name=$1 from=${2:-eject} sg hctl got
    sg=$(cat "$out/$name/sg" 2>/dev/null) hctl=$(cat "$out/$name/hctl" 2>/dev/null)
    got=$(jq -rs --arg sg "$sg" --arg hctl "$hctl" --arg from "$from" '
        (if $from == "all" then 0 else (map(.ev == "system" and (.command | test("^mt -f "))) | index(true)) end) as $e
        | if $e == null then "no eject" else
            [.[$e:][] | select(.ev == "sg_io" or .ev == "reset")] as $sent
            | ($sent | map(select(.node != $sg or .hctl != $hctl) | "\(.ev) \(.cdb // "") on \(.node) \(.hctl // "")")) as $bad
            | if ($sent | length) == 0 then "nothing sent" elif ($bad | length) > 0 then $bad[] else "ok \($sent | length)" end
          end' "$out/$name/log.jsonl" 2>&1)
    if [[ $got == "ok "* ]]; then
        ok "$name: all ${got#ok } requests went to $sg ($hctl)"
    else
        fail "$name: requests not on $sg ($hctl):"
        sed 's/^/     /' <<<"$got"
    fi
}

# transfer_limit CASE CHUNK: the trace gives as the host's limit the smaller
# of what the kernel answered on the download's descriptor to BLKSECTGET
# (bytes) and to SG_GET_SG_TABLESIZE (pages of 4096 bytes), and the chunk.
transfer_limit() {
    local name=$1 chunk=$2 bytes entries limit
    bytes=$(jq -rs '[.[] | select(.ev == "blksectget" and .value)] | last | .value // empty' "$out/$name/log.jsonl")
    entries=$(jq -rs '[.[] | select(.ev == "sg_tablesize" and .value)] | last | .value // empty' "$out/$name/log.jsonl")
    if [[ -z $bytes || -z $entries ]]; then
        fail "$name: the kernel answered BLKSECTGET ${bytes:-not} and SG_GET_SG_TABLESIZE ${entries:-not}"
        return
    fi
    limit=$((bytes < entries * 4096 ? bytes : entries * 4096))
    ok "$name: BLKSECTGET $bytes bytes, SG_GET_SG_TABLESIZE $entries entries"
    expect "$name" "Maximum block length limit: 1048576" "Host transfer limit: $limit, chunk size: $chunk"
}

# device_reset CASE: the download's reset was the logical unit's, done at once.
device_reset() {
    local got
    got=$(jq -r 'select(.ev == "reset") | "\(.value) \(.errno // "ok")"' "$out/$1/log.jsonl" | xargs)
    if [[ $got == "257 ok" ]]; then ok "$1: one reset, SG_SCSI_RESET_DEVICE without escalation, done"; else
        fail "$1: resets: ${got:-none}"; fi
    expect "$1" "Sending scsi-reset to the device " "Device reset done: logical unit reset " \
        "Waiting for device to become ready"
}

# tape_status CASE: MTIOCGET on the tape node answered every time.
tape_status() {
    local got
    got=$(jq -r 'select(.ev == "mtiocget") | if .errno then "errno \(.errno)" else "ok" end' "$out/$1/log.jsonl" | sort | uniq -c | xargs)
    if [[ $got =~ ^[0-9]+\ ok$ ]]; then ok "$1: MTIOCGET answered ($got)"; else fail "$1: MTIOCGET: $got"; fi
}

header="AVAILABLE SCSI  TAPE DEVICES:"
exabyte_line=$'/dev/rmt/0ln\tEXABYTE    EXB-8505\t0A1B\t'
hp_line=$'/dev/rmt/0ln\tHP    C1533A\t9608\t'

# After a download: the drive's self test, the reset, the wait for it to
# become ready and the sense that clears what the reset raised.
restart=$'sleep 45\nreset device ok\nsleep 30\nrequest_sense 03 00 00 00 ff 00 status 0'
# Back at the menu: the drive listed again (sense, INQUIRY, tape status).
relist=$'request_sense 03 00 00 00 ff 00 status 0\ninquiry 12 00 00 00 30 00 status 0\nmtiocget'

# udev: /dev/rmt/<N>ln for nst0 to nst10, nothing else.
expected_links=$(for n in $(seq 0 10); do echo "${n}ln -> ../nst$n"; done | sort)
got_links=$(awk 'NF >= 3 {print $(NF - 2), $(NF - 1), $NF}' "$out/udev/rmt" | sort)
if [[ $got_links == "$expected_links" ]]; then ok "udev: /dev/rmt/0ln to 10ln, each the no-rewind node nstN"; else
    fail "udev: /dev/rmt/ holds"; sed 's/^/     /' "$out/udev/rmt"; fi
status udev
# The list follows the directory's order (on Linux's /dev the newest link
# first): every drive once, and the pause after the tenth line.
listed=$(screen udev | sed -n 's|^[0-9]*:\(/dev/rmt/[0-9]*ln\)\tEXABYTE    EXB-8505\t0A1B\t.*|\1|p' | sort)
if [[ $listed == "$(for n in $(seq 0 10); do echo "/dev/rmt/${n}ln"; done | sort)" ]]; then
    ok "udev: the list shows the eleven drives"; else fail "udev: the list shows: $(echo $listed)"; fi
expect udev "$header" "9:/dev/rmt/" "Press <Enter> to Continue" "10:/dev/rmt/"

# The list of one drive.
status list
expect list "$header" $'\t\tVendor\t\tProduct\t\tRev\tSerial Number' "0:$exabyte_line"
refuse_text list "NO SCSI TAPE DEVICES FOUND"

# Chunked download, traced.
status chunked
expect chunked "0:$exabyte_line" "Select Tape Device[ 0 - 0 (-1 to quit)]: " \
    "Ejecting Tape out of the Tape Drive " "Opening Device : /dev/rmt/0ln " \
    "uscsi read block limits [05 00 00 00 00 00]" "Maximum block length limit: 1048576" \
    "Downloading firmware of size(partial): 1048576 " "uscsi Write Buffer [3b 05 00 00 00 00 10 00 00 80]" \
    "Downloading firmware of size(partial): 1048576 " "uscsi Write Buffer [3b 05 00 10 00 00 10 00 00 80]" \
    "Downloading firmware of size: 524288 " "uscsi Write Buffer [3b 05 00 20 00 00 08 00 00 80]" \
    "Downloading Successful, Allowing Tape Drive to do POST (45 seconds)...." \
    "Sending SCSI RESET after successful download " "Sending scsi-reset to the device " "Reset Succeeded " \
    "Waiting for device to become ready ....(30 seconds) " "Press <Enter> to Continue" \
    "$header" "0:$exabyte_line" "Select Tape Device["
refuse_text chunked "Write Buffer Command Failed"
refuse_text chunked "resetting the bus"
transfer_limit chunked 1048576
nodes chunked
sequence chunked "eject
inquiry 12 00 00 00 30 00 status 0
block_limits 05 00 00 00 00 00 status 0
writebuf 3b 05 00 00 00 00 10 00 00 80 status 0
writebuf 3b 05 00 10 00 00 10 00 00 80 status 0
writebuf 3b 05 00 20 00 00 08 00 00 80 status 0
$restart
$relist"

device_reset chunked

# Single-command download, not traced.
status single
device_reset single
expect single "0:$hp_line" "Ejecting Tape Out of the TapeDrive " "Downloading firmware of size: 300000 " \
    "Downloading Successful, Allowing Tape Drive to do POST  (45 seconds)...." \
    "Sending scsi-reset to the device " "Waiting for device to become ready ....(30 seconds) " \
    "Press <Enter> to Continue" "$header" "0:$hp_line"
refuse_text single "uscsi "
nodes single
sequence single "eject
inquiry 12 00 00 00 30 00 status 0
block_limits 05 00 00 00 00 00 status 0
writebuf 3b 04 00 00 00 00 04 93 e0 00 status 0
$restart
$relist"

# One byte over the limit: refused, nothing sent, no reset.
status refuse
expect refuse "Cannot Download Firmware, since size of firmware 1048577 > maximum allowable limit 1048576 "$'\n'"And the tape drive does not support Multiple Write Buffer Commands" \
    "Press <Enter> to Continue" "0:$hp_line"
nodes refuse
sequence refuse "eject
inquiry 12 00 00 00 30 00 status 0
block_limits 05 00 00 00 00 00 status 0
$relist"

# Root without CAP_SYS_RAWIO, or without CAP_SYS_ADMIN: WRITE BUFFER still
# goes through the generic node open for writing; the kernel refuses the
# reset (EACCES, 13) both ways, and the operator is told.
for name in no_rawio no_admin; do
    status $name
    expect $name "Downloading firmware of size: 300000 " "Downloading Successful, " \
        "Sending scsi-reset to the device " "Device reset failed" "Press <Enter> to Continue" "0:$hp_line"
    nodes $name
    sequence $name "eject
inquiry 12 00 00 00 30 00 status 0
block_limits 05 00 00 00 00 00 status 0
writebuf 3b 04 00 00 00 00 04 93 e0 00 status 0
sleep 45
reset device errno 13
reset target errno 13
reset bus errno 13
sleep 30
request_sense 03 00 00 00 ff 00 status 0"
done

# After a reset with a tape loaded: where the tape node then refuses the
# commands (sg_inq on it fails), the drive is still listed, through its
# generic node. Where the tape node answers, the case shows nothing.
kernel=$(cat "$out/kernel" 2>/dev/null || echo "an unknown kernel")
tape_answer=$(tail -1 "$out/routing/sg_inq_tape" 2>/dev/null || echo missing)
if [[ $tape_answer == 0 ]]; then
    echo "routing: not applicable on $kernel"
else
    ok "routing: the tape node refuses after the reset (sg_inq on it: status $tape_answer)"
    status routing
    expect routing "$header" "0:$exabyte_line"
    refuse_text routing "NO SCSI TAPE DEVICES FOUND"
    nodes routing all
fi

# The drive deleted during the self test while a drive on another host came
# up in its place: what came after the WRITE BUFFER reached the drive that
# received the image, or failed; none of it reached the newcomer.
old_hctl=$(cat "$out/replaced/hctl" 2>/dev/null) new_hctl=$(cat "$out/replaced/new_hctl" 2>/dev/null || true)
old_sg=$(cat "$out/replaced/sg" 2>/dev/null) new_sg=$(cat "$out/replaced/new_sg" 2>/dev/null || true)
new_nst=$(cat "$out/replaced/new_nst" 2>/dev/null || true)
# The kernel keeps a generic node's number while a descriptor of it is open:
# with mcload holding the deleted drive's node, the newcomer gets another.
if [[ -n $new_hctl && $new_sg =~ ^sg[0-9]+$ && ! -e $out/replaced/late ]]; then
    if [[ /dev/$new_sg == "$old_sg" ]]; then where="on $old_sg"; else where="on /dev/$new_sg ($old_sg held open)"; fi
    ok "replaced: during the self test $old_hctl was deleted and $new_hctl came up $where and /dev/${new_nst:-?}"
else
    fail "replaced: the drives did not change as the case needs (new drive ${new_hctl:-none} on ${new_sg:-no sg}, ${new_nst:-no nst}$([[ -e $out/replaced/late ]] && echo ", after the self test"))"
fi
status replaced
expect replaced "Downloading firmware of size(partial): 1048576 " "Downloading firmware of size: 524288 " \
    "Downloading Successful, Allowing Tape Drive to do POST (45 seconds)...." "Sending scsi-reset to the device " \
    "Device reset failed: power the drive off and on before using it " \
    "Waiting for device to become ready ....(30 seconds) " "Press <Enter> to Continue"
# From the first WRITE BUFFER to the relist's probe (its REQUEST SENSE and
# INQUIRY, on a new descriptor: there the newcomer may answer).
got=$(jq -rs --arg old "$old_hctl" --arg new "$new_hctl" '
    (map(.ev == "sg_io" and .call == "writebuf") | index(true)) as $w
    | (if $w == null then [] else .[$w:] end) as $after
    | ($after | map(.ev == "sg_io" and .call == "inquiry") | index(true)) as $probe
    | [(if $probe == null then $after else $after[:$probe] end)[] | select(.ev == "sg_io" or .ev == "reset")] as $all
    | (if $probe != null and ($all | length) > 0 and $all[-1].call == "request_sense" then $all[:-1] else $all end) as $sent
    | ($sent | map(select(.hctl == $new or (.hctl != $old and (.errno | not))))) as $bad
    # All on the one descriptor of the generic node kept open since the
    # first request of the download, never on a node looked up again.
    | ($sent | map(.fd) | unique | length) as $descriptors
    | if $w == null then "no WRITE BUFFER"
      elif ($bad | length) > 0 then ($bad[] | "\(.ev) \(.cdb // "") on \(.node) \(.hctl // "no address") \(.errno // "")")
      elif $descriptors != 1 then "on \($descriptors) descriptors: \($sent | map("\(.fd) \(.node)") | unique | join(", "))"
      else "ok \($sent | length) \($sent | map(select(.errno)) | length) \($sent[0].node)" end' "$out/replaced/log.jsonl" 2>&1) || true
if [[ $got == "ok "* ]]; then
    read -r _ sent failed node <<<"$got"
    ok "replaced: from the WRITE BUFFER to the relist none of $sent requests reached $new_hctl ($failed failed, the rest reached $old_hctl), all on the one descriptor of $node kept open"
else
    fail "replaced: requests after the WRITE BUFFER:"
    sed 's/^/     /' <<<"$got"
fi

# Without the sg driver, the drive deleted during the self test: the reset
# went through the tape descriptor, which the tape driver answers with 0 for
# a device that has gone; the operator reads that it failed.
if [[ -d $out/stale_reset ]]; then
    [[ -e $out/stale_reset/late ]] && fail "stale_reset: the drive was deleted only after the self test"
    status stale_reset
    expect stale_reset "Downloading Successful, " "Sending scsi-reset to the device " \
        "Device reset failed: power the drive off and on before using it " \
        "Waiting for device to become ready ....(30 seconds) " "Press <Enter> to Continue" \
        "NO SCSI TAPE DEVICES FOUND"
    got=$(jq -r 'select(.ev == "reset") | "\(.node) \(.errno // "ok")"' "$out/stale_reset/log.jsonl" | xargs)
    if [[ -n $got && $got != *sg* ]]; then ok "stale_reset: the resets went through the tape node ($got)"; else
        fail "stale_reset: resets: ${got:-none}"; fi
else
    fail "stale_reset: not run (the sg driver could not be unloaded)"
fi

# Other drives behind the nodes between the list and the choice (another
# revision): refused before the eject, and nothing but the questions of
# identity reached any drive after the choice.
other_model() {
    local name=$1 got
    status "$name"
    expect "$name" $'\tEXABYTE    EXB-8505\t0A1B\t' $'\tEXABYTE    EXB-8505\t0A1B\t' \
        "Select Tape Device[ 0 - 1 (-1 to quit)]: " \
        " is no longer the one listed (now: EXABYTE EXB-8505 0B00 " \
        "); nothing was sent. Rescan and choose again." "Press <Enter> to Continue" "$header" \
        $'\tEXABYTE    EXB-8505\t0B00\t' $'\tEXABYTE    EXB-8505\t0B00\t' "Select Tape Device[ 0 - 1 (-1 to quit)]: "
    refuse_text "$name" "Ejecting"
    got=$(jq -r 'select((.ev == "sg_io" and (.call == "writebuf" or .call == "block_limits")) or .ev == "reset"
                        or (.ev == "system" and (.command | test("^mt ")))) | "\(.ev) \(.cdb // .command // "")"' \
          "$out/$name/log.jsonl" 2>&1)
    if [[ -z $got ]]; then ok "$name: no eject, READ BLOCK LIMITS, WRITE BUFFER or reset reached any drive"; else
        fail "$name: sent after the choice:"; sed 's/^/     /' <<<"$got"; fi
}
other_model other_model

# The drive deleted between the download's open of its tape node and the
# first request there, a newcomer on another host in its place: the download
# is refused, and nothing sent on the open node reached the newcomer. The
# transcript shows each request as the kernel answered it, on a generic node
# with the address SG_GET_SCSI_ID gives for the device it reached, so a
# request that reached the newcomer shows its address, and one on the tape
# node of the deleted device cannot have succeeded.
old_hctl=$(cat "$out/open_replaced/hctl" 2>/dev/null) new_hctl=$(cat "$out/open_replaced/new_hctl" 2>/dev/null || true)
old_sg=$(cat "$out/open_replaced/sg" 2>/dev/null) new_sg=$(cat "$out/open_replaced/new_sg" 2>/dev/null || true)
new_nst=$(cat "$out/open_replaced/new_nst" 2>/dev/null || true)
if [[ -n $new_hctl && $new_hctl != "$old_hctl" && $new_sg =~ ^sg[0-9]+$ && $new_nst =~ ^nst[0-9]+$ ]]; then
    ok "open_replaced: with the tape node open $old_hctl ($old_sg, nst0) was deleted and $new_hctl came up on /dev/$new_sg and /dev/$new_nst"
else
    fail "open_replaced: the drives did not change as the case needs (new drive ${new_hctl:-none} on ${new_sg:-no sg}, ${new_nst:-no nst})"
fi
status open_replaced
expect open_replaced "Select Tape Device[ 0 - 0 (-1 to quit)]: " "Ejecting Tape out of the Tape Drive " \
    "Opening Device : /dev/rmt/0ln " " is no longer the one listed (now: no answer); nothing was sent. Rescan and choose again." \
    "Press <Enter> to Continue" "$header"
for text in "uscsi read block limits" "Downloading" "Reset Succeeded" "Sending scsi-reset"; do
    refuse_text open_replaced "$text"
done
# From the download's open (O_RDWR), at which mcload was held, to the next
# open under /dev/rmt/ (the rescan's).
got=$(jq -rs --arg new "$new_hctl" '
    (map(.ev == "open" and (.path | startswith("/dev/rmt/")) and .fd != null and (.flags % 4) == 2) | index(true)) as $o
    | if $o == null then "no read-write open of the tape node" else
        .[$o + 1:] as $rest
        | ($rest | map(.ev == "open") | index(true)) as $next
        | (if $next == null then $rest else $rest[:$next] end) as $window
        | ($window | map(.ev == "signal" and .signal == "SIGSTOP") | index(true)) as $held
        | [$window[] | select(.ev == "sg_io" or .ev == "reset")] as $sent
        | ($sent | map(select(.hctl == $new or (.errno | not)))) as $bad
        | if $held != 0 then "not held right after the open"
          elif ($sent | length) == 0 then "nothing asked on the open node"
          elif ($bad | length) > 0 then ($bad[] | "\(.ev) \(.cdb // "") on \(.node) \(.hctl // "no address") \(.errno // "answered")")
          else "ok \($sent | length)|\($sent | map("\(.call // .ev) on \(.node): errno \(.errno)") | unique | join(", "))" end
      end' "$out/open_replaced/log.jsonl" 2>&1) || true
if [[ $got == "ok "* ]]; then
    count=${got%%|*} what=${got#*|}
    ok "open_replaced: held after the open; then ${count#ok } requests on the open node ($what), each failed, none reached $new_hctl"
else
    fail "open_replaced: after the download's open:"
    sed 's/^/     /' <<<"$got"
fi
got=$(jq -r 'select((.ev == "sg_io" and (.call == "block_limits" or .call == "writebuf")) or .ev == "reset")
              | "\(.ev) \(.cdb // "") on \(.node) \(.hctl // "")"' "$out/open_replaced/log.jsonl" 2>&1) || got="no transcript"
if [[ -z $got ]]; then ok "open_replaced: no READ BLOCK LIMITS, WRITE BUFFER or reset reached any drive"; else
    fail "open_replaced: sent:"; sed 's/^/     /' <<<"$got"; fi

# The interrupt key during an empty drive's eject: mt ended by it, the box,
# and the download went on to the reset.
status eject_interrupt
expect eject_interrupt "Ejecting Tape out of the Tape Drive " "ANY DISRUPTION DURING THE DOWNLOAD" \
    "Downloading firmware of size: 300000 " "Downloading Successful, Allowing Tape Drive to do POST (45 seconds)...." \
    "Sending scsi-reset to the device " "Waiting for device to become ready ....(30 seconds) " \
    "Press <Enter> to Continue" "0:$exabyte_line"
boxes=$(screen eject_interrupt | grep -c "ANY DISRUPTION DURING THE DOWNLOAD" || true)
[[ $boxes == 1 ]] && ok "eject_interrupt: one warning box" || fail "eject_interrupt: $boxes warning boxes"
eject_result=$(jq -r 'select(.ev == "system" and (.command | test("^mt -f "))) | .result' "$out/eject_interrupt/log.jsonl" | head -1)
if [[ -n $eject_result ]] && (( (eject_result & 127) == 2 || eject_result >> 8 == 130 )); then
    ok "eject_interrupt: the eject ended by the interrupt key (status $eject_result)"
else
    fail "eject_interrupt: the eject's status ${eject_result:-missing} is not the interrupt key's"
fi
nodes eject_interrupt
sequence eject_interrupt "eject
inquiry 12 00 00 00 30 00 status 0
block_limits 05 00 00 00 00 00 status 0
writebuf 3b 05 00 00 00 00 04 93 e0 80 status 0
$restart
$relist"

# HARDWARE ERROR 44/00 on the last chunk after 2 MiB: told, then the reset,
# the wait and REQUEST SENSE all the same.
status hw_error
sed 's/^/     error file: /' "$out/hw_error/error" 2>/dev/null || true
expect hw_error "Downloading firmware of size(partial): 1048576 " "Downloading firmware of size(partial): 1048576 " \
    "Downloading firmware of size: 524288 " "uscsi Write Buffer [3b 05 00 20 00 00 08 00 00 80]" \
    "Hardware error during Write Buffer" "ASC: 0x44   ASCQ: 0x0" "write_buf failed: 1 - 2" \
    "Write Buffer Command Failed , Aborting Download " "Sending SCSI RESET after successful download " \
    "Sending scsi-reset to the device " "Reset Succeeded " "Waiting for device to become ready ....(30 seconds) " \
    "Press <Enter> to Continue" "0:$exabyte_line"
refuse_text hw_error "Downloading Successful"
nodes hw_error
sequence hw_error "eject
inquiry 12 00 00 00 30 00 status 0
block_limits 05 00 00 00 00 00 status 0
writebuf 3b 05 00 00 00 00 10 00 00 80 status 0
writebuf 3b 05 00 10 00 00 10 00 00 80 status 0
writebuf 3b 05 00 20 00 00 08 00 00 80 status 2
reset device ok
sleep 30
request_sense 03 00 00 00 ff 00 status 0
$relist"

# MEDIUM ERROR 0C/00 on a single-command download.
status medium_error
sed 's/^/     error file: /' "$out/medium_error/error" 2>/dev/null || true
expect medium_error "Downloading firmware of size: 300000 " "uscsi_cmd: command Write Buffer failed - uscsi_status = 2" \
    "Medium error during Write Buffer" "ASC: 0xc   ASCQ: 0x0" "write_buf failed: 1 - 2" \
    "Write Buffer Command Failed , Aborting Download " "Sending scsi-reset to the device " \
    "Waiting for device to become ready ....(30 seconds) " "Press <Enter> to Continue" "0:$hp_line"
refuse_text medium_error "Downloading Successful"
nodes medium_error
sequence medium_error "eject
inquiry 12 00 00 00 30 00 status 0
block_limits 05 00 00 00 00 00 status 0
writebuf 3b 04 00 00 00 00 04 93 e0 00 status 2
reset device ok
sleep 30
request_sense 03 00 00 00 ff 00 status 0
$relist"

# The 32-bit mcload: the list, and a chunked download with its reset.
if [[ -d $out/i386_list ]]; then
    status i386_list
    expect i386_list "$header" $'\t\tVendor\t\tProduct\t\tRev\tSerial Number' "0:$exabyte_line"
    tape_status i386_list
    status i386_chunked
    expect i386_chunked "Maximum block length limit: 1048576" \
        "Downloading firmware of size(partial): 1048576 " "Downloading firmware of size: 524288 " \
        "Downloading Successful, Allowing Tape Drive to do POST (45 seconds)...." "Reset Succeeded " \
        "Press <Enter> to Continue" "$header" "0:$exabyte_line"
    tape_status i386_chunked
    nodes i386_chunked
    other_model i386_other_model
    sequence i386_chunked "eject
inquiry 12 00 00 00 30 00 status 0
block_limits 05 00 00 00 00 00 status 0
writebuf 3b 05 00 00 00 00 10 00 00 80 status 0
writebuf 3b 05 00 10 00 00 10 00 00 80 status 0
writebuf 3b 05 00 20 00 00 08 00 00 80 status 0
$restart
$relist"
else
    fail "i386: the 32-bit mcload did not run in the guest"
fi

[[ $failures -eq 0 ]]
