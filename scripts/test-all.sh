#!/usr/bin/env bash
# Builds ZOK four ways and runs every test:
#   build/        optimised build, all unit, command-line and corpus-replay tests
#   build-asan/   the same tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   build-tsan/   the tests of the work on several threads under ThreadSanitizer
#   build-fuzz/   libFuzzer targets (clang), each fuzzed for a short while
# Every build treats a compiler warning as an error (ZOK_WERROR).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
# The tests the ThreadSanitizer stage runs (a ctest regular expression).
TSAN_TESTS=${TSAN_TESTS:-'^WorkerPool\.|^CompressWorkers\.|^CompressUnit\.OutputDoesNotDepend|^Units\.(SolidTree|ABreak)|^Threads\.(EncryptedArchives|AddingTo|Testing|Extracting|Solid)|^SafetyCli\.ABreakAtAnyMoment'}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOK_WERROR=ON
cmake --build build -j "$JOBS"
ctest --test-dir build -j "$JOBS" --output-on-failure

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOK_SANITIZE=ON -DZOK_WERROR=ON
cmake --build build-asan -j "$JOBS"
ctest --test-dir build-asan -j "$JOBS" --output-on-failure

# The program and the tests built with ThreadSanitizer: a data race in a run
# ends it with a report and a failing exit code. Only the tests that run
# commands on several threads, so the stage stays short on two cores.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOK_TSAN=ON -DZOK_WERROR=ON
cmake --build build-tsan -j "$JOBS"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan -j "$JOBS" --output-on-failure -R "$TSAN_TESTS"

# FUZZ_SECONDS=0 leaves the fuzzing stage out; asked for, it must run.
if [ "$FUZZ_SECONDS" != 0 ]; then
  if ! command -v clang++ >/dev/null; then
    echo "test-all: the fuzzing stage needs clang++ (and libclang-rt-dev); set FUZZ_SECONDS=0 to leave it out" >&2
    exit 1
  fi
  CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOK_FUZZ=ON -DZOK_TESTS=ON -DZOK_WERROR=ON
  targets=$(cd tests/fuzz && ls fuzz_*.cpp 2>/dev/null | sed 's/\.cpp$//' | tr '\n' ' ')
  [ -z "$targets" ] || cmake --build build-fuzz -j "$JOBS" --target $targets
  for src in tests/fuzz/fuzz_*.cpp; do
    [ -e "$src" ] || continue
    name=$(basename "$src" .cpp)
    work=$(mktemp -d)
    # Crash and slow-unit artefacts go to a scratch directory, never the checkout.
    mkdir -p build-fuzz/artifacts
    cp -r "tests/fuzz/corpus/$name/." "$work/" 2>/dev/null || true
    echo "fuzzing $name for ${FUZZ_SECONDS}s"
    ASAN_OPTIONS=detect_leaks=0 "build-fuzz/tests/$name" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="build-fuzz/artifacts/$name-" "$work" 2>&1 | tail -n 3
    rm -rf "$work"
  done
fi
echo "all tests passed"
