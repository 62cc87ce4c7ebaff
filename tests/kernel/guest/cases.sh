#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# The cases, run in the guest by /init under dash. Each loads a fresh
# scsi_debug tape drive, runs mcload on a pseudo-terminal with the simulator
# in front of it (real devices, virtual clock) and leaves in /out/<case>/ the
# screen, the transcript and the exit status, and the drive's generic node
# and SCSI address, for the host to check.
set -u
say() { echo "guest: $*"; }
uname -r >/out/kernel

# load_drive PARAMETER...: a fresh scsi_debug tape drive, its nodes made by udev.
load_drive() {
    modprobe -r scsi_debug 2>/dev/null
    udevadm settle -t 10
    if ! modprobe scsi_debug ptype=1 dev_size_mb=4 "$@"; then
        say "modprobe scsi_debug $* failed"
        return 1
    fi
    udevadm settle -t 10
    i=0
    while [ ! -e /dev/rmt/0ln ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
}

exabyte="inq_vendor=EXABYTE inq_product=EXB-8505 inq_rev=0A1B"
hp="inq_vendor=HP inq_product=C1533A inq_rev=9608"

# note_drive NAME: the SCSI address and the generic node of the drive behind
# /dev/nst0 (9:128), as sysfs names them, into /out/NAME/.
note_drive() {
    mkdir -p "/out/$1"
    address=$(readlink /sys/dev/char/9:128/device)
    echo "${address##*/}" >"/out/$1/hctl"
    generic=$(readlink /sys/dev/char/9:128/device/generic)
    echo "/dev/${generic##*/}" >"/out/$1/sg"
}

# mcload_case NAME "ARGUMENTS" [EXPECT ANSWER]...: mcload with ARGUMENTS on a
# terminal, answering each EXPECT with ANSWER and Enter. $prefix, when set,
# runs before mcload (setpriv); $program and $library are the program and its
# simulator, $scenario the simulator's scenario.
prefix=""
program=/bin/mcload
library=/lib/libmcload-sim.so
scenario=/cases/real.json
mcload_case() {
    name=$1 arguments=$2
    shift 2
    mkdir -p "/out/$name"
    # shellcheck disable=SC2086
    pty_run "/out/$name/screen" 60 "$@" -- \
        env LD_PRELOAD=$library MCLOAD_SIM=$scenario MCLOAD_SIM_LOG="/out/$name/log.jsonl" \
        $prefix $program $arguments
    echo $? >"/out/$name/status"
    say "case $name: status $(cat "/out/$name/status")"
}

# wait_for TEXT FILE: until TEXT shows in FILE (at most 30 s).
wait_for() {
    i=0
    while ! grep -q "$1" "$2" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
}

# The error file of scsi_debug's per-device injection, for the drive at an address.
error_file() { echo "/sys/kernel/debug/scsi_debug/$1/error"; }

# wait_stopped: until an mcload is stopped (at most 30 s); its pid in $stopped.
wait_stopped() {
    i=0
    stopped=""
    while [ $i -lt 300 ]; do
        for pid in $(pidof mcload mcload32); do
            grep -q '^State:[[:space:]]*T' "/proc/$pid/status" && stopped=$pid
        done
        [ -n "$stopped" ] && return
        sleep 0.1
        i=$((i + 1))
    done
}

# other_model NAME: two drives listed; then, with mcload held at the menu,
# scsi_debug unloaded and loaded again with another revision: behind both
# nodes are now drives of another model (revision) than the ones
# listed. scsi_debug gives all its drives one identity, so a renumbering
# alone would not show in their INQUIRY data. Nothing may be sent to either
# after the choice.
other_model() {
    load_drive add_host=2 $exabyte
    scenario=/cases/menu_stop.json
    download "$1" "/tmp/single.bin" &
    job=$!
    wait_stopped
    load_drive add_host=2 inq_vendor=EXABYTE inq_product=EXB-8505 inq_rev=0B00
    [ -n "$stopped" ] && kill -CONT "$stopped"
    wait $job
    scenario=/cases/real.json
}

# One whole download: choose drive 0, confirm, Enter after it, then quit.
download() {
    mcload_case "$1" "$2" "Select Tape Device[" 0 "(Y/N) : " y "Press <Enter> to Continue" "" "Select Tape Device[" -1
}

# udev: eleven drives, nst0 to nst10; only the mode-0 no-rewind nodes get links.
load_drive num_tgts=11 $exabyte
mkdir -p /out/udev
ls -l /dev/rmt/ >/out/udev/rmt 2>&1
ls /dev >/out/udev/dev
mcload_case udev "" "Press <Enter> to Continue" ""

# The list of a single drive.
load_drive $exabyte
mcload_case list ""

# A chunked download of two and a half block limits, with -t.
head -c $((5 * 1048576 / 2)) /dev/urandom >/tmp/chunked.bin
note_drive chunked
download chunked "-t /tmp/chunked.bin"

# A single-command download (HP).
load_drive $hp
head -c 300000 /dev/urandom >/tmp/single.bin
note_drive single
download single "/tmp/single.bin"

# One byte over the block limit for the single-command family: refused. A
# fresh drive: once scsi_debug has unloaded its tape it answers NOT READY
# 04/02, on which the tape driver's open (mt's) waits for the tape.
load_drive $hp
head -c 1048577 /dev/urandom >/tmp/over.bin
note_drive refuse
download refuse "/tmp/over.bin"

# Root without CAP_SYS_RAWIO, then without CAP_SYS_ADMIN: what the kernel
# still lets through the generic node.
for cap in rawio admin; do
    load_drive $hp
    prefix="/bin/setpriv --inh-caps=-sys_$cap --bounding-set=-sys_$cap"
    note_drive "no_$cap"
    download "no_$cap" "/tmp/single.bin"
done
prefix=""

# A reset with a tape loaded, then a list-only run: the tape node may refuse
# every command until the tape is repositioned; the generic node answers.
load_drive $exabyte
mt -f /dev/nst0 rewind
sg_reset -d /dev/sg0 >/dev/null 2>&1
note_drive routing
mcload_case routing ""
sg_inq /dev/nst0 >/out/routing/sg_inq_tape 2>&1
echo $? >>/out/routing/sg_inq_tape
mt -f /dev/nst0 rewind

# The drive deleted during the self test, while a drive on another host
# comes up and takes its tape node's number (and its generic node's, unless
# that is still held open): nothing after the WRITE BUFFER may reach the
# newcomer. The waits at a fifth.
load_drive $exabyte
note_drive replaced
head -c $((3 * 1048576 / 2)) /dev/urandom >/tmp/replaced.bin
scenario=/cases/slow.json
download replaced "/tmp/replaced.bin" &
job=$!
wait_for "Allowing Tape Drive to do POST" /out/replaced/screen
echo 1 >"/sys/class/scsi_device/$(cat /out/replaced/hctl)/device/delete"
echo 1 >/sys/bus/pseudo/drivers/scsi_debug/add_host
udevadm settle -t 10
for device in /sys/bus/scsi/devices/*:*:*:*; do
    [ "${device##*/}" = "$(cat /out/replaced/hctl)" ] && continue
    echo "${device##*/}" >/out/replaced/new_hctl
    ls "$device/scsi_generic" >/out/replaced/new_sg 2>&1
    ls "$device/scsi_tape" 2>&1 | grep '^nst[0-9]*$' >/out/replaced/new_nst
