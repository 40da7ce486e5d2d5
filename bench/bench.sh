#!/usr/bin/env bash
# Settlement and report benchmark. On generated days (1 and 10 million
# records by default; 100 million on request: 4 GB of text), each in four
# layouts: a day of many riders (one per 25 records) and a month of
# MONTH_RIDERS riders, each with its files in time order (as terminals write
# them) and grouped by rider. With the page cache warm, times in ONE hyperfine
# run per layout `fareclear --threads 1`, `fareclear` on every core,
# `farereport --threads 1`, `farereport` on every core, `wc -l`, `cat`, the
# six files read side by side by six cats, and read in fareclear's chunks on
# every core by readcores (the least fareclear on every core pays), and mawk and gawk
# on the awk settlement bench/settle.awk (time-ordered layouts only); checks
# that all settle to the generator's totals and that farereport's overall is
# fareclear's; measures peak memory; prints the medians, the ratios and the
# targets. Then 200 MB of blanks before one record (time linear in the
# input, blanks included), and farereport's peak memory on months of the same
# riders and ten times the records (memory grows with riders only). And
# farereport in each of its layouts on the time-ordered day, against its
# text report.
#
#   bench/bench.sh [RECORDS...]     default: 1000000 10000000
#   bench/bench.sh 1000000 10000000 100000000
#
# Environment: BUILD (build directory, default build/bench, configured here as
# Release), RUNS (timed runs of each command, default 5), SEED (default 1),
# MONTH_RIDERS (default 300000), DATA (where the days are written, default
# $BUILD/days; each day's files are removed after its measurements unless
# KEEP=1, and a kept day is reused), FARECLEAR (the fareclear measured,
# default the build's: another build's, to compare it in the same table).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/bench}
runs=${RUNS:-5}
seed=${SEED:-1}
month=${MONTH_RIDERS:-300000}
data=${DATA:-$build/days}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 10000000)
for n in "${sizes[@]}"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/bench.sh [RECORDS...] (positive counts)" >&2; exit 2; }
done

for tool in hyperfine /usr/bin/time mawk gawk python3 sort; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTRANSIT_TESTS=OFF -DTRANSIT_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target daygen readcores fareclear farereport >/dev/null
daygen=$build/bench/daygen
readcores=$build/bench/readcores
fareclear=${FARECLEAR:-$build/settlement/fareclear}
farereport=$build/report/farereport
layouts=(text csv csv-kinds json html)
awkfile=$root/bench/settle.awk

dbs="1111.txt 2222.txt 3333.txt 4444.txt 5555.txt 6666.txt"
side_by_side="sh -c 'for f in $dbs; do cat \$f >/dev/null & done; wait'"
cores=$(nproc)

# The three total lines of a settlement's output.
totals() { grep -E '^(Overall|Subway|Bus) Fee : ' || true; }
# Peak resident memory of a command, in kB.
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "machine: $cores cores ($(lscpu | sed -n 's/^Model name: *//p' | head -1)), load $(load)"
echo "mawk: $(mawk -W version 2>&1 | head -1); gawk: $(gawk --version | head -1)"
echo

# A day of n records of `riders` riders (0: the generator's one per 25) in
# dir, made once.
make_day() {
  local dir=$1 n=$2 riders=$3
  mkdir -p "$dir"
  if [ ! -s "$dir/daygen.out" ] || [ ! -f "$dir/6666.txt" ]; then
    local ridersArg=()
    [ "$riders" = 0 ] || ridersArg=(--riders "$riders")
    "$daygen" --seed "$seed" --records "$n" "${ridersArg[@]}" "$dir" >"$dir/daygen.out"
  fi
}

# The same day with each file grouped by rider (the user ID, field 5), each
# rider's records in their order.
group_by_rider() {
  local from=$1 to=$2
  mkdir -p "$to"
  if [ ! -f "$to/6666.txt" ]; then
    for f in $dbs; do LC_ALL=C sort -s -n -k5,5 "$from/$f" >"$to/$f"; done
    cp "$from/daygen.out" "$to/daygen.out"
  fi
}

