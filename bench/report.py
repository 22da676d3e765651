#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-3.0-or-later
"""Prints the benchmark tables from the JSON files of one scripts/bench.sh run.

    report.py RESULTS_DIR

RESULTS_DIR holds render.json (morvane_bench_render: every case once per
round, named "render_only/u8/t1/round:3"), warp-runs/*.json (more runs of
the same process without gegl:npd, for the full warp / render only ratio),
fresh-memory.json (one more run without gegl:npd, every run on fresh memory),
solver.json (morvane_bench_solver, Google Benchmark repetitions), rss/*.json
(one process per file, one case with MV_BENCH_RSS=1), growth/*.json (one
process per file, one growth case with MV_BENCH_GROWTH=1) and loadavg (the
load average before and after the render process). Every figure is the
median over the rounds, shown with the rounds' min-max; every ratio is
computed here from figures of the same run (full warp / render only: the
median of the runs' ratios), and each target is printed beside its ratio.
"""
import glob
import json
import os
import statistics
import sys

TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load(path):
    with open(path) as f:
        return json.load(f)


# ---------------------------------------------------------------------------
# Render rounds

def split_name(name):
    """'render_only/u8/t1/round:3/iterations:1/manual_time' -> ('render_only/u8/t1', 3)."""
    base, rnd = [], None
    for part in name.split("/"):
        if part.startswith("round:"):
            rnd = int(part[len("round:"):])
        elif ":" in part or part in ("real_time", "manual_time"):
            continue
        else:
            base.append(part)
    return "/".join(base), rnd


def rounds_of(doc):
    """{case: {round: ms}} of the runs that finished, and {case: error}."""
    out, errs = {}, {}
    for b in doc.get("benchmarks", []):
        name, rnd = split_name(b.get("run_name", b["name"]))
        if b.get("error_occurred"):
            errs[name] = b.get("error_message", "error")
            continue
        if rnd is None or b.get("run_type") != "iteration":
            continue
        out.setdefault(name, {})[rnd] = b["real_time"] * TO_MS[b.get("time_unit", "ns")]
    return out, errs


class Figures:
    def __init__(self, rounds):
        self.rounds = rounds

    def values(self, case):
        r = self.rounds.get(case)
        return [r[k] for k in sorted(r)] if r else []

    def median(self, case):
        v = self.values(case)
        return statistics.median(v) if v else None

    def cell(self, case):
        """'52.1 [49.8-60.2]': median ms and the rounds' min-max."""
        v = self.values(case)
        if not v:
            return "-"
        text = fmt_ms(statistics.median(v))
        if len(v) > 1:
            text += " [%s-%s]" % (fmt_ms(min(v)), fmt_ms(max(v)))
        return text

    def ratio(self, a, b):
        """Ratio of the medians, and the min-max of the ratios of runs of the
        same round."""
        ma, mb = self.median(a), self.median(b)
        if ma is None or not mb:
            return None, None
        ra, rb = self.rounds[a], self.rounds[b]
        per = [ra[k] / rb[k] for k in ra if k in rb and rb[k]]
        return ma / mb, ((min(per), max(per)) if len(per) > 1 else None)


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


def fmt_ratio(r):
    if r is None:
        return "-"
    if r >= 100:
        return "%.0f" % r
    return "%.1f" % r if r >= 10 else "%.2f" % r


def table(header, rows):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    line = lambda r: "  ".join(str(c).rjust(w) if i else str(c).ljust(w)
                               for i, (c, w) in enumerate(zip(r, widths)))
    print(line(header))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))
    print()


def markdown(header, rows):
    line = lambda cells: ("| " + " | ".join(str(c) for c in cells) + " |").replace("|  |", "| |")
    return [line(header), "|" + "---|" * len(header)] + [line(r) for r in rows]


def configs(threads_n):
    keys = ["u8/t1", "float/t1", "u8/t%d" % threads_n, "float/t%d" % threads_n]
    return list(dict.fromkeys(keys))


