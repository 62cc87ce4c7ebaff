#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# The real kernel's SCSI tape stack in virtual machines:
#   run.sh MCLOAD SIM_LIBRARY PTY_RUN WORK_DIR [RECORDER [MCLOAD_I386 SIM_LIBRARY_I386]]
# Boots two Debian kernels side by side under QEMU (software emulation, one
# vCPU): the newest 6.x of this machine's own sources, and the newest kernel
# of the backports suite of the next release. Each guest runs the cases of
# guest/cases.sh and sends back their results, which check.sh judges here.
# Both kernels must pass: a kernel that cannot be fetched fails the run with
# the reason, after the other has been tested.
set -euo pipefail
mcload=$1 sim=$2 pty_run=$3 work=$4 recorder=${5:-} mcload32=${6:-} sim32=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"

udev=$("$here/fetch.sh" udev)
kernels=(default)
default_dir=$("$here/fetch.sh" kernel-default)
next_dir=""
status=0
not_fetched=0
next_dir=$("$here/fetch.sh" kernel-next 2>"$work/kernel-next.log") || status=$?
if [[ $status -eq 0 ]]; then
    kernels+=(next)
elif [[ $status -eq 2 ]]; then
    echo "kernel-vm: FAILED: NOT TESTED on the backports kernel, its suite cannot be reached:"
    sed 's/^/kernel-vm:   /' "$work/kernel-next.log"
    not_fetched=1
else
    cat "$work/kernel-next.log" >&2
    exit 1
fi

# udevadm verify on the rules: this release's udev may not have it (252 has
# not); the next release's udev has, run through its own loader and libraries.
rules=$here/../../mcload/60-mcload-rmt.rules
verified=0
own="$udev/lib/x86_64-linux-gnu:$udev/usr/lib/x86_64-linux-gnu"
if LD_LIBRARY_PATH=$own "$udev/bin/udevadm" verify "$rules" >"$work/verify-own.log" 2>&1; then
    echo "kernel-vm: udevadm verify ($(cat "$udev/version")): the rules pass"
else
    echo "kernel-vm: udevadm verify ($(cat "$udev/version")): $(tail -1 "$work/verify-own.log")"
fi
status=0
udev_next=$("$here/fetch.sh" udev-next 2>"$work/udev-next.log") || status=$?
if [[ $status -eq 0 ]]; then
    loader=$(find "$udev_next" -name ld-linux-x86-64.so.2 | head -1)
    if "$loader" --library-path "$udev_next/lib/x86_64-linux-gnu:$udev_next/usr/lib/x86_64-linux-gnu:$udev_next/usr/lib/x86_64-linux-gnu/systemd" \
        "$udev_next/usr/bin/udevadm" verify "$rules" >"$work/verify.log" 2>&1; then
        echo "kernel-vm: udevadm verify ($(cat "$udev_next/version")): the rules pass"
    else
        echo "kernel-vm: udevadm verify ($(cat "$udev_next/version")): FAILED"
        sed 's/^/kernel-vm:   /' "$work/verify.log"
        verified=1
    fi
else
    echo "kernel-vm: udevadm verify NOT RUN, no newer udev:"
    sed 's/^/kernel-vm:   /' "$work/udev-next.log"
    [[ $status -eq 2 ]] || exit 1
fi

# boot NAME KERNEL_DIR: one guest; its results unpacked in WORK/NAME/out.
boot() {
    local dir=$work/$1 kernel=$2
    mkdir -p "$dir/out"
    bash "$here/build_initramfs.sh" "$dir/initrd" "$kernel" "$udev" "$mcload" "$sim" "$pty_run" "$recorder" \
        "$mcload32" "$sim32"
    local started=$SECONDS
    timeout 300 qemu-system-x86_64 -accel tcg -smp 1 -m 512M -display none -monitor none -no-reboot \
        -kernel "$kernel/vmlinuz" -initrd "$dir/initrd" \
        -append "console=ttyS0 panic=-1 loglevel=4 mcload.watchdog=240" \
        -serial "file:$dir/console.log" -serial "file:$dir/results.tar" || echo "qemu: status $?" >>"$dir/console.log"
    echo "$((SECONDS - started))" >"$dir/seconds"
    tar -xf "$dir/results.tar" -C "$dir/out" 2>/dev/null || echo "kernel-vm: $1: no results from the guest" >>"$dir/console.log"
}

boot default "$default_dir" &
pids=($!)
if [[ -n $next_dir && ${#kernels[@]} -eq 2 ]]; then
    boot next "$next_dir" &
    pids+=($!)
fi
for pid in "${pids[@]}"; do wait "$pid"; done

failed=$verified
for name in "${kernels[@]}"; do
    dir=$work/$name
    kernel_dir=${name}_dir
    echo "kernel-vm: $name: $(cat "${!kernel_dir}/version"), guest ran $(cat "$dir/seconds") s"
    grep '^guest: ' "$dir/console.log" | sed "s/^/kernel-vm: $name: /" || true
    result=0
    bash "$here/check.sh" "$dir/out" >"$dir/check.txt" 2>&1 || result=$?
    if [[ -n $recorder ]]; then
        bash "$here/check_record.sh" "$dir/out" "$mcload" "$sim" "$pty_run" >>"$dir/check.txt" 2>&1 || result=$?
    fi
    sed "s/^/kernel-vm: $name: /" "$dir/check.txt"
    if [[ $result -ne 0 ]]; then
        failed=1
        echo "kernel-vm: $name: FAILED; the guest's console: $dir/console.log"
    fi
done
if [[ $not_fetched -ne 0 ]]; then
    echo "kernel-vm: FAILED: the backports kernel could not be fetched (above)"
    failed=1
fi
exit $failed
