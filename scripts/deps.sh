#!/usr/bin/env bash
# Installs, from Debian's packages, the Build-Depends of debian/control: all of
# them (building, every test, fuzzer, package check and benchmark; for
# scripts/test.sh), or those left under the build profiles given, e.g.
# `deps.sh nocheck` for building alone (scripts/package.sh) and
# `deps.sh nocheck,pkg.transit-fares.journey` for building and the README's
# journey (scripts/run.sh). Does nothing when they are all there.
set -euo pipefail
cd "$(dirname "$0")/.."
profiles=${1:-}
case "$profiles" in
  *[!a-z0-9.,-]*) echo "usage: scripts/deps.sh [PROFILE,...]" >&2; exit 2 ;;
esac

if command -v dpkg-checkbuilddeps >/dev/null &&
  dpkg-checkbuilddeps ${profiles:+-P "$profiles"} debian/control 2>/dev/null; then
  exit 0
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# Another apt run on this machine holds its lock for a while at most.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
echo "installing the build dependencies${profiles:+ (profiles $profiles)} of debian/control"
"${apt[@]}" update -qq
"${apt[@]}" build-dep -y -qq --no-install-recommends ${profiles:+-P "$profiles"} ./
