#!/usr/bin/env bash
# Builds the six programs and the day generator (no tests) and starts a terminal in
# ./work, which gets a starter card from the kiosk (user 1, 10000 won) if it
# has none. More terminals can run in the same directory: the path of tagterm
# is printed before the first one starts. JOBS sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh nocheck,pkg.transit-fares.journey

cmake --preset run >/dev/null
cmake --build --preset run -j "${JOBS:-$(nproc)}" >/dev/null

bin="$PWD/build/run"
mkdir -p work
cd work
[ -e usercard.txt ] || "$bin/kiosk/cardkiosk" issue --user 1 --balance 10000
echo "More terminals: cd $PWD && $bin/terminal/tagterm"
exec "$bin/terminal/tagterm"
