#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# Fetches what the guest needs from the Debian archive, unpacked and never
# installed: a kernel (vmlinuz and the five modules of the SCSI tape stack)
# or udev with the libraries it links. Everything is cached outside the
# clone, keyed by the package versions, so only a new version downloads.
#
#   fetch.sh kernel-default   the newest linux-image-X.Y-amd64 metapackage of
#                             this machine's own apt sources (linux-image-amd64
#                             when they have none, as a release's main alone)
#   fetch.sh kernel-next      linux-image-amd64 of the backports suite of the
#                             release after this machine's, same archive
#   fetch.sh udev             udev of this machine's sources and its libraries
#   fetch.sh udev-next        udev of the next release with its own C library
#                             (its udevadm has "verify"; run it through that
#                             release's loader, see run.sh)
#
# Prints the directory of the unpacked files on standard output; anything
# else goes to standard error. Exit status 2: the archive could not be reached.
set -euo pipefail

cache=${XDG_CACHE_HOME:-$HOME/.cache}/mcload-kernel
mkdir -p "$cache"
# One fetch at a time in the cache: the private apt configurations below
# run without apt's own locks, and two runs at once (two clones, two
# presets) corrupted the lists and archives of each other.
exec 9>"$cache/.lock"
flock 9
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# shellcheck source=../../scripts/apt_sources.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/apt_sources.sh"

# A private apt configuration under $cache/apt-$1, whose sources are lines
# "URI suite" on standard input; sets apt_options.
private_apt() {
    local dir=$cache/apt-$1
    mkdir -p "$dir/lists/partial" "$dir/archives/partial"
    while read -r uri suite; do
        echo "deb [signed-by=$keyring] $uri $suite main"
    done >"$dir/sources.list"
    apt_options=(-o "Dir::Etc::SourceList=$dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
                 -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir" -o Dir::State::status=/dev/null
                 -o Debug::NoLocking=1 -o APT::Sandbox::User=root -qq)
    if ! apt-get "${apt_options[@]}" update >"$dir/update.log" 2>&1 ||
        grep -q '^\(W\|E\): \(Failed\|Some index\)' "$dir/update.log"; then
        echo "fetch: cannot reach the suite(s) $(awk '{print $3 " " $4}' "$dir/sources.list" | xargs): $(tail -1 "$dir/update.log")" >&2
        exit 2
    fi
}

# Empty when the package is unknown (the callers say so).
field() {  # field PACKAGE NAME
    { apt-cache "${apt_options[@]}" show --no-all-versions "$1" 2>/dev/null || true; } |
        sed -n "s/^$2: //p" | head -1
}

# The suites the private apt configuration reads, for messages.
suites() { awk '{print $3 " " $4}' "$cache/apt-$suite_key/sources.list" | xargs; }

