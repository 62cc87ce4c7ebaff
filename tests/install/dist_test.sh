#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# The release tarball (scripts/dist.sh): the tracked files but debian/, each
# under mcload-zorb40-<version>/, owned by 0, with the last commit's time,
# sorted, its .sha256 right; and reproducible: a second clone with another
# umask and fresh file times gives the same bytes.
#
#   dist_test.sh <source dir> <work dir> <CMake project version>
#
# Exit status 77 (skipped) outside a git clone.
set -euo pipefail

top=$1 work=$2 version=$3
if [[ $(git -C "$top" rev-parse --show-toplevel 2>/dev/null) != "$top" ]]; then
    echo "the tarball is made from a git clone's tracked files, and $top is none: skipped"
    exit 77
fi
rm -rf --one-file-system "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

name=mcload-zorb40-$version
tarball=$(bash "$top/scripts/dist.sh" "$work/a")
[[ $tarball == "$work/a/$name.tar.xz" ]] || fail "dist.sh wrote $tarball, not $work/a/$name.tar.xz"
(cd "$work/a" && sha256sum --quiet -c "$name.tar.xz.sha256") || fail "the .sha256 does not match the tarball"

# Members: exactly the tracked files that exist, but debian/, and their folders.
epoch=$(git -C "$top" log -1 --format=%ct)
want=$(cd "$top" && git ls-files | while IFS= read -r f; do [[ -e $f && $f != debian/* ]] && echo "$name/$f"; done | LC_ALL=C sort)
held=$(tar -tJf "$tarball" | grep -v '/$')
[[ $held == "$want" ]] || fail "the tarball holds (< tracked, > held):"$'\n'"$(diff <(echo "$want") <(echo "$held") || true)"
[[ $(tar -tJf "$tarball") == "$(tar -tJf "$tarball" | LC_ALL=C sort)" ]] || fail "the members are not sorted"
odd=$(TZ=UTC tar --numeric-owner --full-time -tvJf "$tarball" | awk -v t="$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" '
    $2 != "0/0" { if (n++ < 5) print "owner " $2 ": " $NF; next }
    ($4 " " $5) != t { if (n++ < 5) print "time " $4 " " $5 ": " $NF }')
[[ -z $odd ]] || fail "members not owned by 0 or not of the last commit's time:"$'\n'"$odd"

# Another clone of the same commit, its tracked files as this tree has them,
# under another umask, owner and with new times: the same bytes.
git clone -q --no-hardlinks "$top" "$work/clone"
git -C "$work/clone" rm -rq .
(cd "$top" && git ls-files -z | while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done |
    xargs -0 -r cp --parents -P -t "$work/clone")
git -C "$work/clone" add -A
# As root, the copy belongs to someone else, as a user's clone would.
[[ $(id -u) -ne 0 ]] || chown -R 65534:65534 "$work/clone"
(umask 077 && cd "$work/clone" && find . -path ./.git -prune -o -type f -exec chmod go-rwx {} + &&
    find . -path ./.git -prune -o -exec touch {} + &&
    GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0='*' bash scripts/dist.sh "$work/b" >/dev/null)
cmp -s "$tarball" "$work/b/$name.tar.xz" || fail "a second clone gives another tarball"

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "$name.tar.xz: $(grep -c '' <<<"$held") tracked files, owner 0, the last commit's time, sorted, reproducible"
