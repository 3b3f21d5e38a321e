#!/usr/bin/env bash
# Whole processes as a user runs them, with each converter of common/cp852.h: the program of
# this tree (its own tables) against the same program built from a copy of the tree in which
# Cp852ToUtf8 and ConvertUtf8ToCp852 are glibc's iconv (bench/common/cp852_iconv.h; the own
# decoder only tells a fault it stopped at). Timed with hyperfine on a settled demo data set:
# `firma settings list --json` and `firma select --json`. The pairs are interleaved: ROUNDS
# rounds (default 10) of RUNS runs (default 20) of each; the figure is the median of all runs.
# Usage: bench/common/cp852_process.sh [build directory of this tree, default build]
# Debian: hyperfine. Build this tree with -DCMAKE_BUILD_TYPE=Release.
set -euo pipefail
cd "$(dirname "$0")/../.."
own="$(realpath "${1:-build}")/cli/firma"
rounds="${ROUNDS:-10}"
runs="${RUNS:-20}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The copy, with the two converting functions renamed and iconv's put in their place.
mkdir "$work/src"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$work/src"
sed -i -e 's/^std::string Cp852ToUtf8(std::string_view cp852) {/std::string OwnCp852ToUtf8(std::string_view cp852) {/' \
  -e 's/^Cp852Conversion ConvertUtf8ToCp852(std::string_view utf8) {/Cp852Conversion OwnConvertUtf8ToCp852(std::string_view utf8) {/' \
  "$work/src/common/cp852.cc"
cat >>"$work/src/common/cp852.cc" <<'CC'
#include "firma/bench/common/cp852_iconv.h"
namespace fl {
std::string Cp852ToUtf8(std::string_view cp852) { return bench::IconvCp852ToUtf8(cp852); }
Cp852Conversion ConvertUtf8ToCp852(std::string_view utf8) {
  return bench::IconvUtf8ToCp852(utf8, OwnConvertUtf8ToCp852);
}
}  // namespace fl
CC
if [ "$(grep -c '^[A-Za-z0-9:]* Own' "$work/src/common/cp852.cc")" != 2 ]; then
  echo "common/cp852.cc: the two converting functions were not found" >&2
  exit 1
fi
cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DFIRMA_BUILD_TESTS=OFF \
  -DFIRMA_BUILD_BENCH=OFF >/dev/null
cmake --build "$work/build" -j4 --target firma >/dev/null
iconv="$work/build/cli/firma"

"$own" demo "$work/data" >/dev/null
# The first selection makes the demo's repairs; the measured ones find them made.
"$own" select --data "$work/data" --json >/dev/null
"$own" settings list --data "$work/data" --json >"$work/list-own.json"
"$iconv" settings list --data "$work/data" --json >"$work/list-iconv.json"
cmp -s "$work/list-own.json" "$work/list-iconv.json" ||
  { echo "the two programs list different settings" >&2; exit 1; }

for round in $(seq "$rounds"); do
  hyperfine --shell=none --warmup 3 --runs "$runs" --export-json "$work/round-$round.json" \
    --command-name "own: settings list --json" "$own settings list --data $work/data --json" \
    --command-name "iconv: settings list --json" "$iconv settings list --data $work/data --json" \
    --command-name "own: select --json" "$own select --data $work/data --json" \
    --command-name "iconv: select --json" "$iconv select --data $work/data --json" >/dev/null
done

python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
times = {}
for r in range(1, rounds + 1):
    for result in json.load(open(f"{work}/round-{r}.json"))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
med = {name: statistics.median(t) * 1000 for name, t in times.items()}
for name, m in med.items():
    print(f"{name}: median {m:.3f} ms over {len(times[name])} runs")
for what in ("settings list --json", "select --json"):
    print(f"{what}: iconv takes {med['iconv: ' + what] / med['own: ' + what]:.3f} times the own table")
PY
