#!/usr/bin/env bash
# Settlement benchmark: on generated days of 1 and 10 million records (100
# million on request: 4 GB of text), with the page cache warm, times in one
# hyperfine run `fareclear --threads 1`, `fareclear` on every core, `wc -l`
# and `cat` over the same six files (the speed of reading them), and mawk and
# gawk on the awk settlement bench/settle.awk; checks that all settle to the
# generator's totals; measures fareclear's peak memory; prints the medians,
# the ratios and the targets. Then farereport in each of its layouts on the
# same days, against its text report, and its rider's page and TIDES export
# beside a copy of the export synced to the same disk (the export's floor).
#
#   bench/bench.sh [RECORDS...]     default: 1000000 10000000
#   bench/bench.sh 1000000 10000000 100000000
#
# Environment: BUILD (build directory, default build/bench, configured here as
# Release), RUNS (timed runs of each command, default 5), SEED (default 1),
# DATA (where the days are written, default $BUILD/days; each day's files are
# removed after its measurements unless KEEP=1, and a kept day is reused).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/bench}
runs=${RUNS:-5}
seed=${SEED:-1}
data=${DATA:-$build/days}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 10000000)
for n in "${sizes[@]}"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/bench.sh [RECORDS...] (positive counts)" >&2; exit 2; }
done

for tool in hyperfine /usr/bin/time mawk gawk python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTRANSIT_TESTS=OFF -DTRANSIT_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target daygen fareclear farereport >/dev/null
daygen=$build/bench/daygen
fareclear=$build/settlement/fareclear
farereport=$build/report/farereport
layouts=(text csv csv-kinds json html)
awkfile=$root/bench/settle.awk

dbs="1111.txt 2222.txt 3333.txt 4444.txt 5555.txt 6666.txt"
cores=$(nproc)

# The three total lines of a settlement's output.
totals() { grep -E '^(Overall|Subway|Bus) Fee : ' || true; }
# Peak resident memory of a command, in kB.
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'; }

echo "machine: $cores cores ($(lscpu | sed -n 's/^Model name: *//p' | head -1)), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "mawk: $(mawk -W version 2>&1 | head -1); gawk: $(gawk --version | head -1)"
echo

rows=()
layout_rows=()
tides_rows=()
status=0
for n in "${sizes[@]}"; do
  dir=$data/$n
  mkdir -p "$dir"
  cd "$dir"
  rm -f SubwayCompany.txt BusCompany.txt
  if [ ! -s daygen.out ] || [ ! -f 6666.txt ]; then
    "$daygen" --seed "$seed" --records "$n" "$dir" >daygen.out
  fi
  cat $dbs >/dev/null  # warm the page cache
  mb=$(du -cm $dbs | tail -1 | cut -f1)

  # Every settlement agrees with the generator on the overall income, and with
  # each other on all three lines.
  expected="Overall Fee : $(sed -n 's/^settles to \(-\{0,1\}[0-9]*\) won$/\1/p' daygen.out)"
  reference=$("$fareclear" --threads 1 | totals)
  if [ "$(echo "$reference" | head -1)" != "$expected" ]; then
    echo "bench: $n records: fareclear says '$(echo "$reference" | head -1)', the generator '$expected'" >&2
    status=1
  fi
  for settle in "$fareclear" "mawk -f $awkfile $dbs" "gawk -f $awkfile $dbs"; do
    got=$($settle | totals)
    if [ "$got" != "$reference" ]; then
      echo "bench: $n records: '$settle' disagrees with fareclear --threads 1:" >&2
      diff <(echo "$reference") <(echo "$got") >&2 || true
      status=1
    fi
  done
  rm -f SubwayCompany.txt BusCompany.txt
  rss1=$(peak "$fareclear" --threads 1)
  rssN=$(peak "$fareclear")
  rm -f SubwayCompany.txt BusCompany.txt

  hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$dir/times.json" \
    -n "fareclear --threads 1" "$fareclear --threads 1" \
    -n "fareclear" "$fareclear" \
    -n "wc -l" "wc -l $dbs" \
    -n "cat" "cat $dbs" \
    -n "mawk" "mawk -f $awkfile $dbs" \
    -n "gawk" "gawk -f $awkfile $dbs" >/dev/null 2>&1
  rm -f SubwayCompany.txt BusCompany.txt
  layout_args=()
  for l in "${layouts[@]}"; do layout_args+=(-n "$l" "$farereport --format $l"); done
  hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$dir/layouts.json" \
    "${layout_args[@]}" >/dev/null 2>&1
  layout_rows+=("$(python3 - "$dir/layouts.json" "$n" <<'EOF'
import json, sys
t = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print(sys.argv[2], " ".join(f"{v:.3f} {v / t['text']:.2f}" for v in t.values()))
EOF
)")
  # The export writes and syncs a new table of about 100 bytes a record: no
  # faster than copying that table to the same disk (written only, and synced).
  out=$dir/tides-out
  rm -rf "$dir/tides-table" && mkdir "$dir/tides-table"
  "$farereport" --format tides --output-dir "$dir/tides-table"
  fresh="bash -c 'rm -rf $out && mkdir $out'"
  hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$dir/tides.json" \
    --prepare true --prepare true --prepare "$fresh" --prepare "$fresh" --prepare "$fresh" \
    -n text "$farereport" -n rider "$farereport --rider 1 --format html" \
    -n tides "$farereport --format tides --output-dir $out" \
    -n copy "dd if=$dir/tides-table/fare_transactions.csv of=$out/copy bs=8M status=none" \
    -n synced "dd if=$dir/tides-table/fare_transactions.csv of=$out/copy bs=8M conv=fsync status=none" \
    >/dev/null 2>&1
  rm -rf "$out" "$dir/tides-table"
  tides_rows+=("$(python3 - "$dir/tides.json" "$n" <<'EOF'
import json, sys
t = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print(sys.argv[2], " ".join(f"{v:.3f} {v / t['text']:.2f}" for v in t.values()))
EOF
)")
  rows+=("$(python3 - "$dir/times.json" "$n" "$mb" "$rss1" "$rssN" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
t = {r["command"]: r["median"] for r in d["results"]}
n, mb, rss1, rssN = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
f1, fn, wc = t["fareclear --threads 1"], t["fareclear"], t["wc -l"]
print(f"{n} {mb} {f1:.3f} {fn:.3f} {wc:.3f} {t['cat']:.3f} {t['mawk']:.2f} {t['gawk']:.2f} "
      f"{f1 / wc:.2f} {fn / wc:.2f} {t['mawk'] / f1:.1f} {t['gawk'] / f1:.1f} "
      f"{rss1 / 1024:.1f} {rssN / 1024:.1f} {f1 / n * 1e9:.1f}")
EOF
)")
  echo "$n records: $(sed -n 1p daygen.out | cut -d' ' -f3-); $(echo $reference)"
  cd "$root"
  if [ "${KEEP:-0}" != 1 ]; then
    (cd "$dir" && rm -f $dbs daygen.out times.json layouts.json tides.json)
    rmdir "$dir" 2>/dev/null || true
  fi
