#!/usr/bin/env bash
# Measures, with hyperfine, `firma select --data ROOT --json` on the demo data set against a
# process of Debian's python3 (/usr/bin/python3, not one earlier on PATH) that only opens the
# year's FIRMA.dbf with dbfread and reads its one record; and, as the floor of any process,
# `firma --version` against a C program that prints one line.
# The pairs are interleaved: ROUNDS rounds (default 10) of RUNS runs (default 30) of each
# command, one after the other; the figure is the median over all runs of each command.
# Usage: bench/cli/select_vs_dbfread.sh [path of the firma program, default build/cli/firma]
# Debian: hyperfine, python3-dbfread, a C compiler. Build the program with
# -DCMAKE_BUILD_TYPE=Release.
set -euo pipefail
cd "$(dirname "$0")/../.."
firma="$(realpath "${1:-build/cli/firma}")"
rounds="${ROUNDS:-10}"
runs="${RUNS:-30}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$firma" demo "$work/data" >/dev/null
# The first selection makes the demo's repairs; the measured ones find them made, as a
# selection of a company in use does.
"$firma" select --data "$work/data" --json >/dev/null
year="$(ls "$work/data" | grep -E '^[0-9]{4}$' | sort | tail -n 1)"
printf '#include <stdio.h>\nint main(void) { puts("firma 0"); return 0; }\n' >"$work/line.c"
cc -O2 -o "$work/line" "$work/line.c"

for round in $(seq "$rounds"); do
  hyperfine --shell=none --warmup 3 --runs "$runs" --export-json "$work/select-$round.json" \
    --command-name "firma select --json" "$firma select --data $work/data --json" \
    --command-name "python3 dbfread FIRMA.dbf" \
    "/usr/bin/python3 bench/cli/read_firma_record.py $work/data/$year/FIRMA.dbf" >/dev/null
  hyperfine --shell=none --warmup 3 --runs "$runs" --export-json "$work/floor-$round.json" \
    --command-name "firma --version" "$firma --version" \
    --command-name "C program printing a line" "$work/line" >/dev/null
done

/usr/bin/python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
times = {}
for kind in ("select", "floor"):
    for r in range(1, rounds + 1):
        for result in json.load(open(f"{work}/{kind}-{r}.json"))["results"]:
            times.setdefault(result["command"], []).extend(result["times"])
med = {name: statistics.median(t) * 1000 for name, t in times.items()}
for name, m in med.items():
    print(f"{name}: median {m:.2f} ms over {len(times[name])} runs")
print(f"firma select is {med['python3 dbfread FIRMA.dbf'] / med['firma select --json']:.1f} "
      f"times faster than python3 dbfread")
print(f"firma --version takes {med['firma --version'] / med['C program printing a line']:.1f} "
      f"times the C program")
PY
