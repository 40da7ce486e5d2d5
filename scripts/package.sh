#!/usr/bin/env bash
# Builds the Debian packages, transit-fares and its -dbgsym, with
# dpkg-buildpackage from a copy of the source tree, so that the tree itself
# stays as it was. Usage: scripts/package.sh [OUT_DIR] (build/package by
# default); the packages, .buildinfo and .changes land in OUT_DIR. The tests
# are left to scripts/test.sh (the nocheck build profile). JOBS sets the
# build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/package}")
scripts/deps.sh nocheck

rm -rf "$out"
mkdir -p "$out/source"
# What git tracks or would track; the whole tree less the builds outside a clone.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$out/source"
else
  tar --exclude=./build --exclude=./work -cf - . | tar -xf - -C "$out/source"
fi

(cd "$out/source" &&
  DEB_BUILD_OPTIONS="nocheck parallel=${JOBS:-$(nproc)}" \
    dpkg-buildpackage --build=binary --no-sign --build-profiles=nocheck)
rm -rf "$out/source"
ls "$out"/*.deb
