#!/usr/bin/env bash
# Measures, with hyperfine, `firma select --data ROOT --json` on a year whose OBROTYD and
# WPISY hold a million records each that decide nothing early (the warehouse check and the
# exempt-sales scan read every record), against the small C program raw_scan that scans both
# files by hand. Before every run the company is made undecided again, so that each selection
# checks and scans. The two commands are measured in rounds, alternating which goes first;
# each round's medians give a ratio, and the median of the rounds is printed.
# Usage: bench/data_set/select_large_year.sh [build directory, default build] [rounds, default 5]
# Debian: hyperfine. Configure the build with -DCMAKE_BUILD_TYPE=Release.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(realpath "${1:-build}")"
rounds="${2:-5}"
firma="$build/cli/firma"
raw="$build/bench/data_set/raw_scan"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$build/bench/data_set/data_set_bench" --write_large_year="$work/data"
year_dir="$work/data/2024"
undecide="$raw --undecide $year_dir/FIRMA.dbf"
# The first selection makes the demo's repairs; the measured ones find them made.
"$firma" select --data "$work/data" --json >/dev/null
$undecide
"$firma" select --data "$work/data" --json >/dev/null
if ! "$raw" "$year_dir" | grep -q "warehouse 0 exempt 0"; then
  echo "the raw scan did not read every record" >&2
  exit 1
fi

for ((i = 1; i <= rounds; ++i)); do
  commands=(--command-name "firma select --json" "$firma select --data $work/data --json"
            --command-name "raw_scan" "$raw $year_dir")
  if ((i % 2 == 0)); then
    commands=("${commands[@]:3:3}" "${commands[@]:0:3}")
  fi
  hyperfine --shell=none --warmup 3 --runs 20 --prepare "$undecide" \
    --export-json "$work/round$i.json" "${commands[@]}" >/dev/null
done

/usr/bin/python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
ratios, firma_ms, raw_ms = [], [], []
for i in range(1, rounds + 1):
    results = {r["command"]: r for r in json.load(open(f"{work}/round{i}.json"))["results"]}
    f = results["firma select --json"]["median"]
    r = results["raw_scan"]["median"]
    firma_ms.append(f * 1000)
    raw_ms.append(r * 1000)
    ratios.append(f / r)
print("rounds:", ", ".join(f"{f:.1f} ms / {r:.1f} ms = {f / r:.2f}x"
                           for f, r in zip(firma_ms, raw_ms)))
print(f"firma select --json: {statistics.median(firma_ms):.1f} ms; raw_scan: "
      f"{statistics.median(raw_ms):.1f} ms; median ratio {statistics.median(ratios):.2f}x")
PY
