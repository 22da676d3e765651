#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# Runs every test: installs what is missing, builds the module and the tests
# with GCC in build/ (optimised) and in build-sanitize/ (AddressSanitizer and
# UndefinedBehaviorSanitizer) and with Clang in build-clang/, and runs the
# whole suite in all three, runs the stress test under ThreadSanitizer
# (build-tsan/), and runs every fuzz target for a bounded time
# (scripts/fuzz.sh; FUZZ_SECONDS, default 60). Warnings are errors here.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 600
}

echo "== optimised build =="
build_and_test build

echo "== clang build =="
CC=clang CXX=clang++ build_and_test build-clang

echo "== sanitizer build (address, undefined) =="
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  build_and_test build-sanitize -DMORVANE_SANITIZE=address,undefined

echo "== thread sanitizer: the stress test (a short round), the text warnings =="
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=ON -DMORVANE_SANITIZE=thread \
  -DMORVANE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target morvane test_stress test_text_warnings
# GLib's slice allocator passes memory between threads through futex locks
# the sanitizer cannot see; with plain malloc it sees every hand-over. GEGL's
# own workers hand work over the same way, so they stay at one thread: the
# test's threads render concurrently through graphs of their own.
export G_SLICE=always-malloc
# GEGL's tile allocator hands the memory of a freed tile to a new one out of
# the sanitizer's sight too; the renderers, which write into output tiles
# themselves, tell the sanitizer about that hand-over (output_tiles.h).
# The deadlock detector overflows on GEGL's recursive read locks in long runs;
# a deadlock shows anyway as the test's time-out.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 detect_deadlocks=0"
# 24 requests ask for more lattices than the cache keeps.
MV_STRESS_ROUNDS=1 MV_STRESS_THREADS=3 MV_STRESS_REQUESTS=24 MV_STRESS_GEGL_THREADS=1 \
  ./build-tsan/tests/test_stress
./build-tsan/tests/test_text_warnings
unset G_SLICE TSAN_OPTIONS

echo "== baseline vector loops only (no AVX2 variants): the render tests, the render fuzzer's inputs =="
cmake -S . -B build-noclones -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=ON -DMORVANE_FUNCTION_CLONES=OFF \
  -DMORVANE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build-noclones -j"$jobs" --target morvane render_level test_renderer test_sampling test_operation test_solver
ctest --test-dir build-noclones -j"$jobs" --output-on-failure --timeout 600 -R '^test_(renderer|sampling|operation|solver)\.'
FUZZ_BUILD_DIR=$PWD/build-fuzz-noclones FUZZ_TARGETS=fuzz_process FUZZ_SECONDS=0 \
  FUZZ_CMAKE_ARGS=-DMORVANE_FUNCTION_CLONES=OFF ./scripts/fuzz.sh

echo "== fuzzing (libFuzzer; address, undefined) =="
./scripts/fuzz.sh

echo "all tests passed"
