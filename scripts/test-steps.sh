#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# The build-and-test steps of scripts/test.sh, each run by name, in the order
# given; shared by the host's run and the Debian 13 stage's chroot. Installs
# nothing. Warnings are errors here.
#
#   test-steps.sh gcc clang sanitize tsan
#
#   gcc       GCC, optimised (build/): build and the whole suite
#   clang     Clang, optimised (build-clang/): build and the whole suite
#   sanitize  GCC with AddressSanitizer and UndefinedBehaviorSanitizer
#             (build-sanitize/): build and the whole suite
#   tsan      ThreadSanitizer (build-tsan/): the stress test (a short round)
#             and the text warnings
#   noclones  the baseline vector loops only, without the AVX2 variants
#             (build-noclones/): the render tests, and the render fuzzer's
#             inputs run once (build-fuzz-noclones/)
#
# MORVANE_BUILD_ROOT names the folder the build folders go in (default: the
# source folder); MORVANE_JOBS the parallel jobs (default: the usable cores).
set -euo pipefail
cd "$(dirname "$0")/.."

out=${MORVANE_BUILD_ROOT:-.}
jobs=${MORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 600
}

step_gcc() {
  echo "== optimised build =="
  build_and_test "$out/build"
}

step_clang() {
  echo "== clang build =="
  CC=clang CXX=clang++ build_and_test "$out/build-clang"
}

step_sanitize() {
  echo "== sanitizer build (address, undefined) =="
  # GEGL 0.4.62's swap back end loses records of freed buffers on a busy
  # machine (tests/lsan.supp); buffers kept in memory by GEGL's RAM store do
  # not, and the module works the same on either.
  GEGL_SWAP=RAM \
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    build_and_test "$out/build-sanitize" -DMORVANE_SANITIZE=address,undefined
}

step_tsan() {
  echo "== thread sanitizer: the stress test (a short round), the text warnings =="
  local dir=$out/build-tsan
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=ON -DMORVANE_SANITIZE=thread \
    -DMORVANE_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$dir" -j"$jobs" --target morvane test_stress test_text_warnings
  (
    # GLib's slice allocator passes memory between threads through futex
    # locks the sanitizer cannot see; with plain malloc it sees every
    # hand-over. GEGL's own workers hand work over the same way, so they stay
    # at one thread: the test's threads render concurrently through graphs of
    # their own.
    export G_SLICE=always-malloc
    # GEGL's tile allocator hands the memory of a freed tile to a new one out
    # of the sanitizer's sight too; the renderers, which write into output
    # tiles themselves, tell the sanitizer about that hand-over
    # (output_tiles.h). The deadlock detector overflows on GEGL's recursive
    # read locks in long runs; a deadlock shows anyway as the test's time-out.
    export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 detect_deadlocks=0"
    # 24 requests ask for more lattices than the cache keeps.
    MV_STRESS_ROUNDS=1 MV_STRESS_THREADS=3 MV_STRESS_REQUESTS=24 MV_STRESS_GEGL_THREADS=1 \
      "$dir/tests/test_stress"
    "$dir/tests/test_text_warnings"
  )
}

step_noclones() {
  echo "== baseline vector loops only (no AVX2 variants): the render tests, the render fuzzer's inputs =="
  local dir=$out/build-noclones
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=ON -DMORVANE_FUNCTION_CLONES=OFF \
    -DMORVANE_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$dir" -j"$jobs" --target morvane render_level test_renderer test_sampling test_operation test_solver
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 600 -R '^test_(renderer|sampling|operation|solver)\.'
  FUZZ_BUILD_DIR=$(realpath "$out")/build-fuzz-noclones FUZZ_TARGETS=fuzz_process FUZZ_SECONDS=0 \
    FUZZ_CMAKE_ARGS=-DMORVANE_FUNCTION_CLONES=OFF ./scripts/fuzz.sh
}

steps="gcc, clang, sanitize, tsan, noclones"
if [ $# -eq 0 ]; then
  echo "usage: $0 STEP... ($steps)" >&2
  exit 2
fi
for step in "$@"; do
  case $step in
    gcc | clang | sanitize | tsan | noclones) "step_$step" ;;
    *) echo "$0: no step '$step' ($steps)" >&2; exit 2 ;;
  esac
done
