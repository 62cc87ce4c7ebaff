#!/usr/bin/env bash
# The Debian packages, built with dpkg-buildpackage from a copy of the tree's
# files (in a clone: tracked and new, not ignored, what a commit of the tree
# would hold), so that nothing is written beside the tree.
#
#   build_deb.sh OUT_DIR [binary|source|full]
#
# binary (the default): mcload, libzorb40-1, libzorb40-dev and their -dbgsym
# packages with the .buildinfo and .changes in OUT_DIR; source: the .dsc and
# the native tarball; full: both. lintian (-I -E --pedantic) then checks the
# .changes (the packages and, for source, the .dsc), and any tag fails.
set -euo pipefail

out=$(realpath -m "$1") kind=${2:-binary}
top=$(cd "$(dirname "$0")/.." && pwd)
case $kind in
    binary) flag=-b ;; source) flag=-S ;; full) flag=-F ;;
    *) echo "build_deb.sh: binary, source or full, not $kind" >&2; exit 64 ;;
esac

source=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Source)
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
rm -rf "$out"
mkdir -p "$out/$source-$version"
# Without git (a tree from the source package, a machine without it): all
# of the tree but the build folders.
tree_files() {
    if command -v git >/dev/null && [[ $(git -C "$top" rev-parse --show-toplevel 2>/dev/null) == "$top" ]]; then
        git -C "$top" ls-files -z --cached --others --exclude-standard
    else
        (cd "$top" && find . \( -path ./build -o -path ./.git -o -path ./.cache -o -path ./obj-\* \) -prune \
            -o ! -type d -printf '%P\0')
    fi
}
(cd "$top" && tree_files | xargs -0 -r cp --parents -P -t "$out/$source-$version")

cd "$out/$source-$version"
# The build log stays whole in OUT_DIR; its end is shown when it fails.
if ! dpkg-buildpackage -us -uc "$flag" >"$out/build.log" 2>&1; then
    tail -40 "$out/build.log" >&2
    echo "build_deb.sh: dpkg-buildpackage $flag failed (all of it in $out/build.log)" >&2
    exit 1
fi
changes=$(ls "$out"/*.changes)
if ! lintian -I -E --pedantic --fail-on error,warning,info,pedantic "$changes" >"$out/lintian.log" 2>&1; then
    cat "$out/lintian.log" >&2
    echo "build_deb.sh: lintian found the above in $changes" >&2
    exit 1
fi
echo "build_deb.sh: $(cd "$out" && ls ./*.deb ./*.dsc 2>/dev/null | sed 's|^\./||' | xargs) in $out"
