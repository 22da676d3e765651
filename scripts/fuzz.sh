#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them for a bounded time.
#
# For every target, its kept findings (tests/fuzz/regressions/<target>/) are
# run first, one by one, as plain inputs; a target whose findings all pass is
# then fuzzed for FUZZ_SECONDS against a copy of its seed corpus
# (tests/fuzz/corpus/<target>/) plus those findings. Any crash, sanitizer
# report, leak, timeout or failed invariant makes the script exit non-zero;
# the input that caused it is saved under the artifact folder printed at the
# end (emptied at the start of every run), ready to be added to
# tests/fuzz/regressions/<target>/.
#
# Environment:
#   FUZZ_SECONDS    fuzzing time per target (default 60); 0 runs the seed
#                   corpus and the kept findings once, without fuzzing
#   FUZZ_JOBS       targets fuzzed at once (default: 4, at most the core count)
#   FUZZ_TARGETS    space-separated subset of targets (default: all)
#   FUZZ_BUILD_DIR  build folder (default: build-fuzz in the repository)
#   FUZZ_CMAKE_ARGS more configure options of that build (split at spaces)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/install-deps.sh

seconds=${FUZZ_SECONDS:-60}
cores=$(nproc 2>/dev/null || echo 2)
jobs=${FUZZ_JOBS:-$(( cores < 4 ? cores : 4 ))}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=(${FUZZ_TARGETS:-fuzz_params fuzz_params_check fuzz_vertex_file fuzz_solver fuzz_preview fuzz_process})
fuzz_dir=$root/tests/fuzz

echo "== fuzz build ($build) =="
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVANE_WERROR=ON \
  -DMORVANE_BUILD_FUZZ=ON -DMORVANE_SANITIZE=address,undefined \
  -DMORVANE_BUILD_TESTS=OFF -DMORVANE_BUILD_EXAMPLES=OFF -DMORVANE_BUILD_BENCH=OFF \
  ${FUZZ_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$cores" --target "${targets[@]}"

run_dir=$build/fuzz-run
artifacts=$build/fuzz-artifacts
rm -rf "$run_dir" "$artifacts"
mkdir -p "$run_dir/tmp" "$artifacts"
# The targets' temporary files (vertex files, GEGL's plug-in links) go here,
# so that a run that stops at a finding leaves nothing behind elsewhere.
export TMPDIR=$run_dir/tmp

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
if [ -f "$fuzz_dir/lsan.supp" ]; then
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$fuzz_dir/lsan.supp:print_suppressions=0}
fi
unset MV_DEBUG

# Extra libFuzzer options of a target.
target_options() {
  case $1 in
    # The text's readers are linear: a text of 32 KiB takes milliseconds, so
    # five seconds for one input means a reading that is not.
    fuzz_params|fuzz_params_check)
      echo "-max_len=32768 -dict=$fuzz_dir/params.dict -timeout=5 -rss_limit_mb=2048" ;;
    fuzz_process) echo "-max_len=8192 -dict=$fuzz_dir/params.dict" ;;
    *) echo "-max_len=4096" ;;
  esac
}

# Runs every kept finding of a target as a plain input; 0 when all pass.
check_regressions() {
  local t=$1 bin=$build/tests/fuzz/$1 log=$run_dir/$1.regressions.log status=0 input
  : >"$log"
  for input in "$fuzz_dir/regressions/$t"/*; do
    [ -f "$input" ] || continue
    if ! timeout 120 "$bin" -timeout=25 -rss_limit_mb=4096 $(target_options "$t") "$input" >>"$log" 2>&1; then
      echo "$t: kept finding still fails: ${input#$root/}" >&2
      grep -v '^#[0-9]' "$log" | tail -30 >&2
      status=1
    fi
  done
  return $status
}

# Fuzzes a target for the configured time; writes its exit status to a file.
fuzz_target() {
  local t=$1 bin=$build/tests/fuzz/$1 corpus=$run_dir/$1.corpus rc=0
  mkdir -p "$corpus" "$artifacts/$t"
  cp "$fuzz_dir/corpus/$t"/* "$corpus"/
  if [ -d "$fuzz_dir/regressions/$t" ]; then
    find "$fuzz_dir/regressions/$t" -maxdepth 1 -type f ! -name '.*' -exec cp {} "$corpus"/ \;
  fi
  local length="-max_total_time=$seconds"
  [ "$seconds" -gt 0 ] || length="-runs=0"
  timeout $(( seconds + 300 )) "$bin" "$length" -timeout=25 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$t/" $(target_options "$t") \
    "$corpus" >"$run_dir/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$run_dir/$t.rc"
}

failed=()
to_fuzz=()
echo "== kept findings =="
for t in "${targets[@]}"; do
  if check_regressions "$t"; then
    to_fuzz+=("$t")
  else
    failed+=("$t (kept finding)")
  fi
done

echo "== fuzzing ${#to_fuzz[@]} target(s), ${seconds}s each, $jobs at a time =="
running=0
for t in "${to_fuzz[@]}"; do
  fuzz_target "$t" &
  running=$(( running + 1 ))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$(( running - 1 ))
  fi
done
wait || true

for t in "${to_fuzz[@]}"; do
  rc=$(cat "$run_dir/$t.rc" 2>/dev/null || echo 1)
  log=$run_dir/$t.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  printf '%-18s rc=%s runs=%s exec/s=%s %s\n' "$t" "$rc" "${execs:-?}" "${rate:-?}" "${cov:-}"
  if [ "$rc" != 0 ]; then
    failed+=("$t")
    echo "---- $t: last lines of $log" >&2
    grep -v '^#[0-9]' "$log" | tail -40 >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing FAILED: ${failed[*]}" >&2
  echo "new failing inputs, if any: $artifacts/<target>/ (logs in $run_dir);" \
       "add each one to tests/fuzz/regressions/<target>/" >&2
  exit 1
fi
echo "fuzzing passed: ${targets[*]} (artifacts folder: $artifacts)"
