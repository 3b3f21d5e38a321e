#!/bin/sh
# Builds the DBF fuzzer with clang and runs it on a copy of the seed corpus.
#   tests/dbf/run_fuzzer.sh [seconds] [build directory]
set -eu
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${2:-$source_dir/build-dbf-fuzz}
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFIRMA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target dbf_fuzzer >/dev/null
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$here"/fuzz_corpus/* "$corpus"/
"$build/tests/dbf/dbf_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -print_final_stats=1 "$corpus"