done

echo
echo "medians of $runs runs, seconds; peak memory in MB; ns/record of fareclear --threads 1"
printf '%s\n' "${rows[@]}" | python3 -c '
import sys
head = ["records", "MB", "fc-1", "fc-all", "wc-l", "cat", "mawk", "gawk", "fc-1/wc", "fc-all/wc",
        "mawk/fc-1", "gawk/fc-1", "peak-1", "peak-all", "ns/rec"]
rows = [l.split() for l in sys.stdin if l.strip()]
w = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(head)]
for r in [head] + rows:
    print("  ".join(c.rjust(w[i]) for i, c in enumerate(r)))
'
echo
echo "targets on the largest day measured, $cores cores:"
printf '%s\n' "${rows[-1]}" | while read -r n mb f1 fn wc cat mawk gawk r1 rn m g p1 pn ns; do
  verdict() { if python3 -c "import sys; sys.exit(0 if $1 else 1)"; then echo met; else echo MISSED; fi; }
  echo "  fareclear --threads 1 / wc -l = $r1 (at most 3): $(verdict "$r1 <= 3")"
  echo "  mawk / fareclear --threads 1 = $m (at least 40): $(verdict "$m >= 40")"
  echo "  fareclear on $cores cores / wc -l = $rn (below 1): $(verdict "$rn < 1")"
  echo "  peak memory $p1 MB one thread, $pn MB all cores (at most 16): $(verdict "$p1 <= 16 and $pn <= 16")"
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
echo
echo "farereport --rider 1 --format html, the TIDES export, and the export's table copied"
echo "with dd to the same disk, and copied and synced: medians of $runs runs, seconds and the"
echo "ratio to the text report"
printf '%s\n' "${tides_rows[@]}" | python3 -c '
import sys
head = ["records"] + [c for l in ("text", "rider", "tides", "copy", "synced") for c in (l, l + "/text")]
rows = [l.split() for l in sys.stdin if l.strip()]
w = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(head)]
for r in [head] + rows:
    print("  ".join(c.rjust(w[i]) for i, c in enumerate(r)))
'
last=(${tides_rows[-1]})
echo "  rider / text = ${last[4]} (at most 1.2): $(python3 -c "import sys; sys.exit(0 if ${last[4]} <= 1.2 else 1)" && echo met || echo MISSED)"
echo "  tides / text = ${last[6]} (at most 1.2): $(python3 -c "import sys; sys.exit(0 if ${last[6]} <= 1.2 else 1)" && echo met || echo MISSED);" \
  "its floor: the copy ${last[8]}, synced ${last[10]}"
if [ ${#rows[@]} -gt 1 ]; then
  first=(${rows[0]})
  last=(${rows[-1]})
  echo "  ns/record ${first[14]} at ${first[0]} records, ${last[14]} at ${last[0]} (linear: alike)"
fi
exit $status
