#!/usr/bin/env bash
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
           elif .ev == "reset" then "reset " + (if .errno then "errno \(.errno)" else "ok" end)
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

header="AVAILABLE SCSI  TAPE DEVICES:"
exabyte_line=$'/dev/rmt/0ln\tEXABYTE    EXB-8505\t0A1B\t'
hp_line=$'/dev/rmt/0ln\tHP    C1533A\t9608\t'

# After a download: the drive's self test, the reset, the wait for it to
# become ready and the sense that clears what the reset raised.
restart=$'sleep 45\nreset ok\nsleep 30\nrequest_sense 03 00 00 00 ff 00 status 0'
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
sequence chunked "eject
block_limits 05 00 00 00 00 00 status 0
writebuf 3b 05 00 00 00 00 10 00 00 80 status 0
writebuf 3b 05 00 10 00 00 10 00 00 80 status 0
writebuf 3b 05 00 20 00 00 08 00 00 80 status 0
$restart
$relist"

# Single-command download, not traced.
status single
expect single "0:$hp_line" "Ejecting Tape Out of the TapeDrive " "Downloading firmware of size: 300000 " \
    "Downloading Successful, Allowing Tape Drive to do POST  (45 seconds)...." \
    "Sending scsi-reset to the device " "Waiting for device to become ready ....(30 seconds) " \
    "Press <Enter> to Continue" "$header" "0:$hp_line"
refuse_text single "uscsi "
sequence single "eject
block_limits 05 00 00 00 00 00 status 0
writebuf 3b 04 00 00 00 00 04 93 e0 00 status 0
$restart
$relist"

# One byte over the limit: refused, nothing sent, no reset.
status refuse
expect refuse "Cannot Download Firmware, since size of firmware 1048577 > maximum allowable limit 1048576 "$'\n'"And the tape drive does not support Multiple Write Buffer Commands" \
    "Press <Enter> to Continue" "0:$hp_line"
sequence refuse "eject
block_limits 05 00 00 00 00 00 status 0
$relist"

# Root without CAP_SYS_RAWIO, or without CAP_SYS_ADMIN: WRITE BUFFER still
# goes through the generic node open for writing; the kernel refuses the
# reset (EACCES, 13) both ways, and the operator is told.
for name in no_rawio no_admin; do
    status $name
    expect $name "Downloading firmware of size: 300000 " "Downloading Successful, " \
        "Sending scsi-reset to the device " "Device reset failed" "Press <Enter> to Continue" "0:$hp_line"
    sequence $name "eject
block_limits 05 00 00 00 00 00 status 0
writebuf 3b 04 00 00 00 00 04 93 e0 00 status 0
sleep 45
reset errno 13
reset errno 13
sleep 30
request_sense 03 00 00 00 ff 00 status 0"
done

# After a reset with a tape loaded the drive is still listed.
status routing
expect routing "$header" "0:$exabyte_line"
refuse_text routing "NO SCSI TAPE DEVICES FOUND"

[[ $failures -eq 0 ]]
