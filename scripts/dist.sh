#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# The upstream release tarball, mcload-zorb40-<version>.tar.xz, and its
# .sha256, in OUT_DIR: the files git tracks (as the work tree has them) under
# mcload-zorb40-<version>/, but for debian/, which a distribution brings
# itself. The version is CMake's project(VERSION), the one version of the
# tree. Two runs on one commit give the same bytes: the members sorted, the
# owner 0, every mtime the last commit's time, the modes without the umask.
#
#   dist.sh OUT_DIR    prints the tarball's path
set -euo pipefail

(($# == 1)) || { echo "usage: dist.sh OUT_DIR" >&2; exit 64; }
out=$(realpath -m "$1")
top=$(cd "$(dirname "$0")/.." && pwd)

version=$(sed -n 's/^project([^ ]* VERSION \([0-9][0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
[[ -n $version ]] || { echo "dist.sh: no project(... VERSION x.y.z) in $top/CMakeLists.txt" >&2; exit 1; }
[[ $(git -C "$top" rev-parse --show-toplevel 2>/dev/null) == "$top" ]] ||
    { echo "dist.sh: $top is not a git clone: the tarball is made of the files git tracks" >&2; exit 1; }
name=mcload-zorb40-$version
epoch=$(git -C "$top" log -1 --format=%ct)

mkdir -p "$out"
list=$(mktemp "$out/.files.XXXXXX")
trap 'rm -f "$list" "$out/$name.tar.xz.part"' EXIT
# The tracked files that exist (a deleted one is not part of the tree) and
# every folder above them, so that the folders carry fixed times too.
(cd "$top" && git ls-files -z | while IFS= read -r -d '' f; do
    [[ $f == debian/* ]] && continue
    [[ -e $f || -L $f ]] || continue
    printf '%s\0' "$f"
    d=$f
    while [[ $d == */* ]]; do
        d=${d%/*}
        printf '%s\0' "$d"
    done
done | LC_ALL=C sort -zu >"$list")

tar -C "$top" --format=gnu --no-recursion --null -T "$list" \
    --owner=0 --group=0 --numeric-owner --mtime="@$epoch" --mode='u+rw,go=rX' \
    --transform="s|^|$name/|S" -cf - | xz -6 -T1 -c >"$out/$name.tar.xz.part"
mv "$out/$name.tar.xz.part" "$out/$name.tar.xz"
(cd "$out" && sha256sum "$name.tar.xz" >"$name.tar.xz.sha256")
echo "$out/$name.tar.xz"
