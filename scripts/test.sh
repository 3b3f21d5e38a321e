#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test;
# the class-registration test and the threads' tests also run under ThreadSanitizer. The
# PostgreSQL store's tests run
# on a private cluster that the script starts and stops. Last, a static and a shared Release
# installation are each used from their prefix as a new user would.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
jobs="$(nproc)"

# Every source file is in the project's format.
git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run --Werror

# The PostgreSQL store is tested on a private cluster on 127.0.0.1, unless a server is given.
if [ -z "${FIRMA_TEST_POSTGRES:-}" ]; then
  eval "$(bash scripts/postgres-test-cluster.sh start)"
  trap 'bash scripts/postgres-test-cluster.sh stop' EXIT
fi

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DFIRMA_SANITIZE=ON -DFIRMA_BUILD_BENCH=OFF >/dev/null
cmake --build build-test -j"$jobs"
(cd build-test && ctest --output-on-failure -j"$jobs")

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DFIRMA_TSAN=ON -DFIRMA_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target unit_tests thread_tests
build-tsan/tests/unit_tests --gtest_filter='ClassRegistration*'
# What the public headers promise of threads: hosts of their own selecting at once, tables of
# their own read and appended to at once.
build-tsan/tests/threads/thread_tests

# The table engine's fuzzer, briefly, on its seed corpus.
sh tests/dbf/run_fuzzer.sh 60 "$PWD/build-fuzz"

# The benchmarks must keep building. The options are given, not taken from the cache: the main
# job's script configures the same directory without benchmarks.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DFIRMA_BUILD_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
for bench in build/bench/selection_bench build/bench/dbf/dbf_bench; do
  [ -x "$bench" ] || { echo "benchmark not built: $bench" >&2; exit 1; }
done

# The package in both forms, installed into private prefixes and used from there (the shared
# one also on the PostgreSQL cluster).
bash tests/install/installed_use.sh all build-install
echo "all tests passed"
