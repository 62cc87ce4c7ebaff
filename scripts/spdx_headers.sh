#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# Gives every source file of the tree its licence header: the two SPDX lines
# below, in the file's own comment syntax, at its top (after a shebang line,
# or a man page's preprocessor line). Files that cannot hold a comment (data,
# test fixtures, JSON, the Debian changelog) are covered by REUSE.toml
# instead; `reuse lint` checks that the two together cover every file.
#
#   scripts/spdx_headers.sh           adds the header where it is missing
#   scripts/spdx_headers.sh --check   only lists the files without it (status 1)
#
# The files are those git tracks, so it is run in a clone. It changes only
# files without the header, so running it again changes nothing: after a
# merge brings new files, run it once more and commit what it changed.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
check=0
case ${1:-} in
    --check) check=1 ;;
    '') ;;
    *) echo "usage: spdx_headers.sh [--check]" >&2; exit 64 ;;
esac

# REUSE-IgnoreStart
license_line='SPDX-License-Identifier: BSD-2-Clause'
copyright_line='SPDX-FileCopyrightText: The mcload and libzorb40 authors'
# REUSE-IgnoreEnd

# The comment syntax of a file, from its name (and, for a script without a
# known ending, its shebang): c, cpp, hash, roff or none (REUSE.toml's).
style_of() {
    local path=$1 name=${1##*/}
    case $path in
        # The CI entry point is the machinery's; the licence texts and
        # REUSE.toml are reuse's own.
        .ci/* | LICENSE | LICENSES/* | REUSE.toml) echo none; return ;;
        # Debian files without a comment syntax, or whose comments debhelper
        # and dpkg read as content: REUSE.toml.
        debian/changelog | debian/copyright | debian/source/* | debian/*.symbols) echo none; return ;;
        debian/rules | debian/watch | debian/tests/control | debian/upstream/metadata) echo hash; return ;;
        debian/*.install | debian/*.examples | debian/*.lintian-overrides) echo hash; return ;;
    esac
    case $name in
        *.c | *.h | *.map) echo c ;;
        *.cpp | *.cc | *.hpp) echo cpp ;;
        *.sh | *.bash | *.py | *.cmake | CMakeLists.txt | Makefile | *.mk | *.rules | *.pc.in) echo hash ;;
        *.yml | *.yaml | .clang-format | .clang-tidy | .gitignore | .gitattributes) echo hash ;;
        *.[1-9]) echo roff ;;
        *)
            if [[ $(head -c 2 "$top/$path" | tr -d '\0') == '#!' ]]; then echo hash; else echo none; fi
            ;;
    esac
}

# The two header lines in STYLE.
header_of() {
    case $1 in
        c) printf '/* %s */\n/* %s */\n' "$license_line" "$copyright_line" ;;
        cpp) printf '// %s\n// %s\n' "$license_line" "$copyright_line" ;;
        hash) printf '# %s\n# %s\n' "$license_line" "$copyright_line" ;;
        roff) printf '.\\" %s\n.\\" %s\n' "$license_line" "$copyright_line" ;;
    esac
}

# How many lines stay above the header: a shebang, or a man page's
# preprocessor line ('\" t), must remain the first line.
lines_above() {
    local first
    first=$(sed -n 1p "$1")
    case $first in
        '#!'* | "'\\\""*) echo 1 ;;
        *) echo 0 ;;
    esac
}

# True when FILE has the header of STYLE right where it belongs.
has_header() {
    local file=$1 style=$2 above
    above=$(lines_above "$file")
    [[ $(sed -n "$((above + 1)),$((above + 2))p" "$file") == "$(header_of "$style")" ]]
}

# The header put in, with a blank line between it and what follows; not in
# a man page, where a blank line is a paragraph break.
add_header() {
    local file=$1 style=$2 above next tmp
    above=$(lines_above "$file")
    next=$(sed -n "$((above + 1))p" "$file")
    tmp=$(mktemp "$file.XXXXXX")
    {
        head -n "$above" "$file"
        header_of "$style"
        [[ $style == roff || -z $next ]] || echo
        tail -n +"$((above + 1))" "$file"
    } >"$tmp"
    chmod --reference="$file" "$tmp"
    mv "$tmp" "$file"
}

missing=()
status=0
while IFS= read -r -d '' path; do
    [[ -f $top/$path && ! -L $top/$path ]] || continue
    style=$(style_of "$path")
    [[ $style != none ]] || continue
    has_header "$top/$path" "$style" && continue
    if ((check)); then
        missing+=("$path")
    elif awk 'NR > 5 {exit} /SPDX-License-Identifier/ {found = 1} END {exit !found}' "$top/$path"; then
        # A header of another form: left for a person to mend, not doubled.
        echo "spdx_headers.sh: $path has another SPDX header; give it the two lines by hand" >&2
        status=1
    else
        add_header "$top/$path" "$style"
        echo "spdx_headers.sh: $path"
    fi
done < <(git -C "$top" ls-files -z)

if ((check && ${#missing[@]})); then
    printf '%s\n' "${missing[@]}"
    echo "spdx_headers.sh: ${#missing[@]} file(s) without the licence header (scripts/spdx_headers.sh adds it)" >&2
    exit 1
fi
exit "$status"
