# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# shellcheck shell=bash
# Sourced by the scripts that read this machine's apt sources.

# "URI suite" pairs of the machine's apt sources, one-line and deb822 alike.
machine_sources() {
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $f ]] || continue
        sed -n 's/^deb\( \[[^]]*\]\)\? \([^ ]*\) \([^ ]*\) .*/\2 \3/p' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] || continue
        awk '/^URIs:/ {u=$2} /^Suites:/ {for (i = 2; i <= NF; i++) s[n++]=$i}
             /^$/ {for (i = 0; i < n; i++) print u, s[i]; n=0; u=""}
             END {for (i = 0; i < n; i++) print u, s[i]}' "$f"
    done
}
