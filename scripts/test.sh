#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test;
# the class-registration test also runs under ThreadSanitizer. The PostgreSQL store's tests run
# on a private cluster that the script starts and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"

# The PostgreSQL store is tested on a private cluster on 127.0.0.1, unless a server is given.
if [ -z "${FIRMA_TEST_POSTGRES:-}" ]; then
  eval "$(bash scripts/postgres-test-cluster.sh start)"
  trap 'bash scripts/postgres-test-cluster.sh stop' EXIT
fi

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DFIRMA_SANITIZE=ON -DFIRMA_BUILD_BENCH=OFF >/dev/null
cmake --build build-test -j"$jobs"
(cd build-test && ctest --output-on-failure -j"$jobs")

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DFIRMA_TSAN=ON -DFIRMA_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target unit_tests
build-tsan/tests/unit_tests --gtest_filter='ClassRegistration*'

# The table engine's fuzzer, briefly, on its seed corpus.
sh tests/dbf/run_fuzzer.sh 60 "$PWD/build-fuzz"

# The benchmarks must keep building.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
echo "all tests passed"