def column_label(key):
    fmt, t = key.split("/")
    n = int(t[1:])
    return "%s %s %s" % (n, "thread" if n == 1 else "threads", fmt)


LARGE_ROWS = [
    ("render_only", "render only (lattice cache hit)"),
    ("full_warp", "full warp (new text: solve + render)"),
    ("map_absolute", "gegl:map-absolute nearest"),
    ("invert_linear", "gegl:invert-linear"),
    ("npd_nearest", "gegl:npd deform + render, nearest"),
    ("graph_nop", "floor: buffer-source -> nop (shares tiles)"),
    ("buffer_get", "floor: gegl_buffer_get, same format"),
    ("buffer_set_fresh", "floor: gegl_buffer_set into a new buffer"),
    ("memcpy", "floor: memcpy of the bytes"),
]

SMALL_ROWS = [
    ("render_only_linear", "render only, linear"),
    ("render_only_cubic", "render only, cubic"),
    ("map_absolute_linear", "gegl:map-absolute linear"),
    ("map_absolute_cubic", "gegl:map-absolute cubic"),
    ("full_warp_cubic", "full warp, cubic (new text: solve + render)"),
    ("npd_cubic", "gegl:npd deform + render, cubic"),
]


def figure_rows(fig, kinds, keys):
    rows = []
    for kind, label in kinds:
        cells = [fig.cell("%s/%s" % (kind, k)) for k in keys]
        if all(c == "-" for c in cells):
            continue
        counts = {len(fig.values("%s/%s" % (kind, k))) for k in keys} - {0}
        if len(counts) == 1 and counts != {fig_rounds(fig)}:
            n = counts.pop()
            label += " (%d round%s)" % (n, "" if n == 1 else "s")
        rows.append([label] + cells)
    return rows


def fig_rounds(fig):
    return max((len(v) for v in fig.rounds.values()), default=0)


class Targets:
    """Each target: its ratio (or value) on one configuration, the bound and
    whether it is met. A row whose op is None is reported without a target."""

    def __init__(self, fig):
        self.fig = fig
        self.rows = []

    def add(self, label, num, den, key, op, bound, note=""):
        r, spread = self.fig.ratio("%s/%s" % (num, key), "%s/%s" % (den, key))
        self._row(label, column_label(key), r, spread, op, bound, note)

    def add_pair(self, label, a, b, where, op, bound, note="", condition=""):
        r, spread = self.fig.ratio(a, b)
        self._row(label, where, r, spread, op, bound, note, condition)

    def add_value(self, label, where, value, spread, op, bound, condition=""):
        self._row(label, where, value, spread, op, bound, "", condition)

    def _row(self, label, where, r, spread, op, bound, note, condition=""):
        if r is None:
            met = "not measured"
        elif note.startswith("n/a"):
            met = note
        elif op is None:
            met = "no target"
        else:
            met = "met" if (r <= bound if op == "<=" else r >= bound) else "NOT met"
        rounds = "-" if spread is None else "%s-%s" % (fmt_ratio(spread[0]), fmt_ratio(spread[1]))
        target = "-" if op is None else "%s %g%s" % (op, bound, condition)
        self.rows.append([label, where, fmt_ratio(r), rounds, target, met])

    def print(self):
        table(["ratio", "where", "measured", "rounds' min-max", "target", ""], self.rows)
        met = sum(1 for r in self.rows if r[-1] == "met")
        judged = sum(1 for r in self.rows if r[-1] in ("met", "NOT met"))
        print("targets met: %d of %d" % (met, judged))
        print()


def invert_linear_targets(t, threads_n):
    for key in configs(threads_n):
        bound = 1.0 if key.startswith("u8/") else 1.1
        t.add("render only / invert-linear", "render_only", "invert_linear", key, "<=", bound)


def smooth_sampler_targets(t, threads_n):
    for sampler in ("linear", "cubic"):
        for key in configs(threads_n):
            t.add("render only / map-absolute, %s" % sampler, "render_only_" + sampler,
                  "map_absolute_" + sampler, key, "<=", 0.35)


