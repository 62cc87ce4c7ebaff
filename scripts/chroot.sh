#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# A clean minimal Debian of this machine's own release (or, with --suite, of
# another suite of the same mirror: unstable, whose lintian a sponsor runs),
# for checks that must start from nothing (as root).
#
#   chroot.sh [--suite SUITE] make DIR [PACKAGE...]
#                                     a new root in DIR (DIR must not exist),
#                                     with the packages installed
#   chroot.sh run DIR CMD...          CMD in DIR with /proc, /dev (/dev/pts,
#                                     /dev/shm) and /sys of the host
#   chroot.sh remove DIR              DIR removed, once nothing is mounted in it
#
# The root is debootstrap's minbase variant from the mirror of this machine's
# apt sources, with those sources, their keys and the machine's Acquire
# settings; a root of another suite gets that suite of the same mirror as
# its one source instead. The finished root, and the root with each set of packages, are
# cached by release outside the clone (like the kernels of tests/kernel), so
# only the first `make` downloads them.
#
# `run` mounts in a mount namespace of its own: the host never sees the
# mounts, so removing DIR from outside cannot reach the host's /dev, and they
# go when CMD ends, however it ends.
# Exit status 2: the mirror could not be reached.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=apt_sources.sh
source "$here/apt_sources.sh"

