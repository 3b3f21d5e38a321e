#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test;
# the class-registration test also runs under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"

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