def cubic_scaling_targets(t, threads_n, cores):
    note = "" if cores >= 8 else "n/a: %d cores (< 8)" % cores
    for fmt in ("u8", "float"):
        t.add_pair("render only cubic, 1 thread / %d threads" % threads_n,
                   "render_only_cubic/%s/t1" % fmt,
                   "render_only_cubic/%s/t%d" % (fmt, threads_n),
                   "%s, %d cores" % (fmt, cores), ">=", 4, note, " (8 cores or more)")


def large_targets(t, threads_n, warp_runs):
    n = "t%d" % threads_n
    invert_linear_targets(t, threads_n)
    for key in configs(threads_n):
        if key.startswith("u8/"):
            bound = 0.3 if key == "u8/t1" else 0.5
            t.add("render only / map-absolute", "render_only", "map_absolute", key, "<=", bound)
        else:
            t.add("render only / map-absolute", "render_only", "map_absolute", key, None, 0)
    for fmt in ("u8", "float"):
        t.add("npd nearest / full warp", "npd_nearest", "full_warp", "%s/%s" % (fmt, n), ">=", 20)
    for fmt in ("u8", "float"):
        key = "%s/%s" % (fmt, n)
        per_run = [r for r in (f.ratio("full_warp/" + key, "render_only/" + key)[0]
                               for f in warp_runs) if r is not None]
        value = statistics.median(per_run) if per_run else None
        spread = (min(per_run), max(per_run)) if len(per_run) > 1 else None
        t.add_value("full warp / render only, median of %d run%s"
                    % (len(per_run), "" if len(per_run) == 1 else "s"),
                    column_label(key), value, spread, "<=", 1.1)


def small_targets(t, threads_n, cores):
    smooth_sampler_targets(t, threads_n)
    t.add("npd cubic / full warp cubic", "npd_cubic", "full_warp_cubic",
          "float/t%d" % threads_n, ">=", 100)
    cubic_scaling_targets(t, threads_n, cores)


def growth_targets(t, growth):
    """The three differences of the growth figures, in MB, each at most 16."""
    for label, a, b in GROWTH_DIFFERENCES:
        if a in growth and b in growth:
            t.add_value(label, "MB, float, all threads", statistics.median(growth[a]) -
                        statistics.median(growth[b]), None, "<=", 16)
        else:
            t.add_value(label, "MB, float, all threads", None, None, "<=", 16)


def build_line(ctx):
    return "module built by %s, %s: %s" % (ctx.get("module_compiler", "?"),
                                           ctx.get("module_build_type", "?"),
                                           ctx.get("module_flags", "?"))


def render_sections(fig, threads_n, cores, ctx, warp_runs, growth):
    keys = configs(threads_n)
    header = ["ms per render, median [min-max] of the rounds"] + [column_label(k) for k in keys]

    print("== Setup ==")
    print("custom:morvane 3000 x 2000: %s" % ctx.get("text_large"))
    print("custom:morvane 1500 x 1000 (linear: the same text with \"linear\"): %s"
          % ctx.get("text_small"))
    print("full warp: the same with the dragged pin moved by 0.001 px more every run "
          "(a text never seen before)")
    print("gegl:map-absolute: abyss clamp, aux = precomputed 2 x float absolute coordinates "
          "(every pixel moved by up to 3 px)")
    print("gegl:npd: 15 x 10 squares, rigidity 30, 4 control points added to the op's model, "
          "one moved each run; the op is not threaded")
    print("every run: gegl_node_blit_buffer into a new GeglBuffer of the storage format, "
          "only the blit timed; node cache of the measured node off")
    print(build_line(ctx))
    print()

    large_rows = figure_rows(fig, LARGE_ROWS, keys)
    small_rows = figure_rows(fig, SMALL_ROWS, keys)
    for title, rows in (("3000 x 2000, nearest", large_rows),
                        ("1500 x 1000, linear and cubic", small_rows)):
        if rows:
            print("== %s ==" % title)
            table(header, rows)

    t = Targets(fig)
    large_targets(t, threads_n, warp_runs)
    small_targets(t, threads_n, cores)
    growth_targets(t, growth)
    print("== Targets: ratios of the medians (and of the runs of each round) ==")
    print(build_line(ctx))
    t.print()

    print("== Markdown for the README ==")
    md_header = [""] + [column_label(k) for k in keys]
    medians_only = lambda rows: [[r[0]] + [c.split(" [")[0] for c in r[1:]] for r in rows]
    for line in markdown(md_header, medians_only(
            [r for r in large_rows if not r[0].startswith("floor")])):
        print(line)
    print()
    for line in markdown(md_header, medians_only(small_rows)):
        print(line)
    print()
    for line in markdown(["ratio", "where", "measured", "target", ""],
                         [[r[0], r[1], r[2], r[4].replace("<=", "≤").replace(">=", "≥"),
                           r[5].replace("NOT met", "not met")] for r in t.rows]):
        print(line)
    print()