done
grep -q "Waiting for device to become ready" /out/replaced/screen && echo late >/out/replaced/late
wait $job
scenario=/cases/real.json

# The drive deleted during the self test without the sg driver: the reset
# goes through the tape descriptor, whose device has gone; it must not count
# as done.
modprobe -r scsi_debug 2>/dev/null
rmmod sg 2>/dev/null
if [ ! -d /sys/module/sg ]; then
    load_drive $exabyte
    note_drive stale_reset
    scenario=/cases/slow.json
    # The only drive gone, the rebuilt list is empty and ends the program.
    mcload_case stale_reset "/tmp/single.bin" "Select Tape Device[" 0 "(Y/N) : " y "Press <Enter> to Continue" "" &
    job=$!
    wait_for "Allowing Tape Drive to do POST" /out/stale_reset/screen
    echo 1 >"/sys/class/scsi_device/$(cat /out/stale_reset/hctl)/device/delete"
    udevadm settle -t 10
    grep -q "Sending scsi-reset" /out/stale_reset/screen && echo late >/out/stale_reset/late
    wait $job
    scenario=/cases/real.json
    modprobe -r scsi_debug 2>/dev/null
    modprobe sg
else
    say "rmmod sg failed"
fi

# Other drives behind the nodes between the list and the choice.
other_model other_model

