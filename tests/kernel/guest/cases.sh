#!/bin/sh
# The cases, run in the guest by /init under dash. Each loads a fresh
# scsi_debug tape drive, runs mcload on a pseudo-terminal with the simulator
# in front of it (real devices, virtual clock) and leaves in /out/<case>/ the
# screen, the transcript and the exit status, for the host to check.
set -u
say() { echo "guest: $*"; }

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

# mcload_case NAME "ARGUMENTS" [EXPECT ANSWER]...: mcload with ARGUMENTS on a
# terminal, answering each EXPECT with ANSWER and Enter. $prefix, when set,
# runs before mcload (setpriv).
prefix=""
mcload_case() {
    name=$1 arguments=$2
    shift 2
    mkdir -p "/out/$name"
    # shellcheck disable=SC2086
    pty_run "/out/$name/screen" 60 "$@" -- \
        env LD_PRELOAD=/lib/libmcload-sim.so MCLOAD_SIM=/cases/real.json MCLOAD_SIM_LOG="/out/$name/log.jsonl" \
        $prefix /bin/mcload $arguments
    echo $? >"/out/$name/status"
    say "case $name: status $(cat "/out/$name/status")"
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
download chunked "-t /tmp/chunked.bin"

# A single-command download (HP).
load_drive $hp
head -c 300000 /dev/urandom >/tmp/single.bin
download single "/tmp/single.bin"

# One byte over the block limit for the single-command family: refused. A
# fresh drive: once scsi_debug has unloaded its tape it answers NOT READY
# 04/02, on which the tape driver's open (mt's) waits for the tape.
load_drive $hp
head -c 1048577 /dev/urandom >/tmp/over.bin
download refuse "/tmp/over.bin"

# Root without CAP_SYS_RAWIO, then without CAP_SYS_ADMIN: what the kernel
# still lets through the generic node.
for cap in rawio admin; do
    load_drive $hp
    prefix="/bin/setpriv --inh-caps=-sys_$cap --bounding-set=-sys_$cap"
    download "no_$cap" "/tmp/single.bin"
done
prefix=""

# A reset with a tape loaded, then a list-only run: the tape node may refuse
# every command until the tape is repositioned; the generic node answers.
load_drive $exabyte
mt -f /dev/nst0 rewind
sg_reset -d /dev/sg0 >/dev/null 2>&1
mcload_case routing ""
sg_inq /dev/nst0 >/out/routing/sg_inq_tape 2>&1
echo $? >>/out/routing/sg_inq_tape
mt -f /dev/nst0 rewind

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