def fresh_memory_section(fig, threads_n, cores):
    """The render ratios of the run in which every run's buffers were fresh
    memory: the state no longer depends on the order of the cases."""
    t = Targets(fig)
    invert_linear_targets(t, threads_n)
    smooth_sampler_targets(t, threads_n)
    cubic_scaling_targets(t, threads_n, cores)
    for fmt in ("u8", "float"):
        key = "%s/t%d" % (fmt, threads_n)
        t.add("full warp / render only, this run", "full_warp", "render_only", key, "<=", 1.1)
    print("== The same ratios, every run on fresh memory (one run, MV_BENCH_FRESH_MEMORY=1) ==")
    t.print()
    for line in markdown(["ratio", "where", "measured", "target", ""],
                         [[r[0], r[1], r[2], r[4].replace("<=", "≤").replace(">=", "≥"),
                           r[5].replace("NOT met", "not met")] for r in t.rows]):
        print(line)
    print()


# ---------------------------------------------------------------------------
# Peak RSS

def rss_section(results_dir):
    peaks = counter_per_process(results_dir, "rss", "peak_rss_MiB")
    if not peaks:
        return
    print("== Peak RSS of the process, MiB (getrusage ru_maxrss after 2 runs; one case per "
          "process, median of the processes [min-max]) ==")
    rows = []
    names = sorted(peaks, key=lambda n: (n.split("/")[1], int(n.split("/")[2][1:]), n))
    for name in names:
        v = peaks[name]
        rows.append([name, "%.1f" % statistics.median(v), "%.1f-%.1f" % (min(v), max(v)),
                     str(len(v))])
    table(["case", "median", "range", "processes"], rows)
    rows = []
    med = lambda n: statistics.median(peaks[n])
    for name in names:
        if not name.startswith("render_only/"):
            continue
        peer = name.replace("render_only/", "map_absolute/")
        floor = "graph_nop/" + name.split("/")[1] + "/t1"
        if peer in peaks:
            rows.append([name.replace("render_only/", ""), fmt_ratio(med(name) / med(peer)),
                         fmt_ratio(med(name) / med(floor)) if floor in peaks else "-"])
    table(["storage/threads", "render only / map-absolute", "render only / nop floor"], rows)
    print("(the nop floor converts nothing; any process that converts u8 to float also pays "
          "babl's one-time LUT measurement, a few hundred MiB of peak, whoever renders)")
    print()


# ---------------------------------------------------------------------------
# Growth of the resident size

GROWTH_ROWS = [
    ("growth_nearest_15x15", "nearest, 15 x 15"),
    ("growth_nearest_256x256", "nearest, 256 x 256"),
    ("growth_cubic_15x15", "cubic, 15 x 15"),
    ("growth_cubic_256x256", "cubic, 256 x 256"),
]

GROWTH_DIFFERENCES = [
    ("growth: 256x256 - 15x15, nearest", "growth_nearest_256x256", "growth_nearest_15x15"),
    ("growth: 256x256 - 15x15, cubic", "growth_cubic_256x256", "growth_cubic_15x15"),
    ("growth: cubic - nearest, 15x15", "growth_cubic_15x15", "growth_nearest_15x15"),
]