# The drive deleted between the download's open of its tape node and its
# first request there, and a drive on another host come up in its place:
# the newcomer may take the freed generic node and the tape node's device
# number. mcload is held with the node open (open_stop.json).
load_drive $exabyte
note_drive open_replaced
scenario=/cases/open_stop.json
download open_replaced "-t /tmp/single.bin" &
job=$!
wait_stopped
echo 1 >"/sys/class/scsi_device/$(cat /out/open_replaced/hctl)/device/delete"
echo 1 >/sys/bus/pseudo/drivers/scsi_debug/add_host
udevadm settle -t 10
for device in /sys/bus/scsi/devices/*:*:*:*; do
    [ "${device##*/}" = "$(cat /out/open_replaced/hctl)" ] && continue
    echo "${device##*/}" >/out/open_replaced/new_hctl
    ls "$device/scsi_generic" >/out/open_replaced/new_sg 2>&1
    ls "$device/scsi_tape" 2>&1 | grep '^nst[0-9]*$' >/out/open_replaced/new_nst
done
[ -n "$stopped" ] && kill -CONT "$stopped"
wait $job
scenario=/cases/real.json

# The interrupt key while mt ejects a drive that holds no tape (the tape
# driver waits two minutes in mt's open): the warning box, and the download
# goes on.
load_drive $exabyte
mt -f /dev/nst0 offline
note_drive eject_interrupt
mcload_case eject_interrupt "/tmp/single.bin" "Select Tape Device[" 0 "(Y/N) : " y \
    "Ejecting Tape out of the Tape Drive" "^C@3" "Press <Enter> to Continue" "" "Select Tape Device[" -1

# HARDWARE ERROR 44/00 on the last chunk, after 2 MiB went well: mcload is
# held after the second chunk (stop.json) while the error is armed.
load_drive $exabyte
note_drive hw_error
scenario=/cases/stop.json
download hw_error "-t /tmp/chunked.bin" &
job=$!
i=0
while [ $i -lt 300 ]; do
    stopped=""
    for pid in $(pidof mcload); do
        grep -q '^State:[[:space:]]*T' "/proc/$pid/status" && stopped=$pid
    done
    [ -n "$stopped" ] && break
    sleep 0.1
    i=$((i + 1))
done
echo "2 -3 0x3b 0x0 0x0 0x2 0x4 0x44 0x0" >"$(error_file "$(cat /out/hw_error/hctl)")"
cat "$(error_file "$(cat /out/hw_error/hctl)")" >/out/hw_error/error 2>&1
[ -n "$stopped" ] && kill -CONT "$stopped"
wait $job
scenario=/cases/real.json

# MEDIUM ERROR 0C/00 on a single-command download (both attempts).
load_drive $hp
note_drive medium_error
echo "2 -3 0x3b 0x0 0x0 0x2 0x3 0x0c 0x0" >"$(error_file "$(cat /out/medium_error/hctl)")"
cat "$(error_file "$(cat /out/medium_error/hctl)")" >/out/medium_error/error 2>&1
download medium_error "/tmp/single.bin"

# The 32-bit mcload on the 64-bit kernel: the list, a chunked download and
# its reset through the kernel's compatibility layer.
if [ -x /bin/mcload32 ]; then
    program=/bin/mcload32
    library=/lib/libmcload-sim32.so
    load_drive $exabyte
    mcload_case i386_list ""
    note_drive i386_chunked
    download i386_chunked "-t /tmp/chunked.bin"
    other_model i386_other_model
    program=/bin/mcload
    library=/lib/libmcload-sim.so
fi

# mcload-record on the real kernel: it records a fresh drive (under the
# simulator's real-devices mode, so that the transcript shows what reached
# the kernel), then mcload lists the drive. The host lists the recording
# under the simulator and compares (check_record.sh).
if [ -x /bin/mcload-record ]; then
    load_drive $exabyte
    mkdir -p /out/record
    env LD_PRELOAD=/lib/libmcload-sim.so MCLOAD_SIM=/cases/real.json MCLOAD_SIM_LOG=/out/record/log.jsonl \
        /bin/mcload-record -o /out/record/drives.json 2>/out/record/stderr
    echo $? >/out/record/status
    say "case record: status $(cat /out/record/status)"
    mcload_case record_list ""
fi
