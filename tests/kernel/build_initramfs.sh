#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# Builds the guest's initramfs (an uncompressed cpio archive):
#   build_initramfs.sh OUT KERNEL_DIR UDEV_DIR MCLOAD SIM_LIBRARY PTY_RUN [RECORDER [MCLOAD_I386 SIM_I386]]
# busybox for the tools, dash as /bin/sh and mt-st as /bin/mt (so that
# mcload's system("mt ...") reaches mt-st, not busybox's own mt), sg3-utils,
# systemd-udevd with the project's rules, the five modules, and mcload with
# the simulator and the terminal driver (and the 32-bit mcload with its
# simulator, /bin/mcload32 and /lib/libmcload-sim32.so); every dynamically
# linked program gets the libraries ldd names.
set -euo pipefail
out=$1 kernel=$2 udev=$3 mcload=$4 sim=$5 pty_run=$6 recorder=${7:-} mcload32=${8:-} sim32=${9:-}
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,sbin,lib,lib64,etc/udev/rules.d,proc,sys,dev,run,tmp,out,modules,cases}

udev_libs=$udev/lib/x86_64-linux-gnu:$udev/usr/lib/x86_64-linux-gnu
# Copies a program or library and, once each, the libraries ldd names for it.
install_with_libs() {  # install_with_libs FILE DEST
    install -D -m 755 "$1" "$root$2"
    local lib
    for lib in $(LD_LIBRARY_PATH=$udev_libs ldd "$1" 2>/dev/null | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) (.*/\1/p'); do
        local dest=${lib#"$udev"}
        # The guest has no ld.so.cache: a 32-bit library that g++-multilib
        # put in /lib32 or /usr/lib32 goes where the i386 loader looks by itself.
        case $dest in
            /lib32/* | /usr/lib32/*) dest=/lib/i386-linux-gnu/${dest##*/} ;;
        esac
        [[ -e $root$dest ]] || install -D -m 755 "$(readlink -f "$lib")" "$root$dest"
    done
}

install -m 755 /bin/busybox "$root/bin/busybox"
for applet in $(/bin/busybox --list); do
    [[ $applet == sh || $applet == mt || -e $root/bin/$applet ]] || ln -s busybox "$root/bin/$applet"
done
install_with_libs "$(command -v dash)" /bin/sh
install_with_libs "$(readlink -f "$(command -v mt)")" /bin/mt
for tool in sg_inq sg_raw sg_reset sg_requests sg_turs sg_write_buffer; do
    install_with_libs "$(command -v "$tool")" "/bin/$tool"
done
# systemd-udevd is udevadm under another name.
install_with_libs "$udev/bin/udevadm" /bin/udevadm
mkdir -p "$root/lib/systemd"
ln -s /bin/udevadm "$root/lib/systemd/systemd-udevd"
install -m 644 "$source_root/mcload/60-mcload-rmt.rules" "$root/etc/udev/rules.d/"

rm -f "$root/bin/setpriv"  # busybox has one; util-linux's can drop a capability
install_with_libs "$(command -v setpriv)" /bin/setpriv
install_with_libs "$mcload" /bin/mcload
install_with_libs "$sim" /lib/libmcload-sim.so
install_with_libs "$pty_run" /bin/pty_run
[[ -z $recorder ]] || install_with_libs "$recorder" /bin/mcload-record
if [[ -n $mcload32 ]]; then
    install_with_libs "$mcload32" /bin/mcload32
    install_with_libs "$sim32" /lib/libmcload-sim32.so
fi

cp "$kernel"/modules/*.ko "$root/modules/"
install -m 755 "$here/guest/init" "$root/init"
install -m 755 "$here/guest/cases.sh" "$root/cases.sh"
cp "$here"/guest/*.json "$root/cases/"

(cd "$root" && find . | /bin/busybox cpio -o -H newc 2>/dev/null) >"$out"
