#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-3.0-or-later
# Runs the benchmarks: installs what is missing, builds the module and the
# benchmarks in build-bench/ (Release, MORVANE_BUILD_BENCH=ON), runs the render
# benchmarks (every case once per round, rounds interleaved, after an untimed
# warm-up round and the MV_DEBUG checks), more runs of them without gegl:npd
# for the full warp / render only ratio, one more with every run on fresh
# memory (render_harness.cpp says why), one process per peak-RSS sample and
# per sample of the resident size's growth, the solver benchmarks and the
# GIMP dialog's drag (bench_worker.cpp), and
# prints the tables with the ratios computed from this run beside their
# targets and the flags the module was built with. Takes a few minutes
# (gegl:npd with cubic sampling dominates). Benchmarks are not tests: nothing
# here fails on a slow figure.
#
# Environment: BENCH_BUILD_DIR (build-bench), MV_BENCH_ROUNDS (timed rounds of
# the render cases, 6), MV_BENCH_NPD_CUBIC_ROUNDS (at most this many of them
# for gegl:npd cubic, 3), MV_BENCH_REPS (repetitions of the solver
# benchmarks, 5), BENCH_WARP_RUNS (runs behind the full warp / render only
# ratio, the first one included, 3), BENCH_RSS_RUNS (processes per peak-RSS
# and growth figure, 3), BENCH_JOBS (parallel build jobs, nproc).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build=${BENCH_BUILD_DIR:-build-bench}
rss_runs=${BENCH_RSS_RUNS:-3}
warp_runs=${BENCH_WARP_RUNS:-3}
export MV_BENCH_ROUNDS=${MV_BENCH_ROUNDS:-6}
export MV_BENCH_NPD_CUBIC_ROUNDS=${MV_BENCH_NPD_CUBIC_ROUNDS:-3}
export MV_BENCH_REPS=${MV_BENCH_REPS:-5}
unset MV_DEBUG MV_BENCH_RSS MV_BENCH_GROWTH MV_BENCH_ONLY
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$jobs" --target morvane morvane_bench_render morvane_bench_solver \
  morvane_bench_worker
SECONDS=0

results="$build/bench-results/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$results/rss" "$results/growth" "$results/warp-runs"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# babl reads its disk cache of conversions at start and writes it at exit,
# and a present cache changes the u8 figures from process to process: every
# process starts with a new, empty XDG_CACHE_HOME.
clean_cache_run() {
  local cache
  cache=$(mktemp -d "$scratch/xdg-cache.XXXXXX")
  XDG_CACHE_HOME="$cache" "$@"
}

render_bin="$build/bench/morvane_bench_render"
solver_bin="$build/bench/morvane_bench_solver"
worker_bin="$build/bench/morvane_bench_worker"

# one_case_processes KIND MODE_VARIABLE CASE: $rss_runs processes that each
# run CASE alone in that mode, their results in $results/KIND/.
one_case_processes() {
  local kind=$1 mode=$2 name=$3 i
  for i in $(seq 1 "$rss_runs"); do
    clean_cache_run env "$mode=1" MV_BENCH_ONLY="^$name\$" "$render_bin" \
      --benchmark_out="$results/$kind/${name//\//_}_$i.json" --benchmark_out_format=json \
      >>"$results/$kind.log" 2>&1 || { tail -n 20 "$results/$kind.log"; exit 1; }
  done
}

echo "== nproc: $(nproc); every process with an empty XDG_CACHE_HOME; results in $results =="

echo "== render benchmarks: warm-up round, MV_DEBUG checks, $MV_BENCH_ROUNDS rounds =="
echo "before render: $(cat /proc/loadavg)" >"$results/loadavg"
clean_cache_run "$render_bin" --benchmark_out="$results/render.json" \
  --benchmark_out_format=json >"$results/render.log" 2>&1 || {
  cat "$results/render.log"; exit 1; }