def counter_per_process(results_dir, folder, counter):
    """{case kind: [the largest value of the counter in each process]}."""
    out = {}
    for path in sorted(glob.glob(os.path.join(results_dir, folder, "*.json"))):
        per_process = {}
        for b in load(path).get("benchmarks", []):
            v = b.get(counter)
            if v is not None:
                name, _ = split_name(b.get("run_name", b["name"]))
                per_process[name] = max(v, per_process.get(name, v))
        for name, v in per_process.items():
            out.setdefault(name, []).append(v)
    return out


def read_growth(results_dir):
    """{growth kind: [MB per process]}, and the base resident sizes."""
    growth = counter_per_process(results_dir, "growth", "rss_growth_MB")
    base = counter_per_process(results_dir, "growth", "rss_base_MB")
    kind = lambda name: name.split("/")[0]
    return ({kind(n): v for n, v in growth.items()}, {kind(n): v for n, v in base.items()},
            {kind(n): n for n in growth})


def growth_section(growth, base, names, reset):
    if not growth:
        return
    print("== Growth of the resident size, MB (10^6 bytes): RGBA float 3000 x 2000, verts_flat "
          "(no solve), all threads; peak after 2 renders minus the size once the graph is set "
          "up; one case per process, median of the processes [min-max] ==")
    rows = []
    for kind, label in GROWTH_ROWS:
        v = growth.get(kind)
        if not v:
            continue
        rows.append([label, names[kind], "%.1f" % statistics.median(v),
                     "%.1f-%.1f" % (min(v), max(v)), "%.1f" % statistics.median(base[kind]),
                     str(len(v))])
    table(["lattice", "case", "growth", "range", "size before", "processes"], rows)
    print("(the growth includes the new output buffer itself, %.0f MB; the differences below "
          "cancel it)" % (3000 * 2000 * 16 / 1e6))
    if reset is not None:
        print("peak reset before the first render (/proc/self/clear_refs): %s" % reset)
    rows = []
    for label, a, b in GROWTH_DIFFERENCES:
        if a in growth and b in growth:
            d = statistics.median(growth[a]) - statistics.median(growth[b])
            rows.append([label, "%.1f" % d, "<= 16", "met" if d <= 16 else "NOT met"])
    table(["difference of the medians", "MB", "target", ""], rows)


def growth_reset_state(results_dir):
    states = set()
    for path in glob.glob(os.path.join(results_dir, "growth", "*.json")):
        states.add(load(path).get("context", {}).get("growth_peak_reset", "?"))
    return ", ".join(sorted(states)) if states else None


# ---------------------------------------------------------------------------
# Solver (Google Benchmark repetitions)

def base_name(run_name):
    """'solver_fresh/64/iterations:5/repeats:5/real_time' -> 'solver_fresh/64'."""
    parts = []
    for part in run_name.split("/"):
        if ":" in part or part == "real_time":
            break
        parts.append(part)
    return "/".join(parts)


def medians(doc):
    """Median real time (ms) per benchmark, its cv over the repetitions and
    its counters. A benchmark of one repetition has no aggregates: its single
    run counts."""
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
        out[name] = {"ms": b["real_time"] * TO_MS[b.get("time_unit", "ns")], "counters": b}
    for name, cv in cvs.items():
        if name in out:
            out[name]["cv"] = cv
    return out


def solver_cell(entry):
    if entry is None:
        return "-"
    return fmt_ms(entry["ms"]) + (" %d%%" % round(100 * entry["cv"]) if "cv" in entry else " 1x")


def solver_section(solver):
    # Rows named kind/size; other solver rows (kind/hard_pin and the like) are
    # not in these tables.
    sizes = sorted({int(n.split("/")[1]) for n in solver
                    if "/" in n and n.split("/")[1].isdigit()})
    get = lambda kind, n: solver.get("%s/%d" % (kind, n), {}).get("ms")
    ratio = lambda a, b: None if a is None or not b else a / b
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
        rows.append([label] + [solver_cell(solver.get("%s/%d" % (k, n))) for k, _ in cols])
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


