#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# scripts/deps.sh against a fake dpkg-query, dpkg, id and apt-get on PATH:
# which packages it takes for missing, and when it runs apt.
#
#   deps_test.sh path/to/deps.sh
set -euo pipefail

deps=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bin=$tmp/bin
mkdir "$bin"

# The fake package database: one file per name, one line per installed
# architecture, "<arch> <status>". The fake prints each line in the format
# asked for with -f (${Architecture} and ${Status}), as dpkg-query does.
db=$tmp/db
mkdir "$db"
cat >"$bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
db=$(dirname "$0")/../db
format='${Status}'
for a in "$@"; do [[ $a == -f=* ]] && format=${a#-f=}; done
name=${!#}
[[ -f $db/$name ]] || { echo "dpkg-query: no packages found matching $name" >&2; exit 1; }
while read -r arch status; do
    line=${format//'${Architecture}'/$arch}
    printf '%b' "${line//'${Status}'/$status}"
done <"$db/$name"
FAKE
cat >"$bin/dpkg" <<'FAKE'
#!/usr/bin/env bash
[[ $1 == --print-architecture ]] && echo amd64
[[ $1 == --add-architecture ]] && echo "$*" >>"$(dirname "$0")/../dpkg.log"
exit 0
FAKE
cat >"$bin/id" <<'FAKE'
#!/usr/bin/env bash
cat "$(dirname "$0")/../uid"
FAKE
cat >"$bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$(dirname "$0")/../apt.log"
FAKE
chmod +x "$bin"/*

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

answer() { printf '%s\n' "${@:2}" >"$db/$1"; }
forget() { rm -f "$db/$1"; }

# Runs deps.sh as user $uid with the fake tools; sets status, out, apt.
run() {
    local uid=$1
    shift
    echo "$uid" >"$tmp/uid"
    rm -f "$tmp/apt.log"
    status=0
    out=$(PATH="$bin:$PATH" bash "$deps" "$@" 2>&1) || status=$?
    apt=$(cat "$tmp/apt.log" 2>/dev/null || true)
}

expect_ok() {  # case name, then deps.sh arguments
    local name=$1
    shift
    run 1000 "$@"
    [[ $status -eq 0 && -z $out ]] || fail "$name: status $status, said: $out"
}

expect_missing() {  # case name, the missing list, then deps.sh arguments
    local name=$1 list=$2
    shift 2
    run 1000 "$@"
    [[ $status -ne 0 ]] || fail "$name: status 0"
    [[ $out == *"missing Debian packages: $list"$'\n'* ]] || fail "$name: said: $out"
}

ok="amd64 install ok installed"
answer libssl-dev "$ok" "i386 install ok installed"
answer googletest "all install ok installed"
answer cmake "$ok"
answer nettle-dev "$ok"

expect_ok "multiarch answer" libssl-dev
expect_ok "multiarch answer, foreign architecture" libssl-dev:i386
expect_ok "architecture all" googletest
expect_ok "several" cmake libssl-dev googletest libssl-dev:i386

expect_missing "missing" "nlohmann-json3-dev" cmake nlohmann-json3-dev libssl-dev
expect_missing "missing architecture" "nettle-dev:i386" nettle-dev nettle-dev:i386

answer libgtest-dev "amd64 install ok half-installed"
expect_missing "half-installed" "libgtest-dev" libgtest-dev cmake
answer libgtest-dev "amd64 deinstall ok config-files"
expect_missing "removed, configuration left" "libgtest-dev" libgtest-dev
answer libgtest-dev "i386 install ok installed"
expect_missing "only the other architecture" "libgtest-dev" libgtest-dev
answer libssl-dev "$ok" "i386 install ok half-installed"
expect_missing "multiarch answer, one half-installed" "libssl-dev:i386" libssl-dev libssl-dev:i386
answer libssl-dev "$ok" "i386 install ok installed"

# As root: no apt at all when nothing is missing; otherwise one update and
# one install of exactly what is missing.
run 0 cmake libssl-dev libssl-dev:i386 googletest
[[ $status -eq 0 && -z $apt ]] || fail "root, nothing missing: status $status, apt: $apt"
run 0 cmake nlohmann-json3-dev libgtest-dev nettle-dev:i386
[[ $status -eq 0 ]] || fail "root, two missing: status $status: $out"
[[ $(grep -c . <<<"$apt") -eq 2 && $(sed -n 1p <<<"$apt") == *update* &&
   $(sed -n 2p <<<"$apt") == *"install -y --no-install-recommends nlohmann-json3-dev libgtest-dev nettle-dev:i386" ]] ||
    fail "root, three missing: apt ran: $apt"
[[ $(cat "$tmp/dpkg.log" 2>/dev/null) == "--add-architecture i386" ]] ||
    fail "root, an i386 package missing: i386 not added as an architecture"
run 0 --check nlohmann-json3-dev
[[ $status -ne 0 && -z $apt ]] || fail "root with --check: status $status, apt: $apt"

# The lists themselves: every package the script names is checked by default.
forget cmake
run 1000
[[ $status -ne 0 && $out == *"missing Debian packages: "*cmake* ]] || fail "default list: $out"
run 1000 demo
[[ $status -ne 0 && $out == *"missing Debian packages: "*cmake* ]] || fail "demo list: $out"
# On a fresh machine: the 32-bit caller's C library and the Debian package
# test's tools are in the default list; git and devscripts only in `fresh`
# and `deb`, never in the default.
run 1000
for p in libc6-dev:i386 debhelper lintian debootstrap; do
    [[ " $(sed -n 's/^missing Debian packages: //p' <<<"$out") " == *" $p "* ]] || fail "default list lacks $p: $out"
done
[[ $out != *" git"* && $out != *devscripts* ]] || fail "default list names git or devscripts: $out"
run 1000 fresh
[[ $status -ne 0 && $out == *"missing Debian packages: "*debootstrap*git* && $out != *cmake* ]] ||
    fail "fresh list: $out"
run 1000 deb
[[ $status -ne 0 && $out == *"missing Debian packages: "*debhelper*devscripts*cmake* ]] ||
    fail "deb list: $out"

if ((failures)); then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "deps.sh: all cases as expected"
