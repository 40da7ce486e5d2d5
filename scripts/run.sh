#!/usr/bin/env bash
# Builds the system and starts a terminal in ./work, which gets a starter card
# from the kiosk (user 1, 10000 won) if it has none. More terminals can run in the same
# directory: build/dev/terminal/tagterm from inside ./work.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" >/dev/null

mkdir -p work
cd work
[ -e usercard.txt ] || ../build/dev/kiosk/cardkiosk issue --user 1 --balance 10000
exec ../build/dev/terminal/tagterm
