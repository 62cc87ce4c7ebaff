#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# The Debian packages, built with dpkg-buildpackage from the upstream
# release tarball (scripts/dist.sh) as mcload-zorb40_<version>.orig.tar.xz
# and the tree's debian/, in format 3.0 (quilt), so that nothing is written
# beside the tree and the packages are what a sponsor builds.
#
#   build_deb.sh OUT_DIR [full|binary|source]
#
# full (the default): the source package (.dsc, .orig.tar.xz,
# .debian.tar.xz) and mcload, libzorb40-1, libzorb40-dev and their -dbgsym
# packages, with the .buildinfo and .changes, in OUT_DIR; binary: only the
# packages; source: only the source package. Then lintian (-I -E --pedantic)
# checks the .changes twice: the machine's own, and unstable's from a clean
# root (scripts/unstable.sh), as a sponsor's upload is checked. No tag may
# show beyond the commented overrides, but where the two lintians disagree
# (below).
#
# Exit status 77: built, and clean for the machine's lintian, but unstable's
# could not run here (not root, or unstable out of reach): not fully checked.
set -euo pipefail

out=$(realpath -m "$1") kind=${2:-full}
top=$(cd "$(dirname "$0")/.." && pwd)
case $kind in
    binary) flag=-b ;; source) flag=-S ;; full) flag=-F ;;
    *) echo "build_deb.sh: full, binary or source, not $kind" >&2; exit 64 ;;
esac

source=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Source)
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
upstream=${version#*:}
upstream=${upstream%-*}
rm -rf --one-file-system "$out"
mkdir -p "$out"

# The upstream tarball; its version is CMake's, which debian/rules checks
# against the changelog's.
tarball=$(bash "$top/scripts/dist.sh" "$out/dist")
[[ ${tarball##*/} == "$source-$upstream.tar.xz" ]] || {
    echo "build_deb.sh: the upstream tarball is ${tarball##*/}, but debian/changelog says $upstream" >&2
    echo "build_deb.sh: give debian/changelog the version of project() in CMakeLists.txt" >&2
    exit 1
}
cp "$tarball" "$out/${source}_$upstream.orig.tar.xz"
tar -C "$out" -xf "$out/${source}_$upstream.orig.tar.xz"
# debian/ as git has it (tracked files as the work tree holds them).
(cd "$top" && git ls-files -z debian | while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done |
    xargs -0 -r cp --parents -P -t "$out/$source-$upstream")

cd "$out/$source-$upstream"
# The build log stays whole in OUT_DIR; its end is shown when it fails.
if ! dpkg-buildpackage -us -uc "$flag" >"$out/build.log" 2>&1; then
    tail -40 "$out/build.log" >&2
    echo "build_deb.sh: dpkg-buildpackage $flag failed (all of it in $out/build.log)" >&2
    exit 1
fi
changes=$(ls "$out"/*.changes)

# Both lintians, showing the overrides they used (O:), then the tags each
# knows (K:).
lintian_args=(-I -E --pedantic --show-overrides --fail-on none)
{
    lintian --version
    lintian "${lintian_args[@]}" "$changes" 2>&1
    ls /usr/share/lintian/tags/*/ | sed -n 's/^\(.*\)\.tag$/K: \1/p'
} >"$out/lintian-host.log" ||
    { cat "$out/lintian-host.log" >&2; echo "build_deb.sh: the machine's lintian failed" >&2; exit 1; }
unstable=0
bash "$top/scripts/unstable.sh" lintian "$changes" "${lintian_args[@]}" >"$out/lintian-unstable.log" 2>&1 || unstable=$?
case $unstable in
    0) ;;
    77) echo "build_deb.sh: $(tail -n 1 "$out/lintian-unstable.log")" >&2 ;;
    *) cat "$out/lintian-unstable.log" >&2; echo "build_deb.sh: unstable's lintian failed" >&2; exit 1 ;;
esac
ran=$((unstable == 0))

# What fails: every E, W, I and P tag (X, experimental, only shows), but
# - an unused override of a tag that the other lintian used: each lintian
#   knows tags the other does not, and the packages are for both;
# - a pedantic tag that the other lintian does not know: it cannot be
#   overridden, since the other lintian takes an override of a tag it does
#   not know for an error (alien-tag). It shows, marked.
# With the other lintian not run, neither can be told: such lines are left
# as "unverified".
used_overrides() { sed -n 's/^O: [^:]*: \([^ ]*\).*/\1/p' "$1" | sort -u; }
known_tags() { sed -n 's/^K: //p' "$1"; }
problems() {  # problems LOG OTHER_LOG OTHER_RAN
    local log=$1 other=$2 ran=$3 line tag
    while IFS= read -r line; do
        if [[ $line =~ ^I:\ [^:]*:\ unused-override\ ([^ ]+) ]]; then
            tag=${BASH_REMATCH[1]}
            ((ran)) || { echo "unverified: $line"; continue; }
            used_overrides "$other" | grep -qxF "$tag" && continue
        elif [[ $line =~ ^P:\ [^:]*:\ ([^ ]+) ]]; then
            tag=${BASH_REMATCH[1]}
            ((ran)) || { echo "unverified: $line"; continue; }
            known_tags "$other" | grep -qxF "$tag" || { echo "unknown to the other lintian: $line"; continue; }
        fi
        echo "$line"
    done < <(grep -E '^[EWIP]: ' "$log" || true)
}
host_problems=$(problems "$out/lintian-host.log" "$out/lintian-unstable.log" "$ran")
unstable_problems=""
((ran == 0)) || unstable_problems=$(problems "$out/lintian-unstable.log" "$out/lintian-host.log" 1)
failing() { grep -vE '^(unverified|unknown to the other lintian): ' <<<"$1" | grep . || true; }
report() {
    [[ -z $host_problems ]] || printf '%s (the machine'"'"'s):\n%s\n' "$(head -n 1 "$out/lintian-host.log")" "$host_problems" >&2
    [[ -z $unstable_problems ]] || printf '%s (unstable'"'"'s):\n%s\n' "$(grep -m1 '^Lintian v' "$out/lintian-unstable.log")" "$unstable_problems" >&2
}
if [[ -n $(failing "$host_problems") || -n $(failing "$unstable_problems") ]]; then
    report
    echo "build_deb.sh: lintian found the above in $changes (logs: $out/lintian-*.log)" >&2
    exit 1
fi
report
echo "build_deb.sh: $(cd "$out" && ls ./*.deb ./*.dsc 2>/dev/null | sed 's|^\./||' | xargs) in $out"
if ((ran == 0)); then
    echo "build_deb.sh: checked with the machine's lintian only; unstable's could not run here" >&2
    exit 77
fi
echo "build_deb.sh: lintian-clean for $(head -n 1 "$out/lintian-host.log") and $(grep -m1 '^Lintian v' "$out/lintian-unstable.log")"
