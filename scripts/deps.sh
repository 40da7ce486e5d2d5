#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages.
# Does nothing when everything is already there.
set -euo pipefail

packages=(g++ clang libclang-rt-14-dev cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libcunit1-dev faketime libxml2-utils time hyperfine gawk)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
