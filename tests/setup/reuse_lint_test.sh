#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# `reuse lint` on the tree's files (in a clone: tracked and new, not
# ignored): every file has its copyright and licence, from its own header or
# from REUSE.toml, and LICENSES/ holds each licence named. The machine's
# reuse when it reads REUSE.toml (version 4 and later); otherwise unstable's
# (scripts/unstable.sh).
#
#   reuse_lint_test.sh <source dir> <work dir>
#
# Exit status 77 (skipped) when neither can be run here.
set -euo pipefail

top=$1 work=$2
rm -rf --one-file-system "$work"
mkdir -p "$work/tree"
if command -v git >/dev/null && [[ $(git -C "$top" rev-parse --show-toplevel 2>/dev/null) == "$top" ]]; then
    (cd "$top" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do [[ -e $f || -L $f ]] && printf '%s\0' "$f"; done |
        xargs -0 -r cp --parents -P -t "$work/tree")
else
    echo "reuse lint wants the tree's own files, from a clone: skipped"
    exit 77
fi

version=$(reuse --version 2>/dev/null | sed -n '1s/^reuse, version \([0-9]*\).*/\1/p' || true)
if [[ -n $version ]] && ((version >= 4)); then
    cd "$work/tree" && exec reuse lint
fi
exec bash "$top/scripts/unstable.sh" reuse "$work/tree"
