#!/usr/bin/env bash
# run-fuzzer.sh FUZZER SEEDS WORKDIR SECONDS: fuzzes a fresh copy of the seeds,
# so the committed corpus stays as it is; any finding fails the run.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4
rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts"
cp "$seeds"/* "$work/corpus/"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=4096 -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus"
