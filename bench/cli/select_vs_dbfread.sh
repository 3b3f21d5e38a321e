#!/usr/bin/env bash
# Measures, with hyperfine, `firma select --data ROOT --json` on the demo data set against a
# process of Debian's python3 (/usr/bin/python3, not one earlier on PATH) that only opens the
# year's FIRMA.dbf with dbfread and reads its one record.
# Usage: bench/cli/select_vs_dbfread.sh [path of the firma program, default build/cli/firma]
# Debian: hyperfine, python3-dbfread. Build the program with -DCMAKE_BUILD_TYPE=Release.
set -euo pipefail
cd "$(dirname "$0")/../.."
firma="$(realpath "${1:-build/cli/firma}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$firma" demo "$work/data" >/dev/null
# The first selection makes the demo's repairs; the measured ones find them made, as a
# selection of a company in use does.
"$firma" select --data "$work/data" --json >/dev/null
year="$(ls "$work/data" | grep -E '^[0-9]{4}$' | sort | tail -n 1)"

hyperfine --shell=none --warmup 10 --min-runs 100 --export-json "$work/times.json" \
  --command-name "firma select --json" "$firma select --data $work/data --json" \
  --command-name "python3 dbfread FIRMA.dbf" \
  "/usr/bin/python3 bench/cli/read_firma_record.py $work/data/$year/FIRMA.dbf"

/usr/bin/python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
firma = results["firma select --json"]["mean"]
python = results["python3 dbfread FIRMA.dbf"]["mean"]
print(f"firma select --json: {firma * 1000:.2f} ms; python3 dbfread: {python * 1000:.2f} ms; "
      f"the selection is {python / firma:.1f} times faster")
PY
