#!/usr/bin/env python3
"""Prints the benchmark table from the JSON files of one scripts/bench.sh run.

    report.py RESULTS_DIR

RESULTS_DIR holds render.json and solver.json (Google Benchmark JSON of
morvane_bench_render and morvane_bench_solver) and rss/*.json, one file per
process that ran a single render benchmark with MV_BENCH_RSS=1. Every figure
is a median over repetitions (or over processes for peak RSS); every ratio is
computed here from figures of the same run.
"""
import glob
import json
import os
import statistics
import sys

PIXELS = 3000 * 2000
TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def base_name(run_name):
    """'render_only/u8/t1/iterations:5/repeats:5/real_time' -> 'render_only/u8/t1'."""
    parts = []
    for part in run_name.split("/"):
        if ":" in part or part == "real_time":
            break
        parts.append(part)
    return "/".join(parts)


def load(path):
    with open(path) as f:
        return json.load(f)


def medians(doc):
    """Median real time (ms) per benchmark, its coefficient of variation over
    the repetitions, its counters and run count.

    A benchmark of one repetition has no aggregates: its single run counts."""
    out, cvs = {}, {}
    for b in doc.get("benchmarks", []):
        name = base_name(b.get("run_name", b["name"]))
        kind = b.get("aggregate_name") if b.get("run_type") == "aggregate" else None
        if kind == "cv":
            cvs[name] = b["real_time"]
            continue
        single = b.get("run_type") == "iteration" and name not in out
        if not (kind == "median" or single):
            continue
        out[name] = {"ms": b["real_time"] * TO_MS[b.get("time_unit", "ns")],
                     "reps": b.get("repetitions", 1), "counters": b}
    for name, cv in cvs.items():
        if name in out:
            out[name]["cv"] = cv
    return out


def cell(entry, with_px=True):
    """'161 (26.8) 12%': median ms, ns per pixel, cv of the repetitions."""
    if entry is None:
        return "-"
    text = fmt_ms(entry["ms"])
    if with_px:
        text += " (%.1f)" % (entry["ms"] * 1e6 / PIXELS)
    if "cv" in entry:
        text += " %d%%" % round(100 * entry["cv"])
    else:
        text += " 1x"
    return text


def fmt_ms(v):
    if v is None:
        return "-"
    if v >= 100:
        return "%.0f" % v
    if v >= 10:
        return "%.1f" % v
    if v >= 1:
        return "%.2f" % v
    return "%.3f" % v


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def fmt_ratio(r):
    return "-" if r is None else "%.2f" % r


def table(header, rows):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    line = lambda r: "  ".join(str(c).rjust(w) if i else str(c).ljust(w)
                               for i, (c, w) in enumerate(zip(r, widths)))
    print(line(header))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))
    print()