echo "after render: $(cat /proc/loadavg)" >>"$results/loadavg"
echo "   done after ${SECONDS}s"

if [ "$warp_runs" -gt 1 ]; then
  echo "== full warp / render only: $((warp_runs - 1)) more runs of the render cases without gegl:npd =="
  for i in $(seq 2 "$warp_runs"); do
    clean_cache_run env MV_BENCH_ONLY='^(?!npd_)' "$render_bin" \
      --benchmark_out="$results/warp-runs/render_$i.json" --benchmark_out_format=json \
      >>"$results/warp-runs.log" 2>&1 || { tail -n 20 "$results/warp-runs.log"; exit 1; }
  done
  echo "after warp runs: $(cat /proc/loadavg)" >>"$results/loadavg"
  echo "   done after ${SECONDS}s"
fi

echo "== the same render cases without gegl:npd, every run on fresh memory (MV_BENCH_FRESH_MEMORY=1) =="
clean_cache_run env MV_BENCH_FRESH_MEMORY=1 MV_BENCH_ONLY='^(?!npd_)' "$render_bin" \
  --benchmark_out="$results/fresh-memory.json" --benchmark_out_format=json \
  >"$results/fresh-memory.log" 2>&1 || { tail -n 20 "$results/fresh-memory.log"; exit 1; }
echo "after fresh-memory run: $(cat /proc/loadavg)" >>"$results/loadavg"
echo "   done after ${SECONDS}s"

echo "== peak RSS: one benchmark per process, $rss_runs processes each =="
threads_n=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["context"]["gegl_default_threads"])' "$results/render.json")
rss_cases=()
for fmt in u8 float; do
  for t in 1 "$threads_n"; do
    rss_cases+=("render_only/$fmt/t$t" "map_absolute/$fmt/t$t")
  done
  rss_cases+=("graph_nop/$fmt/t1")
done
for name in $(printf '%s\n' "${rss_cases[@]}" | awk '!seen[$0]++'); do
  one_case_processes rss MV_BENCH_RSS "$name"
done
echo "   done after ${SECONDS}s"

echo "== growth of the resident size: one growth case per process, $rss_runs processes each =="
for lattice in 15x15 256x256; do
  for sampler in nearest cubic; do
    one_case_processes growth MV_BENCH_GROWTH "growth_${sampler}_${lattice}/float/t$threads_n"
  done
done
echo "   done after ${SECONDS}s"

echo "== solver benchmarks =="
"$solver_bin" --benchmark_out="$results/solver.json" --benchmark_out_format=json \
  >"$results/solver.log" 2>&1 || { cat "$results/solver.log"; exit 1; }
echo "   done after ${SECONDS}s"

echo "== the GIMP dialog's drag =="
"$worker_bin" --benchmark_out="$results/worker.json" --benchmark_out_format=json \
  >"$results/worker.log" 2>&1 || { cat "$results/worker.log"; exit 1; }
echo "   done after ${SECONDS}s"

echo
python3 bench/report.py "$results" | tee "$results/table.txt"

# A motion event of the dialog's drag, from the posted request to the
# preview taken: medians over the repetitions, each beside the render of the
# same preview without a solve.
python3 - "$results/worker.json" <<'PY' | tee -a "$results/table.txt"
import json, sys
rows = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
def ms(name):
    return next(v for k, v in rows.items() if k.startswith(name + "/"))
draw = ms("draw_only")
print("\nGIMP dialog, a motion event (600 x 400 preview of 3000 x 2000, 15 x 15), ms, median:")
print("| row | ms | / draw only | target |")
print("|---|---|---|---|")
for name in ("drag/fold_free", "drag/fold_free_border", "drag/allow_folds", "draw_only"):
    target = "-" if name == "draw_only" else "<= 33 ms"
    print(f"| {name} | {ms(name):.1f} | {ms(name) / draw:.2f} | {target} |")
PY
