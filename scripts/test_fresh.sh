#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# The README's two commands on a machine that has nothing yet: a clean
# minimal Debian of this machine's release (scripts/chroot.sh) with its
# package sources, the current commit copied in as a fresh clone, then
# `make demo` and `make test` there as root with no standard input.
#
#   test_fresh.sh WORK_DIR [JOBS]
#
# Only committed work is tried: the clone is of HEAD. The root stays in
# WORK_DIR/root when a command fails, for a look inside; the logs are
# WORK_DIR/demo.log and WORK_DIR/test.log.
set -euo pipefail

work=$1 jobs=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
root=$work/root

[[ -z $(git -C "$top" status --porcelain --untracked-files=no) ]] ||
    echo "test-fresh: uncommitted changes are not in the clone; trying $(git -C "$top" rev-parse --short HEAD)"

mkdir -p "$work"
bash "$here/chroot.sh" remove "$root"
bash "$here/chroot.sh" make "$root"
git clone --quiet --no-hardlinks "$top" "$root/root/mcload"
git -C "$root/root/mcload" checkout --quiet "$(git -C "$top" rev-parse HEAD)"

# A user who types `make` has make; everything else must come from deps.sh.
in_root() {  # in_root LOG COMMAND: as root, no terminal, no stdin, a bare environment
    local log=$1
    shift
    local env=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8)
    [[ -z $jobs ]] || env+=("JOBS=$jobs")
    setsid bash "$here/chroot.sh" run "$root" env -i "${env[@]}" \
        bash -c "cd /root/mcload && $*" </dev/null >"$log" 2>&1
}
in_root "$work/make.log" \
    "apt-get -qq update && DEBIAN_FRONTEND=noninteractive apt-get -qq install -y --no-install-recommends make" ||
    { tail -20 "$work/make.log"; echo "test-fresh: could not install make in the clean root" >&2; exit 1; }

failed=0
for target in demo test; do
    start=$(date +%s)
    status=0
    in_root "$work/$target.log" make "$target" || status=$?
    seconds=$(($(date +%s) - start))
    if ((status == 0)); then
        echo "test-fresh: make $target passed ($((seconds / 60)) min $((seconds % 60)) s)"
    else
        echo "test-fresh: make $target FAILED with status $status ($((seconds / 60)) min $((seconds % 60)) s); the end of $work/$target.log:"
        tail -30 "$work/$target.log" | sed 's/^/  /'
        failed=1
    fi
    # The test summaries of each workflow.
    grep -E 'tests passed|tests failed|\(Failed\)|\*\*\*Failed|Not Run' "$work/$target.log" | sed 's/^/  /' || true
done

if ((failed)); then
    echo "test-fresh: the root is kept in $root" >&2
    exit 1
fi
bash "$here/chroot.sh" remove "$root"
