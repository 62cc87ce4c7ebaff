#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# Debian unstable's lintian and reuse on this machine's files (as root), in
# a clean root of unstable from the machine's mirror (scripts/chroot.sh
# --suite unstable, cached): a sponsor judges the packages with unstable's
# tools, which know tags and rules the machine's release does not.
#
#   unstable.sh lintian CHANGES LINTIAN_ARGS...   lintian on the .changes and
#                                                 the files it names, then
#                                                 the tags it knows ("K: tag")
#   unstable.sh reuse TREE                        reuse lint on TREE's files
#
# The tool's own status is this script's. Status 77: not root, or unstable
# cannot be reached from this machine (nothing was checked).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage() { echo "usage: unstable.sh lintian CHANGES ARGS... | reuse TREE" >&2; exit 64; }
(($# >= 2)) || usage
tool=$1 what=$(realpath "$2")
shift 2
if [[ $(id -u) -ne 0 ]]; then
    echo "unstable.sh: a root of unstable needs root: $tool not run" >&2
    exit 77
fi

# One set of packages for both tools, so that they share one cached root.
work=$(mktemp -d /tmp/mcload-unstable.XXXXXX)
root=$work/root
trap 'bash "$here/chroot.sh" remove "$root"; rm -rf --one-file-system "$work"' EXIT
status=0
bash "$here/chroot.sh" --suite unstable make "$root" lintian reuse >"$work/make.log" 2>&1 || status=$?
if ((status == 2)); then
    cat "$work/make.log" >&2
    echo "unstable.sh: Debian unstable cannot be reached from this machine: $tool not run" >&2
    exit 77
elif ((status)); then
    cat "$work/make.log" >&2
    exit 1
fi

mkdir -p "$root/tmp/in"
case $tool in
    lintian)
        # The .changes with the files it lists, beside it as lintian wants.
        cp "$what" "$root/tmp/in/"
        for f in $(sed -n '/^Files:/,/^[A-Z]/{/^ /p}' "$what" | awk '{print $NF}'); do
            cp "$(dirname "$what")/$f" "$root/tmp/in/"
        done
        args=("$@")
        # Then the tags this lintian knows, as "K: tag" lines.
        cmd=(sh -c 'cd /tmp/in && lintian --version && lintian "$@" "$0" &&
            ls /usr/share/lintian/tags/*/ | sed -n "s/^\(.*\)\.tag\$/K: \1/p"' "${what##*/}" "${args[@]}")
        ;;
    reuse)
        (($# == 0)) || usage
        cp -a "$what/." "$root/tmp/in/"
        cmd=(sh -c 'cd /tmp/in && reuse --version | head -n 1 && exec reuse lint')
        ;;
    *) usage ;;
esac
status=0
bash "$here/chroot.sh" --suite unstable run "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    "${cmd[@]}" </dev/null || status=$?
exit "$status"