def render_section(render, threads_n):
    configs = [("u8", 1), ("float", 1), ("u8", threads_n), ("float", threads_n)]
    keys = list(dict.fromkeys("%s/t%d" % c for c in configs))
    get = lambda kind, key: render.get("%s/%s" % (kind, key), {}).get("ms")

    print("== Render setup ==")
    print("ours: custom:morvane, 15 x 15 cells, 4 pins (3 held, 1 dragged and turned "
          "0.1 rad, scale 1.05)")
    print("map-absolute: sampler nearest, abyss clamp, aux = precomputed 2 x float "
          "absolute coordinates")
    print("npd: square-size 200 (15 x 10 squares: its cells are square), rigidity 30, "
          "4 control points added to the op's model, one moved each run; the op is "
          "not threaded")
    print("every graph: buffer-source -> op (node cache off) -> gegl_node_blit into "
          "memory of the storage format")
    print()
    print("== Render, 3000 x 2000: median ms per render (ns per pixel) and the cv of "
          "the repetitions (1x: a single run) ==")
    kinds = [("render_only", "ours, render only (lattice cache hit)"),
             ("full_warp", "ours, full warp (new text: solve + render)"),
             ("map_absolute", "gegl:map-absolute nearest, clamp"),
             ("npd_nearest", "gegl:npd nearest, 30 iterations"),
             ("npd_cubic", "gegl:npd cubic (its default), 1 run"),
             ("graph_nop", "floor: buffer-source -> nop -> blit"),
             ("buffer_get", "floor: gegl_buffer_get, same format"),
             ("buffer_copy", "gegl_buffer_copy, same format (shares tiles)"),
             ("memcpy", "floor: memcpy of the bytes")]
    rows = []
    for kind, label in kinds:
        cells = []
        for key in keys:
            fmt, t = key.split("/")
            entry = render.get("%s/%s" % (kind, key))
            if entry is None and kind == "memcpy" and t != "t1":
                entry = render.get("memcpy/%s/t1" % fmt)  # one thread; repeated for reading
            cells.append(cell(entry))
        rows.append([label] + cells)
    table(["storage / GEGL threads"] + keys, rows)

    print("== Ratios (same run) ==")
    rows = []
    def add(label, fn):
        rows.append([label] + [fmt_ratio(fn(k)) for k in keys])
    add("render only / map-absolute  (target < 1)",
        lambda k: ratio(get("render_only", k), get("map_absolute", k)))
    add("full warp speedup vs npd nearest (npd / ours)",
        lambda k: ratio(get("npd_nearest", k), get("full_warp", k)))
    add("full warp speedup vs npd cubic (npd / ours)",
        lambda k: ratio(get("npd_cubic", k), get("full_warp", k)))
    add("full warp / render only",
        lambda k: ratio(get("full_warp", k), get("render_only", k)))
    add("render only / graph floor (nop blit)",
        lambda k: ratio(get("render_only", k), get("graph_nop", k)))
    add("map-absolute / graph floor (nop blit)",
        lambda k: ratio(get("map_absolute", k), get("graph_nop", k)))
    add("render only, t1 / this (thread speedup)",
        lambda k: ratio(get("render_only", k.split("/")[0] + "/t1"), get("render_only", k)))
    add("map-absolute, t1 / this (thread speedup)",
        lambda k: ratio(get("map_absolute", k.split("/")[0] + "/t1"), get("map_absolute", k)))
    table(["ratio"] + keys, rows)


def solver_section(solver):
    sizes = sorted({int(n.split("/")[1]) for n in solver if "/" in n})
    get = lambda kind, n: solver.get("%s/%d" % (kind, n), {}).get("ms")
    print("== Solver: median ms and cv (3000 x 2000 rectangle, 3 hard + 2 soft pins, "
          "arap_grid_solve(g, 30, 150, 0.05, 0)) ==")
    cols = [("solver_fresh", "fresh solve"), ("solver_resolve", "re-solve (factor kept)"),
            ("band_factor", "band_factor"), ("eigen_llt_factor", "Eigen LLT AMD analyse+factor"),
            ("eigen_llt_natural_factor", "Eigen LLT natural"),
            ("band_solve", "band_solve"), ("eigen_llt_solve", "Eigen solve")]
    rows = []
    for n in sizes:
        iters = solver.get("solver_fresh/%d" % n, {}).get("counters", {}).get("iters")
        label = "%dx%d (%d verts%s)" % (n, n, (n + 1) * (n + 1),
                                       ", %d iters" % iters if iters is not None else "")
        rows.append([label] + [cell(solver.get("%s/%d" % (k, n)), False) for k, _ in cols])
    table(["lattice"] + [c for _, c in cols], rows)

    print("== Solver ratios (same run) ==")
    rows = []
    for n in sizes:
        rows.append(["%dx%d" % (n, n),
                     fmt_ratio(ratio(get("band_factor", n), get("eigen_llt_factor", n))),
                     fmt_ratio(ratio(get("band_factor", n), get("eigen_llt_natural_factor", n))),
                     fmt_ratio(ratio(get("band_solve", n), get("eigen_llt_solve", n))),
                     fmt_ratio(ratio(get("solver_resolve", n), get("solver_fresh", n)))])
    table(["lattice", "band_factor / Eigen AMD", "band_factor / Eigen natural",
           "band_solve / Eigen solve", "re-solve / fresh"], rows)
    for n in (64, 128):
        r = ratio(get("band_factor", n), get("eigen_llt_factor", n))
        print("band factor / Eigen (analysis + factorization) at %dx%d: %s" % (n, n, fmt_ratio(r)))
    print()


