#!/usr/bin/env bash
# The tests of permission bits skip under root, which may write any file. Run
# as root (as CI does), this runs them again as `nobody`, where they bite.
# Usage: scripts/unprivileged.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: scripts/unprivileged.sh BUILD_DIR}
[ "$(id -u)" -eq 0 ] || exit 0
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
if ! "${as_nobody[@]}" test -x "$build/terminal/tagterm"; then
  echo "unprivileged.sh: $build: not reachable by nobody; the permission tests stay skipped" >&2
  exit 0
fi
# binary, then the tests that skip under root
runs=(
  "tests/terminal/terminal_unit_tests CardStore.StoreRefusesACardWeMayNotWrite"
  "tests/terminal/tagterm_e2e_tests TagtermFaults.ReadOnlyCardIsNotRewritten"
  "tests/robustness/robustness_tests Cases/BadInput.*"
)
for run in "${runs[@]}"; do
  read -r binary filter <<<"$run"
  out=$(cd /tmp && "${as_nobody[@]}" "$build/$binary" --gtest_brief=1 --gtest_filter="$filter" 2>&1) || {
    printf '%s\n' "$out" >&2
    echo "unprivileged.sh: $binary: failed as nobody" >&2
    exit 1
  }
  # A test that still skips here would be a permission test that never runs.
  if grep -q SKIPPED <<<"$out"; then
    printf '%s\n' "$out" >&2
    echo "unprivileged.sh: $binary: a test skipped as nobody" >&2
    exit 1
  fi
  echo "unprivileged.sh: $filter passed as nobody"
done
