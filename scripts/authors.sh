#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# Writes AUTHORS: the mcload and libzorb40 authors, who hold the copyright
# (LICENSE), are everyone who has contributed to this repository, so the
# list is read off its history: every commit's author and committer and its
# Co-authored-by trailers (through .mailmap, where there is one), sorted.
#
#   scripts/authors.sh            rewrites AUTHORS at the top of the tree
#   scripts/authors.sh --check    only says whether AUTHORS is up to date
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
check=0
[[ ${1:-} == --check ]] && check=1

list() {
    cat <<'EOF_HEAD'
The mcload and libzorb40 authors: everyone who has contributed to this
repository, as its history names them (authors, committers and
Co-authored-by trailers), sorted. They hold the copyright of mcload and
libzorb40 (see LICENSE). After new contributors' commits, scripts/authors.sh
writes this file again.

EOF_HEAD
    {
        git -C "$top" log --format='%aN <%aE>%n%cN <%cE>'
        git -C "$top" log --format='%(trailers:key=Co-authored-by,valueonly)' | sed '/^$/d'
    } | sed 's/^[[:space:]]*//; s/[[:space:]]*$//' | LC_ALL=C sort -u
}

if ((check)); then
    if ! diff -u "$top/AUTHORS" <(list); then
        echo "AUTHORS is not up to date: run scripts/authors.sh" >&2
        exit 1
    fi
    exit 0
fi
list >"$top/AUTHORS"