rows=()
layout_rows=()
status=0
# Measures the day in dir; awk: also time mawk and gawk.
measure() {
  local dir=$1 label=$2 n=$3 awk=$4
  cd "$dir"
  rm -f SubwayCompany.txt BusCompany.txt .settlement-runs
  cat $dbs >/dev/null  # warm the page cache
  local mb
  mb=$(du -cm $dbs | tail -1 | cut -f1)

  # Every settlement agrees with the generator on the overall income, and with
  # each other on all three lines; farereport on every thread count says the
  # same, with fareclear's overall.
  local expected reference
  expected="Overall Fee : $(sed -n 's/^settles to \(-\{0,1\}[0-9]*\) won$/\1/p' daygen.out)"
  reference=$("$fareclear" --threads 1 | totals)
  if [ "$(echo "$reference" | head -1)" != "$expected" ]; then
    echo "bench: $label: fareclear says '$(echo "$reference" | head -1)', the generator '$expected'" >&2
    status=1
  fi
  local settles=("$fareclear")
  [ "$awk" = 0 ] || settles+=("mawk -f $awkfile $dbs" "gawk -f $awkfile $dbs")
  for settle in "${settles[@]}"; do
    local got
    got=$($settle | totals)
    if [ "$got" != "$reference" ]; then
      echo "bench: $label: '$settle' disagrees with fareclear --threads 1:" >&2
      diff <(echo "$reference") <(echo "$got") >&2 || true
      status=1
    fi
  done
  local report1 reportN
  report1=$("$farereport" --threads 1 --format json)
  reportN=$("$farereport" --format json)
  if [ "$report1" != "$reportN" ]; then
    echo "bench: $label: farereport on $cores threads differs from one thread" >&2
    status=1
  fi
  if [ "Overall Fee : $(echo "$report1" | jq -r .network.overall)" != "$(echo "$reference" | head -1)" ]; then
    echo "bench: $label: farereport's overall is not fareclear's" >&2
    status=1
  fi
  rm -f SubwayCompany.txt BusCompany.txt .settlement-runs
  local rss1 rssN rr1 rrN
  rss1=$(peak "$fareclear" --threads 1)
  rssN=$(peak "$fareclear")
  rr1=$(peak "$farereport" --threads 1)
  rrN=$(peak "$farereport")
  rm -f SubwayCompany.txt BusCompany.txt .settlement-runs

  local awkCommands=()
  [ "$awk" = 0 ] || awkCommands=(-n "mawk" "mawk -f $awkfile $dbs" -n "gawk" "gawk -f $awkfile $dbs")
  local before
  before=$(load)
  hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$dir/times.json" \
    -n "fareclear --threads 1" "$fareclear --threads 1" \
    -n "fareclear" "$fareclear" \
    -n "farereport --threads 1" "$farereport --threads 1" \
    -n "farereport" "$farereport" \
    -n "wc -l" "wc -l $dbs" \
    -n "cat" "cat $dbs" \
    -n "cat side by side" "$side_by_side" \
    -n "read on every core" "$readcores $dbs" \
    "${awkCommands[@]}" >/dev/null 2>&1
  rm -f SubwayCompany.txt BusCompany.txt .settlement-runs
  if [ "$label" = day ]; then
    local layout_args=()
    for l in "${layouts[@]}"; do layout_args+=(-n "$l" "$farereport --format $l"); done
    hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$dir/layouts.json" \
      "${layout_args[@]}" >/dev/null 2>&1
    layout_rows+=("$(python3 - "$dir/layouts.json" "$n" <<'EOF'
import json, sys
t = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print(sys.argv[2], " ".join(f"{v:.3f} {v / t['text']:.2f}" for v in t.values()))
EOF
)")
  fi
  rows+=("$(python3 - "$dir/times.json" "$label" "$n" "$mb" "$rss1" "$rssN" "$rr1" "$rrN" "$before" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
t = {r["command"]: r["median"] for r in d["results"]}
label, n, mb = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rss1, rssN, rr1, rrN = (int(x) / 1024 for x in sys.argv[5:9])
f1, fn, r1, rn, wc, rc = (t[k] for k in ["fareclear --threads 1", "fareclear", "farereport --threads 1",
                                         "farereport", "wc -l", "read on every core"])
mawk = t.get("mawk")
print(label, n, mb, f"{f1:.3f} {fn:.3f} {r1:.3f} {rn:.3f} {wc:.3f} {t['cat']:.3f}",
      f"{t['cat side by side']:.3f} {rc:.3f}", f"{mawk:.2f}" if mawk else "-",
      f"{r1 / f1:.2f} {rn / fn:.2f} {f1 / wc:.2f} {fn / wc:.2f} {rc / wc:.2f} {fn / rc:.2f}",
      f"{mawk / f1:.1f}" if mawk else "-",
      f"{rss1:.1f} {rssN:.1f} {rr1:.1f} {rrN:.1f}", sys.argv[9].replace(" ", "/"))
EOF
)")
  echo "$label: $(sed -n 1p daygen.out | cut -d' ' -f3-); $(echo $reference)"
  cd "$root"
}

cleanup() {
  if [ "${KEEP:-0}" != 1 ]; then
    for dir in "$@"; do
      (cd "$dir" && rm -f $dbs daygen.out times.json layouts.json)
      rmdir "$dir" 2>/dev/null || true
    done
  fi
}

for n in "${sizes[@]}"; do
  make_day "$data/$n" "$n" 0
  group_by_rider "$data/$n" "$data/$n-by-rider"
  measure "$data/$n" "day" "$n" 1
  measure "$data/$n-by-rider" "day-by-rider" "$n" 0
  cleanup "$data/$n" "$data/$n-by-rider"
  make_day "$data/month-$n" "$n" "$month"
  group_by_rider "$data/month-$n" "$data/month-$n-by-rider"
  measure "$data/month-$n" "month" "$n" 1
  measure "$data/month-$n-by-rider" "month-by-rider" "$n" 0
  cleanup "$data/month-$n" "$data/month-$n-by-rider"