def rss_section(results_dir):
    files = sorted(glob.glob(os.path.join(results_dir, "rss", "*.json")))
    if not files:
        return
    peaks = {}
    for path in files:
        for name, entry in medians(load(path)).items():
            v = entry["counters"].get("peak_rss_MiB")
            if v is not None:
                peaks.setdefault(name, []).append(v)
    print("== Peak RSS of the process, MiB (getrusage ru_maxrss; one benchmark per process, "
          "median of the processes [min-max]) ==")
    rows = []
    names = sorted(peaks, key=lambda n: (n.split("/")[1], int(n.split("/")[2][1:]), n))
    for name in names:
        v = peaks[name]
        rows.append([name, "%.1f" % statistics.median(v), "%.1f-%.1f" % (min(v), max(v)),
                     str(len(v))])
    table(["benchmark", "median", "range", "processes"], rows)
    rows = []
    for name in names:
        if not name.startswith("render_only/"):
            continue
        peer = name.replace("render_only/", "map_absolute/")
        floor = "graph_nop/" + name.split("/")[1] + "/t1"
        if peer in peaks:
            rows.append([name.replace("render_only/", ""),
                         fmt_ratio(ratio(statistics.median(peaks[name]),
                                         statistics.median(peaks[peer]))),
                         fmt_ratio(ratio(statistics.median(peaks[name]),
                                         statistics.median(peaks[floor])))
                         if floor in peaks else "-"])
    table(["storage/threads", "render only / map-absolute", "render only / nop floor"], rows)
    print("(the nop floor converts nothing; any process that converts u8 to float also pays "
          "babl's one-time LUT measurement, a few hundred MiB of peak, whoever renders)")
    print()


def context_section(render_doc, solver_doc):
    ctx = render_doc.get("context", {})
    print("== Machine and state ==")
    print("nproc: %s; GEGL default threads: %s; CPU: %s x %.0f MHz" % (
        ctx.get("nproc"), ctx.get("gegl_default_threads"), ctx.get("num_cpus"),
        ctx.get("mhz_per_cpu", 0)))
    load = lambda doc: ", ".join("%.1f" % v for v in doc.get("context", {}).get("load_avg", []))
    print("load average at start: render %s; solver %s (other work on the machine "
          "shows here and in the cv columns)" % (load(render_doc), load(solver_doc)))
    print("babl disk cache at start of the timing process: %s" % ctx.get("babl_cache_at_start"))
    print("every benchmark process ran with its own new, empty XDG_CACHE_HOME; "
          "one untimed warm-up round ran before timing")
    print("benchmark library build: %s (Debian's libbenchmark; it affects only "
          "the harness, not the code measured)" % ctx.get("library_build_type"))
    print("image: %s" % ctx.get("image"))
    for key in sorted(k for k in ctx if k.startswith("check ")):
        print("%s: %s" % (key, ctx[key]))
    print()


def errors(*docs):
    bad = []
    for doc in docs:
        for b in doc.get("benchmarks", []):
            if b.get("error_occurred"):
                bad.append("%s: %s" % (b["name"], b.get("error_message")))
    for line in sorted(set(bad)):
        print("ERROR " + line)
    return bad


def main():
    results_dir = sys.argv[1]
    render_doc = load(os.path.join(results_dir, "render.json"))
    solver_doc = load(os.path.join(results_dir, "solver.json"))
    context_section(render_doc, solver_doc)
    render = medians(render_doc)
    threads_n = int(render_doc.get("context", {}).get("gegl_default_threads", 1))
    render_section(render, threads_n)
    rss_section(results_dir)
    solver_section(medians(solver_doc))
    return 1 if errors(render_doc, solver_doc) else 0


if __name__ == "__main__":
    sys.exit(main())
