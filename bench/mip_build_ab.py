#!/usr/bin/env python3
"""Two builds of ours side by side on the MIPLIB models, run alternately.

For every model of the quick MIPLIB folder and of the harder one (or the
--models given) it runs, --repeat times each and alternating between them,

    OLD/mip_heur_trace FILE Threads=1 TimeLimit=T [EXTRA...]
    NEW/mip_heur_trace FILE Threads=1 TimeLimit=T [EXTRA...]

(T 300 s unless --time-limit says otherwise) and prints per model the
status and objective of each build against optima.tsv (marked "(wrong)"
beyond the run's gap, as bench/mip_compare.py does), its nodes, its work
units (the same on every repeat of one build: the search is deterministic)
and the median of its seconds, with the ratio NEW/OLD of the medians.

The summary gives, over the models both builds solve right, the shifted
geometric mean of the median seconds (shift 1 s) and of the work units
(shift 0.1) of each build and their ratios, and every model whose answer
differs between the builds.  Alternating the runs makes a changing load
fall on both builds alike; still, on a shared machine quote the ratios,
not the seconds.

    bench/mip_build_ab.py --old /work/main/build/release --new build/release
    bench/mip_build_ab.py --old A --new B --models noswot,harp2 --repeat 3
    bench/mip_build_ab.py --old A --new B --extra Heuristics=0
"""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mip_compare  # noqa: E402  (bench_models, verdict, shifted_geomean)
from presolve_compare import run_process  # noqa: E402


def run_build(program, path, limit, extra):
    """One run of `program`: a mip_compare Run with the solver's own
    seconds and, in `work`, its work units (None where the output does not
    say)."""
    argv = [program, path, "Threads=1", "TimeLimit=%g" % limit] + list(extra)
    code, text = run_process(argv, limit + 60)
    r = mip_compare.Run()
    r.mip_gap, r.mip_gap_abs = mip_compare.our_gaps(extra)
    r.work = None
    r.seconds = float("nan")
    if code is None:
        r.status = "killed"
        return r
    for line in text.splitlines():
        key, _, value = line.partition(": ")
        if key == "status":
            r.status = mip_compare.OUR_STATUS.get(int(value), "status " + value)
        elif key == "objective" and abs(float(value)) < 1e100:
            r.objective = float(value)
        elif key == "nodes":
            r.nodes = int(float(value))
        elif key == "seconds":
            r.seconds = float(value)
        elif key == "work":
            r.work = float(value)
    if r.status is None:
        r.status = "error %s" % code
    return r


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--old", required=True, help="build folder of the reference build")
    ap.add_argument("--new", required=True, help="build folder of the changed build")
    ap.add_argument("--models", default="", help="comma-separated model names (default: all)")
    ap.add_argument("--time-limit", type=float, default=300.0)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--extra", nargs="*", default=[], help="NAME=VALUE settings for both builds")
    args = ap.parse_args()
    programs = [os.path.join(args.old, "mip_heur_trace"), os.path.join(args.new, "mip_heur_trace")]
    for p in programs:
        if not os.access(p, os.X_OK):
            sys.exit("no mip_heur_trace in %s" % os.path.dirname(p))
    wanted = set(m for m in args.models.split(",") if m)
    folders = [("miplib", args.time_limit), ("miplib-bench", args.time_limit)]
    extra = list(args.extra) + ["OutputFlag=0"]

    print("%-10s %-44s %-44s %6s" % ("model", "old: status objective nodes work s", "new", "s new/old"))
    both = []
    differing = []
    for name, path, opt, limit in mip_compare.bench_models(folders, wanted):
        runs = [[], []]
        for _ in range(args.repeat):
            for k in (0, 1):
                runs[k].append(run_build(programs[k], path, limit, extra))
        cells = []
        medians = []
        for k in (0, 1):
            r = runs[k][-1]
            med = statistics.median(x.seconds for x in runs[k])
            medians.append(med)
            v = mip_compare.verdict(r, opt)
            mark = "" if v in (None, "right") else " (%s)" % v
            obj = "-" if r.objective is None else "%.8g" % r.objective
            work = "-" if r.work is None else "%.3f" % r.work
            cells.append("%-8s %14s%s %8s %8s %7.2f" % (r.status, obj, mark, r.nodes, work, med))
        ratio = medians[1] / medians[0] if medians[0] > 0 else float("nan")
        print("%-10s %-44s %-44s %6.2f" % (name, cells[0], cells[1], ratio))
        last = [runs[0][-1], runs[1][-1]]
        if all(mip_compare.solved(r, opt) for r in last):
            both.append((medians, [r.work or 0.0 for r in last]))
        if (last[0].status, last[0].objective) != (last[1].status, last[1].objective):
            differing.append(name)
    if both:
        sec = [mip_compare.shifted_geomean([b[0][k] for b in both]) for k in (0, 1)]
        wu = [mip_compare.shifted_geomean([b[1][k] for b in both], 0.1) for k in (0, 1)]
        print("\nover the %d models both solve right:" % len(both))
        print("  seconds (shifted geometric mean, 1 s): old %.3f new %.3f ratio %.3f"
              % (sec[0], sec[1], sec[1] / sec[0]))
        print("  work units (shifted geometric mean, 0.1): old %.3f new %.3f ratio %.3f"
              % (wu[0], wu[1], wu[1] / wu[0]))
    print("models whose answer differs: %s" % (", ".join(differing) if differing else "none"))


if __name__ == "__main__":
    main()