# ---------------------------------------------------------------------------
# Context

def read_loadavg(results_dir):
    path = os.path.join(results_dir, "loadavg")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.strip() for line in f if line.strip()]


def context_section(render_doc, solver_doc, results_dir):
    ctx = render_doc.get("context", {})
    print("== Machine and state ==")
    print("cores (nproc, this process's CPUs): %s; processors: %s; GEGL default threads: %s; "
          "CPU: %s x %.0f MHz" % (ctx.get("nproc"), ctx.get("processors"),
                                  ctx.get("gegl_default_threads"), ctx.get("num_cpus"),
                                  ctx.get("mhz_per_cpu", 0)))
    load = lambda doc: ", ".join("%.1f" % v for v in
                                 doc.get("context", {}).get("load_avg", [])) or "-"
    print("load average (1, 5, 15 min): render process at its start %s; solver at its start %s"
          % (load(render_doc), load(solver_doc)))
    for line in read_loadavg(results_dir):
        print("  /proc/loadavg %s" % line)
    print("(other work on the machine shows here and in the rounds' min-max)")
    print("babl disk cache at start of the timing process: %s" % ctx.get("babl_cache_at_start"))
    print("every benchmark process ran with its own new, empty XDG_CACHE_HOME")
    print("rounds: %s timed (gegl:npd cubic: %s), interleaved, after one untimed warm-up round"
          % (ctx.get("rounds"), ctx.get("npd_cubic_rounds")))
    print("benchmark library build: %s (Debian's libbenchmark; it affects only "
          "the harness, not the code measured)" % ctx.get("library_build_type"))
    print("images: %s" % ctx.get("images"))
    checks = sorted(k for k in ctx if k.startswith("check "))
    failed = [k for k in checks if not ctx[k].endswith(": ok")]
    print("checks with MV_DEBUG (timed render-only blits build nothing, full-warp blits build "
          "once, both after the same untimed setting of their text; gegl:npd's output follows "
          "its control point): %d, %d failed%s"
          % (len(checks), len(failed), " (render.json lists them)" if not failed else ""))
    for key in failed:
        print("  %s: %s" % (key[len("check "):], ctx[key]))
    print(build_line(ctx))
    print()


def errors(render_errs, solver_doc):
    bad = ["%s: %s" % kv for kv in render_errs.items()]
    for b in solver_doc.get("benchmarks", []):
        if b.get("error_occurred"):
            bad.append("%s: %s" % (b["name"], b.get("error_message")))
    for line in sorted(set(bad)):
        print("ERROR " + line)
    return bad


def main():
    results_dir = sys.argv[1]
    render_doc = load(os.path.join(results_dir, "render.json"))
    solver_path = os.path.join(results_dir, "solver.json")
    solver_doc = load(solver_path) if os.path.exists(solver_path) else {}
    ctx = render_doc.get("context", {})
    context_section(render_doc, solver_doc, results_dir)
    rounds, render_errs = rounds_of(render_doc)
    threads_n = int(ctx.get("gegl_default_threads", 1))
    cores = int(ctx.get("nproc", 0) or 0)
    warp_runs = [Figures(rounds)] + [Figures(rounds_of(load(p))[0]) for p in
                                     sorted(glob.glob(os.path.join(results_dir, "warp-runs",
                                                                   "*.json")))]
    growth, base, names = read_growth(results_dir)
    render_sections(Figures(rounds), threads_n, cores, ctx, warp_runs, growth)
    fresh_path = os.path.join(results_dir, "fresh-memory.json")
    if os.path.exists(fresh_path):
        fresh_memory_section(Figures(rounds_of(load(fresh_path))[0]), threads_n, cores)
    rss_section(results_dir)
    growth_section(growth, base, names, growth_reset_state(results_dir))
    if solver_doc:
        solver_section(medians(solver_doc))
    return 1 if errors(render_errs, solver_doc) else 0


if __name__ == "__main__":
    sys.exit(main())
