#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# Formats the tree's C and C++ files with clang-format and the tree's
# .clang-format.
#
#   scripts/format.sh [--check] [file ...]
#
# Without --check it rewrites every file that differs. With --check it
# changes nothing, lists the files clang-format would change
# (clang-format --dry-run --Werror) and fails if there is one. With no file
# names it takes the C and C++ files git knows (or, outside a git tree,
# those under the tree but build/).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
check=0
files=()
for arg in "$@"; do
    case $arg in
        --check) check=1 ;;
        -*) echo "usage: scripts/format.sh [--check] [file ...]" >&2; exit 2 ;;
        *) files+=("$(realpath "$arg")") ;;
    esac
done
cd "$root"
if ((${#files[@]} == 0)); then
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
    else
        mapfile -t files < <(find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sort)
    fi
fi
command -v clang-format >/dev/null || {
    echo "clang-format not found: install the Debian package clang-format (make format does)" >&2
    exit 1
}

if ((check == 0)); then
    clang-format -i --style=file:.clang-format "${files[@]}"
    exit 0
fi

flagged=()
for f in "${files[@]}"; do
    clang-format --dry-run --Werror --style=file:.clang-format "$f" 2>/dev/null || flagged+=("$f")
done
if ((${#flagged[@]})); then
    printf '%s\n' "${flagged[@]}"
    echo "${#flagged[@]} of ${#files[@]} files are not formatted: run make format" >&2
    exit 1
fi
echo "${#files[@]} files formatted as .clang-format says"
