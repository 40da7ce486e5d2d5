#!/usr/bin/env bash
# Settlement benchmark: on generated days of 1, 3 and 10 million records,
# times fareclear, `wc -l` over the same six files (the speed of reading them)
# and the awk settlement bench/settle.awk, with the page cache warm; checks
# that fareclear, awk and the generator agree on the totals; prints the median
# times, the ratios and fareclear's peak memory per record.
#
#   bench/bench.sh [RECORDS...]     default: 1000000 3000000 10000000
#
# Environment: BUILD (build directory, default build/bench, configured here as
# Release), RUNS (timed runs of fareclear and wc, default 10), AWK_RUNS
# (default 3), AWKS (the awk programs to time, default "awk", e.g. "mawk gawk"),
# SEED (default 1), DATA (where the days are written, default $BUILD/days;
# each day's files are removed after its measurements unless KEEP=1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/bench}
runs=${RUNS:-10}
awk_runs=${AWK_RUNS:-3}
awks=${AWKS:-awk}
seed=${SEED:-1}
data=${DATA:-$build/days}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 3000000 10000000)
for n in "${sizes[@]}"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/bench.sh [RECORDS...] (positive counts)" >&2; exit 2; }
done

for tool in hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTRANSIT_TESTS=OFF -DTRANSIT_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target daygen fareclear >/dev/null
daygen=$build/bench/daygen
fareclear=$build/settlement/fareclear

dbs="1111.txt 2222.txt 3333.txt 4444.txt 5555.txt 6666.txt"

# Median seconds of one command, run in the current directory.
median() {
  local n=$1
  shift
  hyperfine -N --style none --warmup 1 --runs "$n" --export-csv /dev/stdout "$1" 2>/dev/null |
    awk -F, 'NR == 2 { print $4 }'
}

# The three total lines of a settlement's output.
totals() { grep -E '^(Overall|Subway|Bus) Fee : ' || true; }

echo "machine: $(nproc) cores ($(lscpu | sed -n 's/^Model name: *//p' | head -1)), single-threaded runs"
for a in $awks; do echo "awk: $a is $(readlink -f "$(command -v "$a")")"; done
echo

header="records   MB      fareclear_s  wc-l_s    fareclear/wc-l"
for a in $awks; do header+="  ${a}_s  ${a}/fareclear"; done
header+="  peak_RSS_kB  bytes/record"
rows=()
status=0

for n in "${sizes[@]}"; do
  dir=$data/$n
  mkdir -p "$dir"
  rm -f "$dir"/{SubwayCompany,BusCompany}.txt
  "$daygen" --seed "$seed" --records "$n" "$dir" >"$dir/daygen.out"
  cd "$dir"
  cat $dbs >/dev/null  # warm the page cache
  mb=$(du -cm $dbs | tail -1 | cut -f1)

  expected="Overall Fee : $(sed -n 's/^settles to \(-\{0,1\}[0-9]*\) won$/\1/p' daygen.out)"
  fc_totals=$("$fareclear" | totals)
  if [ "$(echo "$fc_totals" | head -1)" != "$expected" ]; then
    echo "bench: $n records: fareclear says '$(echo "$fc_totals" | head -1)', the generator '$expected'" >&2
    status=1
  fi
  awk_cols=""
  awk_verdicts=""
  fc=$(median "$runs" "$fareclear")
  wc=$(median "$runs" "wc -l $dbs")
  for a in $awks; do
    awk_totals=$("$a" -f "$root/bench/settle.awk" $dbs | totals)
    if [ "$awk_totals" != "$fc_totals" ]; then
      echo "bench: $n records: $a and fareclear disagree:" >&2
      diff <(echo "$fc_totals") <(echo "$awk_totals") >&2 || true
      status=1
    fi
    t=$(median "$awk_runs" "$a -f $root/bench/settle.awk $dbs")
    awk_cols+=$(awk -v t="$t" -v f="$fc" 'BEGIN { printf "  %-7.3f  %-10.1f", t, t / f }')
    awk_verdicts+=$(awk -v a="$a" -v t="$t" -v f="$fc" 'BEGIN {
      printf "%s/fareclear %.1f (target >= 40): %s", a, t / f, t / f >= 40 ? "met" : "MISSED" }')$'\n'
  done
  rss=$(/usr/bin/time -v "$fareclear" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
  verdicts=$(awk -v n="$n" -v f="$fc" -v w="$wc" -v r="$rss" 'BEGIN {
    printf "at %d records: fareclear/wc-l %.2f (target <= 5): %s\n", n, f / w, f / w <= 5 ? "met" : "MISSED"
    b = r * 1024 / n
    printf "peak memory %.1f bytes/record (target <= 56): %s\n", b, b <= 56 ? "met" : "MISSED" }')
  verdicts+=$'\n'"$awk_verdicts"
  rows+=("$(awk -v n="$n" -v mb="$mb" -v f="$fc" -v w="$wc" -v a="$awk_cols" -v r="$rss" 'BEGIN {
    printf "%-9d %-7d %-12.3f %-9.3f %-14.2f%s  %-11d  %.1f", n, mb, f, w, f / w, a, r, r * 1024 / n }')")
  echo "$n records: $(sed -n 1p daygen.out | cut -d' ' -f3-); fareclear: $(echo $fc_totals)"
  cd "$root"
  if [ "${KEEP:-0}" != 1 ]; then
    (cd "$dir" && rm -f $dbs daygen.out SubwayCompany.txt BusCompany.txt)
    rmdir "$dir" 2>/dev/null || true
  fi
done

echo
echo "$header"
printf '%s\n' "${rows[@]}"
echo
echo "targets (for 10 million records), largest size measured:"
printf '%s' "$verdicts"
exit $status