usage() { echo "usage: chroot.sh [--suite SUITE] make|run|remove DIR [PACKAGE...|CMD...]" >&2; exit 64; }
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
suite=$codename
if [[ ${1:-} == --suite ]]; then
    (($# >= 2)) || usage
    suite=$2
    shift 2
fi
(($# >= 2)) || usage
action=$1 root=$2
shift 2
[[ $(id -u) -eq 0 ]] || { echo "chroot.sh: must run as root" >&2; exit 1; }

arch=$(dpkg --print-architecture)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/mcload-chroot
tarball=$cache/$suite-$arch-minbase.tar.gz

# The mount points at or under DIR, deepest first.
mounts_under() {
    local dir
    dir=$(realpath -m "$1")
    findmnt -rn -o TARGET | awk -v d="$dir" 'index($0, d "/") == 1 || $0 == d' | sort -r
}

unmount_all() {
    local m left
    for m in $(mounts_under "$1"); do
        umount "$m" 2>/dev/null || umount -l "$m" || true
    done
    left=$(mounts_under "$1")
    [[ -z $left ]] || { echo "chroot.sh: still mounted: $left" >&2; return 1; }
}

# Bootstraps the root into the cache once; the tarball appears whole or not
# at all.
make_tarball() {
    local mirror keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    [[ -n $codename ]] || { echo "chroot.sh: /etc/os-release names no release" >&2; exit 1; }
    mirror=$(suite_mirror)
    [[ -n $mirror ]] || {
        echo "chroot.sh: no mirror for $codename in /etc/apt/sources.list{,.d/*.list,.d/*.sources}" >&2
        exit 2
    }
    command -v debootstrap >/dev/null || { echo "chroot.sh: debootstrap missing (scripts/deps.sh fresh)" >&2; exit 1; }
    mkdir -p "$cache"
    local stage
    stage=$(mktemp -d "$cache/stage.XXXXXX")
    echo "chroot.sh: debootstrap --variant=minbase $suite from $mirror" >&2
    if ! debootstrap --variant=minbase --keyring="$keyring" "$suite" "$stage/root" "$mirror" \
        >"$stage/debootstrap.log" 2>&1; then
        echo "chroot.sh: debootstrap of $suite from $mirror failed (the mirror cannot be reached?):" >&2
        tail -5 "$stage/debootstrap.log" >&2
        unmount_all "$stage/root" && rm -rf --one-file-system "$stage"
        exit 2
    fi
    unmount_all "$stage/root"
    rm -rf "$stage/root/var/cache/apt/archives/"*.deb "$stage/root/var/lib/apt/lists/"*_* 2>/dev/null || true
    tar -C "$stage/root" --numeric-owner -czf "$stage/root.tar.gz" .
    mv "$stage/root.tar.gz" "$tarball"
    rm -rf --one-file-system "$stage"
}

# The mirror of the machine's own release: another suite comes from there too.
suite_mirror() {
    machine_sources | awk -v s="$codename" '$2 == s {print $1; exit}'
}

# The machine's package sources into ROOT: the lists, the keys they name, and
# the Acquire settings (proxies, validity checks) that reaching them needs.
# A root of another suite gets that suite of the machine's mirror alone: the
# machine's lists name its own release.
copy_sources() {
    local into=$1 f key
    mkdir -p "$into/etc/apt/sources.list.d" "$into/etc/apt/apt.conf.d" "$into/etc/apt/trusted.gpg.d"
    rm -f "$into/etc/apt/sources.list"
    if [[ $suite != "$codename" ]]; then
        rm -f "$into/etc/apt/sources.list.d/"*
        printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
            "$(suite_mirror)" "$suite" /usr/share/keyrings/debian-archive-keyring.gpg \
            >"$into/etc/apt/sources.list.d/$suite.sources"
    fi
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [[ -f $f && $suite == "$codename" ]] || continue
        cp "$f" "$into$f"
        for key in $(sed -n 's/.*[Ss]igned-[Bb]y[=:] *\([^] ]*\).*/\1/p' "$f"); do
            [[ -f $key && ! -e $into$key ]] || continue
            mkdir -p "$into$(dirname "$key")"
            cp "$key" "$into$key"
        done
    done
    for f in /etc/apt/trusted.gpg.d/*; do
        [[ -f $f ]] || continue
        cp -n "$f" "$into/etc/apt/trusted.gpg.d/"
    done
    for f in /etc/apt/apt.conf /etc/apt/apt.conf.d/*; do
        [[ -f $f ]] || continue
        grep -qiE '^[[:space:]]*Acquire::(https?::)?(Proxy|Check-Valid-Until|Check-Date)' "$f" && cp "$f" "$into$f"
    done
    cp /etc/resolv.conf "$into/etc/resolv.conf" 2>/dev/null || true
}

# The root with PACKAGE... installed, cached once for each set of names.
make_layer() {  # make_layer TARBALL PACKAGE...
    local layer=$1 stage
    shift
    mkdir -p "$cache"
    stage=$(mktemp -d "$cache/stage.XXXXXX")
    mkdir "$stage/root"
    tar -C "$stage/root" --numeric-owner -xzf "$tarball"
    copy_sources "$stage/root"
    echo "chroot.sh: installing $* into the cached root" >&2
    if ! bash "$here/chroot.sh" --suite "$suite" run "$stage/root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
        sh -c 'apt-get -qq update && apt-get -qq install -y --no-install-recommends "$@" && apt-get clean' sh "$@" \
        >"$stage/install.log" 2>&1; then
        tail -5 "$stage/install.log" >&2
        echo "chroot.sh: could not install $* (the mirror cannot be reached?)" >&2
        rm -rf --one-file-system "$stage"
        exit 2
    fi
    rm -rf "$stage/root/var/lib/apt/lists/"*_* 2>/dev/null || true
    tar -C "$stage/root" --numeric-owner -czf "$stage/root.tar.gz" .
    mv "$stage/root.tar.gz" "$layer"
    rm -rf --one-file-system "$stage"
}

case $action in
    make)
        [[ ! -e $root ]] || { echo "chroot.sh: $root exists" >&2; exit 1; }
        [[ -f $tarball ]] || make_tarball
        from=$tarball
        if (($#)); then
            from=$cache/$suite-$arch-minbase-$(printf '%s\n' "$@" | sort -u | sha256sum | cut -c1-16).tar.gz
            [[ -f $from ]] || make_layer "$from" "$@"
        fi
        mkdir -p "$root"
        tar -C "$root" --numeric-owner -xzf "$from"
        copy_sources "$root"
        ;;
    run)
        (($# > 0)) || usage
        [[ -x $root/bin/sh ]] || { echo "chroot.sh: no root in $root" >&2; exit 1; }
        # Inside another root (this script's own run, say) / is no mount
        # point and cannot be made private; the mounts there are already
        # copies of the namespace around it, which `run` made private.
        propagation=private
        mountpoint -q / || propagation=unchanged
        exec unshare --mount --propagation "$propagation" bash "$here/chroot.sh" --suite "$suite" inside "$root" "$@"
        ;;
    inside)  # run's second half, in its own mount namespace
        trap 'unmount_all "$root"' EXIT
        trap 'exit 130' INT TERM HUP
        mount --bind /proc "$root/proc"
        mount --bind /sys "$root/sys"
        mount --bind /dev "$root/dev"
        mount --bind /dev/pts "$root/dev/pts"
        ! mountpoint -q /dev/shm || mount --bind /dev/shm "$root/dev/shm"
        status=0
        chroot "$root" "$@" || status=$?
        exit "$status"
        ;;
    remove)
        [[ -e $root ]] || exit 0
        unmount_all "$root"
        rm -rf --one-file-system "$root"
        ;;
    *) usage ;;
esac
