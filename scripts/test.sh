#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the module and the tests
# in build/ (optimised) and in build-sanitize/ (AddressSanitizer and
# UndefinedBehaviorSanitizer), and runs the whole suite in both.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 600
}

echo "== optimised build =="
build_and_test build

echo "== sanitizer build (address, undefined) =="
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  build_and_test build-sanitize -DMORVANE_SANITIZE=address,undefined

echo "all tests passed"