done

echo
echo "medians of $runs runs, seconds (fc: fareclear, fr: farereport, -1: --threads 1, -all: every"
echo "core; cat-6: the six files read side by side by six cats; read-all: read in fareclear's chunks on"
echo "every core, the floor under fc-all); peak memory in MB; load before the run"
printf '%s\n' "${rows[@]}" | python3 -c '
import sys
head = ["layout", "records", "MB", "fc-1", "fc-all", "fr-1", "fr-all", "wc-l", "cat", "cat-6", "read-all",
        "mawk", "fr-1/fc-1", "fr-all/fc-all", "fc-1/wc", "fc-all/wc", "read-all/wc", "fc-all/read-all",
        "mawk/fc-1",
        "peak-fc-1", "peak-fc-all", "peak-fr-1", "peak-fr-all", "load"]
rows = [l.split() for l in sys.stdin if l.strip()]
w = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(head)]
for r in [head] + rows:
    print("  ".join(c.rjust(w[i]) for i, c in enumerate(r)))
'
echo
largest=${sizes[-1]}
echo "targets on the days of $largest records, $cores cores:"
printf '%s\n' "${rows[@]}" | while read -r label n mb f1 fn r1 rn wc cat cat6 rc mawk rr1 rrn q1 qn qr fr m p1 pn pr1 prn ld; do
  [ "$n" = "$largest" ] || continue
  verdict() { if python3 -c "import sys; sys.exit(0 if $1 else 1)"; then echo met; else echo MISSED; fi; }
  echo "  $label:"
  echo "    farereport / fareclear on every core = $rrn (at most 2): $(verdict "$rrn <= 2")"
  echo "    farereport / fareclear on one thread = $rr1 (at most 1.5): $(verdict "$rr1 <= 1.5")"
  echo "    fareclear --threads 1 / wc -l = $q1 (at most 2): $(verdict "$q1 <= 2")"
  echo "    fareclear on $cores cores / wc -l = $qn (at most 0.25): $(verdict "$qn <= 0.25")"
  echo "    fareclear on $cores cores / reading in its chunks on every core ($rc s, $qr of wc -l) = $fr (at most 2): $(verdict "$fr <= 2")"
  if [ "$m" != - ]; then
    echo "    mawk / fareclear --threads 1 = $m (at least 40): $(verdict "$m >= 40")"
  fi
  echo "    fareclear peak memory $p1 MB one thread, $pn MB all cores (at most 16): $(verdict "$p1 <= 16 and $pn <= 16")"
done

echo
echo "farereport on every core, medians of $runs runs, seconds and the ratio to its text report"
printf '%s\n' "${layout_rows[@]}" | python3 -c '
import sys
layouts = sys.argv[1:]
head = ["records"] + [c for l in layouts for c in (l, l + "/text")]
rows = [l.split() for l in sys.stdin if l.strip()]
w = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(head)]
for r in [head] + rows:
    print("  ".join(c.rjust(w[i]) for i, c in enumerate(r)))
' "${layouts[@]}"
last=(${layout_rows[-1]})
worst=$(printf '%s\n' "${last[@]:1}" | awk 'NR % 2 == 0 && $1 > m { m = $1 } END { print m }')
echo "  every layout / text = at most $worst (at most 1.2): $(python3 -c "import sys; sys.exit(0 if $worst <= 1.2 else 1)" && echo met || echo MISSED)"

# Blanks: time linear in the input, whatever it holds.
blanks=$data/blanks
mkdir -p "$blanks"
cd "$blanks"
python3 -c "
import sys
open('1111.txt', 'w').write(' ' * 200_000_000 + '1111 1050 0 0 7 F 1050 S I 1767952800\n')
for n in '2222 3333 4444 5555 6666'.split(): open(n + '.txt', 'w').write('')
"
cat $dbs >/dev/null
echo
echo "200 MB of blanks, then one record (load $(load)):"
hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$blanks/times.json" \
  -n "fareclear --threads 1" "$fareclear --threads 1" -n "fareclear" "$fareclear" \
  -n "farereport --threads 1" "$farereport --threads 1" -n "farereport" "$farereport" \
  -n "wc -l" "wc -l $dbs" >/dev/null 2>&1
python3 -c '
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("  %-24s %.3f s" % (r["command"], r["median"]))
' "$blanks/times.json"
rm -f $dbs times.json SubwayCompany.txt BusCompany.txt .settlement-runs
cd "$root"
rmdir "$blanks" 2>/dev/null || true

# Memory against riders: months of the same riders, one with ten times the
# records of the other.
echo
echo "farereport peak memory, $month riders (load $(load)):"
for n in $((largest / 10)) "$largest"; do
  dir=$data/month-$n
  make_day "$dir" "$n" "$month"
  cd "$dir"
  echo "  $n records: $(( $(peak "$farereport" --threads 1) / 1024 )) MB one thread, $(( $(peak "$farereport") / 1024 )) MB all cores"
  cd "$root"
  cleanup "$dir"
done
exit $status
