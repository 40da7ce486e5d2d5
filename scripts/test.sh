#!/usr/bin/env bash
# Builds the system and runs the whole test suite: a warnings-as-errors build,
# then the same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the fuzz targets for a bounded time (one workflow preset each); as
# root, the tests of permission bits again as an unprivileged user.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
for preset in ci asan fuzz; do
  cmake --workflow --preset "$preset"
  if [ "$preset" = ci ]; then scripts/unprivileged.sh "$PWD/build/ci"; fi
done
