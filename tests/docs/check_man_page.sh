#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# A manual page: no complaint from `mandoc -T lint` (style level), and
# every section and name it must hold.
#
#   check_man_page.sh <mandoc> <page> <section heading ...> -- <text ...>
#   (each text is looked for in the page as mandoc renders it)
set -euo pipefail

mandoc=$1 page=$2
shift 2
status=0
lint=$("$mandoc" -T lint -W style "$page" 2>&1) || status=$?
if [[ $status -ne 0 || -n $lint ]]; then
    echo "mandoc -T lint (status $status):" >&2
    echo "$lint" >&2
    exit 1
fi
# Bold and underlined text come as overstrikes: a character, a backspace.
text=$("$mandoc" -T ascii -O width=1000 "$page" | sed 's/.\x08//g')
missing=()
in_sections=1
count=0
for want in "$@"; do
    if [[ $want == -- ]]; then
        in_sections=0
        continue
    fi
    count=$((count + 1))
    if ((in_sections)); then
        grep -qxE "\.SH \"?$want\"?" "$page" || missing+=("section '$want'")
    else
        grep -qF -- "$want" <<<"$text" || missing+=("'$want'")
    fi
done
if ((${#missing[@]})); then
    printf '%s lacks: %s\n' "$page" "${missing[*]}" >&2
    exit 1
fi
echo "$page: lint clean, all $count sections and texts present"
