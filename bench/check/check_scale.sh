#!/usr/bin/env bash
# How `firma check` scales: 200 demo data sets (written with `firma demo`) checked with -j 1
# and with -j N (N = the machine's cores, at most 8), as the speed-up and the time per data
# set; and the peak memory of the whole batch at 50 and at 200 data sets, which must stay
# flat in the number of data sets (GNU time: Debian package `time`). Last, the default table
# of the 200 found with --find: its lines (one a row, a header and the counts) and width.
#
#   bench/check/check_scale.sh [FIRMA] [WORK_DIR]
# FIRMA defaults to build/cli/firma (build a release tree for figures: a sanitized build
# measures the sanitizer); WORK_DIR to a new directory under TMPDIR, removed afterwards.
set -euo pipefail
firma="${1:-build/cli/firma}"
work="${2:-}"
if [ -z "$work" ]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/firma-check-bench.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
fi
[ -x "$firma" ] || { echo "no firma program at $firma" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }

cores="$(nproc)"
jobs=$((cores < 8 ? cores : 8))
count=200
mkdir -p "$work/sets"
for i in $(seq -w 1 "$count"); do
  [ -d "$work/sets/$i" ] || "$firma" demo "$work/sets/$i" >/dev/null
done
ls -d "$work"/sets/* | head -n 50 >"$work/list50"
ls -d "$work"/sets/* >"$work/list200"

# Seconds of wall time and peak RSS (KiB) of one batch; the rows go to a file.
run() {
  local list="$1" j="$2"
  /usr/bin/time -f '%e %M' -o "$work/time" "$firma" check --from "$list" -j "$j" \
    --format jsonl --output "$work/rows.jsonl" || [ $? -eq 1 ]
  local rows
  rows="$(wc -l <"$work/rows.jsonl")"
  [ "$rows" -eq "$(wc -l <"$list")" ] || { echo "$rows rows for $(wc -l <"$list") data sets" >&2; exit 1; }
  cat "$work/time"
}

read -r serial_s serial_rss < <(run "$work/list200" 1)
read -r parallel_s parallel_rss < <(run "$work/list200" "$jobs")
read -r small_s small_rss < <(run "$work/list50" "$jobs")

awk -v n="$count" -v j="$jobs" -v c="$cores" -v s1="$serial_s" -v sj="$parallel_s" \
    -v r50="$small_rss" -v r200="$parallel_rss" -v r1="$serial_rss" 'BEGIN {
  printf "cores %d, -j %d, %d demo data sets\n", c, j, n
  printf "-j 1: %.2f s in all, %.1f ms a data set\n", s1, 1000 * s1 / n
  printf "-j %d: %.2f s in all, %.1f ms a data set\n", j, sj, 1000 * sj / n
  printf "speed-up %.2f (aim: %.2f = 0.75 x %d)\n", s1 / sj, 0.75 * j, j
  printf "peak RSS -j %d: %d KiB at 50 data sets, %d KiB at 200 (ratio %.2f); -j 1 at 200: %d KiB\n",
         j, r50, r200, r200 / r50, r1
}'

# The table a person reads: every data set found below the directory, 80 columns.
COLUMNS=80 "$firma" check --find "$work/sets" -j "$jobs" >"$work/table.txt" || [ $? -eq 1 ]
printf 'table of the %d found with --find: %d lines, %d columns at the widest; %s\n' \
  "$count" "$(wc -l <"$work/table.txt")" "$(wc -L <"$work/table.txt")" "$(tail -n 1 "$work/table.txt")"