# The packages a metapackage pins with "(= version)", followed down.
pinned_closure() {
    local todo=("$1") seen=() p dep
    while [[ ${#todo[@]} -gt 0 ]]; do
        p=${todo[0]}; todo=("${todo[@]:1}")
        [[ " ${seen[*]} " == *" $p "* ]] && continue
        seen+=("$p")
        for dep in $(field "$p" Depends | tr ',' '\n' | sed -n 's/^ *\([^ ]*\) (= .*/\1/p'); do
            todo+=("$dep")
        done
    done
    echo "${seen[@]}"
}

# Downloads the packages into a fresh staging folder and unpacks each there.
download_unpack() {  # download_unpack STAGE PACKAGE...
    local stage=$1; shift
    rm -rf "$stage"; mkdir -p "$stage/debs" "$stage/root"
    (cd "$stage/debs" && apt-get "${apt_options[@]}" download "$@" >"$stage/download.log" 2>&1) ||
        { cat "$stage/download.log" >&2; exit 2; }
    local deb
    for deb in "$stage"/debs/*.deb; do dpkg -x "$deb" "$stage/root"; done
}

fetch_kernel() {  # fetch_kernel METAPACKAGE
    local meta=$1 version
    version=$(field "$meta" Version)
    [[ -n $version ]] || { echo "fetch: no package $meta in $(suites)" >&2; exit 2; }
    local out=$cache/kernel/${meta}_$version
    if [[ ! -f $out/.complete ]]; then
        echo "fetch: $meta $version" >&2
        local stage=$cache/stage-$meta
        # shellcheck disable=SC2046
        download_unpack "$stage" $(pinned_closure "$meta")
        rm -rf "$out"; mkdir -p "$out/modules"
        vmlinuz=$(find "$stage/root" -path '*/boot/vmlinuz-*' -o -path '*/modules/*/vmlinuz' | head -1)
        [[ -n $vmlinuz ]] || { echo "fetch: $meta has no vmlinuz" >&2; exit 1; }
        cp "$vmlinuz" "$out/vmlinuz"
        local m file vmlinuz
        for m in scsi_common scsi_mod sg st scsi_debug; do
            file=$(find "$stage/root" -name "$m.ko*" | head -1)
            [[ -n $file ]] || { echo "fetch: $meta has no module $m" >&2; exit 1; }
            case $file in
                *.xz) xz -dc "$file" >"$out/modules/$m.ko" ;;
                *.zst) zstd -qdc "$file" >"$out/modules/$m.ko" ;;
                *) cp "$file" "$out/modules/$m.ko" ;;
            esac
        done
        echo "$meta $version" >"$out/version"
        rm -rf "$stage"
        touch "$out/.complete"
    fi
    echo "$out"
}

fetch_udev() {
    local version deps
    version=$(field udev Version)
    [[ -n $version ]] || { echo "fetch: no package udev in $(suites)" >&2; exit 2; }
    local out=$cache/udev/udev_$version
    if [[ ! -f $out/.complete ]]; then
        echo "fetch: udev $version" >&2
        deps=$(field udev Depends | tr ',' '\n' | sed -n 's/^ *\(lib[^ ]*\).*/\1/p' | { grep -v '^libc6$' || true; } | xargs)
        # shellcheck disable=SC2086
        download_unpack "$out.stage" udev $deps
        rm -rf "$out"; mv "$out.stage/root" "$out"; rm -rf "$out.stage"
        echo "udev $version" >"$out/version"
        touch "$out/.complete"
    fi
    echo "$out"
}

# The library packages that packages need, followed down (first
# alternatives); one apt-cache call for each level.
lib_closure() {
    local seen=" " level=("$@") p next_level
    while [[ ${#level[@]} -gt 0 ]]; do
        for p in "${level[@]}"; do seen+="$p "; done
        next_level=()
        for p in $(apt-cache "${apt_options[@]}" show --no-all-versions "${level[@]}" 2>/dev/null |
                   sed -n 's/^\(Pre-\)\?Depends: //p' | tr ',' '\n' | sed 's/|.*//' |
                   sed -n 's/^ *\(lib[^ :]*\).*/\1/p' | sort -u); do
            [[ $seen == *" $p "* ]] || next_level+=("$p")
        done
        level=("${next_level[@]}")
    done
    echo "$seen"
}

fetch_udev_next() {
    local version
    version=$(field udev Version)
    [[ -n $version ]] || { echo "fetch: no udev in $next" >&2; exit 2; }
    local out=$cache/udev/udev-${next}_$version
    if [[ ! -f $out/.complete ]]; then
        echo "fetch: udev $version ($next)" >&2
        # shellcheck disable=SC2046
        download_unpack "$out.stage" $(lib_closure udev libc6)
        rm -rf "$out"; mv "$out.stage/root" "$out"; rm -rf "$out.stage"
        echo "udev $version ($next)" >"$out/version"
        touch "$out/.complete"
    fi
    echo "$out"
}

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
# The release after this machine's, and the archive that serves this one.
case $codename in
    bullseye) next=bookworm ;; bookworm) next=trixie ;; trixie) next=forky ;; *) next="" ;;
esac
next_archive() {
    [[ -n $next ]] || { echo "fetch: no release known after $codename" >&2; exit 2; }
    uri=$(machine_sources | awk -v s="$codename" '$2 == s {print $1; exit}')
    [[ -n $uri ]] || { echo "fetch: no archive for $codename in the apt sources" >&2; exit 2; }
}
case ${1:-} in
    kernel-default | udev)
        suite_key=default
        private_apt default < <(machine_sources | awk '!seen[$0]++')
        if [[ $1 == udev ]]; then
            fetch_udev
        else
            # The newest linux-image-X.Y-amd64 (a suite's security updates
            # may carry a newer series than its default); without one, the
            # release's default kernel.
            meta=$({ apt-cache "${apt_options[@]}" pkgnames linux-image- || true; } |
                   { grep -E '^linux-image-[0-9]+\.[0-9]+-amd64$' || true; } | sort -V | tail -1)
            [[ -n $meta ]] || meta=linux-image-amd64
            if [[ -z $(field "$meta" Version) ]]; then
                echo "fetch: no linux-image-X.Y-amd64 and no linux-image-amd64 in $(suites)" \
                     "(from $cache/apt-$suite_key/sources.list)" >&2
                exit 2
            fi
            fetch_kernel "$meta"
        fi ;;
    kernel-next)
        next_archive
        suite_key=$next-backports
        private_apt "$next-backports" <<<"$uri $next-backports"
        fetch_kernel linux-image-amd64 ;;
    udev-next)
        next_archive
        suite_key=$next
        private_apt "$next" <<<"$uri $next"
        fetch_udev_next ;;
    *) echo "usage: fetch.sh kernel-default|kernel-next|udev|udev-next" >&2; exit 64 ;;
esac
