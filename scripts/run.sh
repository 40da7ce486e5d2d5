#!/usr/bin/env bash
# Builds the system and starts a terminal in ./work, which gets a starter card
# (user 1, 10000 won) if it has none. More terminals can run in the same
# directory: build/dev/terminal/tagterm from inside ./work.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" >/dev/null

mkdir -p work
cd work
if [ ! -e usercard.txt ]; then
  printf '1 S O 0 0 0 1111 F 10000 0 S %d' "$(date +%s)" > usercard.txt
fi
exec ../build/dev/terminal/tagterm
