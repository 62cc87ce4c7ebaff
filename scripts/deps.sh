#!/usr/bin/env bash
# Makes sure the Debian packages the build and the tests need are present.
# As root it installs what is missing (one apt-get update, then one apt-get install);
# otherwise it prints the one line to run and fails.
# `deps.sh bench` also brings the peers' 32-bit builds for `make bench`.
set -euo pipefail

packages=(cmake ninja-build g++ g++-multilib libgtest-dev googletest libbenchmark-dev
          libssl-dev nettle-dev nlohmann-json3-dev binutils)
if [[ ${1:-} == bench ]]; then
    packages+=(libssl-dev:i386 nettle-dev:i386 libbenchmark-dev:i386)
fi

# A name without :arch means the host's architecture (or an arch-all package);
# with i386 builds beside, dpkg-query lists one line per architecture.
native=$(dpkg --print-architecture)
installed() {
    local name=${1%%:*} arch=$native
    [[ $1 == *:* ]] && arch=${1#*:}
    dpkg-query -W -f='${Status} ${Architecture}\n' "$name" 2>/dev/null |
        grep -qxE "install ok installed ($arch|all)"
}

missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
    echo "missing Debian packages; run:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
