#!/usr/bin/env bash
# Installs, from Debian's packages, what building needs (`deps.sh build`, for
# scripts/run.sh) or what building and every test, fuzzer, package check and
# benchmark need (`deps.sh`, for scripts/test.sh).
# Does nothing when everything is already there.
set -euo pipefail

# The six programs: the compiler, CMake with Ninja (which starts every
# compilation as soon as it can), and CUnit for the case drivers.
build=(g++ cmake ninja-build pkg-config libcunit1-dev)
# The tests (GoogleTest, the clock held by libfaketime, the XML reports
# checked by xmllint, farereport's JSON read by jq and python3, its HTML page
# loaded in headless Chromium), the fuzzers
# (clang with its runtimes), the Debian package (dpkg-shlibdeps) and
# bench/bench.sh (hyperfine, time, gawk).
test=(make clang libclang-rt-14-dev libgtest-dev faketime libxml2-utils jq python3 chromium dpkg-dev
  time hyperfine gawk)

case "${1:-all}" in
  build) packages=("${build[@]}") ;;
  all) packages=("${build[@]}" "${test[@]}") ;;
  *) echo "usage: scripts/deps.sh [build]" >&2; exit 2 ;;
esac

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
