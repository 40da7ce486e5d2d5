#!/usr/bin/env bash
# The tests of permission bits skip under root, which may write any file. Run
# as root (as CI does), this runs them again as `nobody`, where they bite,
# and fails if one still skips. Where `nobody` cannot reach the build (a
# clone under /root), they run from a copy of its programs and test programs
# in a fresh directory under /tmp, which the tests are told of.
# Usage: scripts/unprivileged.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:?usage: scripts/unprivileged.sh BUILD_DIR}")
[ "$(id -u)" -eq 0 ] || exit 0
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
from=$build
if ! "${as_nobody[@]}" test -x "$build/terminal/tagterm"; then
  from=$(mktemp -d /tmp/unprivileged.XXXXXX)
  trap 'rm -rf "$from"' EXIT
  chmod 755 "$from"
  (cd "$build" && find . -path '*/CMakeFiles' -prune -o -type f -perm -u+x -print0 |
    xargs -0 cp --parents -t "$from")
  export TESTSUPPORT_BUILD_COPY=$from
  "${as_nobody[@]}" test -x "$from/terminal/tagterm" ||
    { echo "unprivileged.sh: $from: not reachable by nobody" >&2; exit 1; }
fi
# binary, then the tests that skip under root
runs=(
  "tests/terminal/terminal_unit_tests CardStore.StoreRefusesACardWeMayNotWrite"
  "tests/terminal/tagterm_e2e_tests TagtermFaults.ReadOnlyCardIsNotRewritten"
  "tests/robustness/robustness_tests Cases/BadInput.*"
)
for run in "${runs[@]}"; do
  read -r binary filter <<<"$run"
  out=$(cd /tmp && "${as_nobody[@]}" "$from/$binary" --gtest_brief=1 --gtest_filter="$filter" 2>&1) || {
    printf '%s\n' "$out" >&2
    echo "unprivileged.sh: $binary: failed as nobody" >&2
    exit 1
  }
  # A test that still skips, or a filter that found none, is a permission
  # test that never runs.
  if grep -q SKIPPED <<<"$out" || ! grep -q '^\[  PASSED  \] [1-9]' <<<"$out"; then
    printf '%s\n' "$out" >&2
    echo "unprivileged.sh: $binary: a test skipped or none ran as nobody" >&2
    exit 1
  fi
  echo "unprivileged.sh: $filter passed as nobody"
done
