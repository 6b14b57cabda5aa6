#!/usr/bin/env python3
"""Multi-dimensional knapsacks with their weights scaled: two builds' work.

Writes the multi-knapsack models of mip_threads.py (n binaries, m rows at
half the weight sum, weights 1..1000, profits 1..1000) with the weights and
capacities multiplied by each --scale, and solves each at one thread with
every --seeds value of Seed through `mip_heur_trace`, with --program and,
given --baseline, another build.  Per model and seed: nodes, simplex
iterations and work units of each build (deterministic, so the runs may go
side by side with --jobs); per model and over all, the geometric mean of
the work of --program over that of the baseline.  --extra NAME=VALUE
passes settings to every run (Heuristics=0, Cuts=0, ...).  With --check
each model's unscaled twin (same feasible set: weights and capacities are
integers times the scale) is solved once with MIPGap=0 and every run whose
status is optimal and whose objective lies outside its gap from that
optimum is flagged "WRONG" (give MIPGap=0 in --extra to test every run
exactly).

    bench/mip_scaled_knapsack.py --baseline ../land/build/release/mip_heur_trace
    bench/mip_scaled_knapsack.py --sizes 100x10 --scales 1,1e6 --seeds 0,1,2,3 --extra Heuristics=0
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mip_families  # noqa: E402  (write_mps)
from mip_threads import gmean, knapsack_model  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def run(program, path, seed, extra, limit):
    argv = [program, path, "Threads=1", "Seed=%d" % seed, "TimeLimit=%g" % limit] + extra
    try:
        out = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=limit + 60).stdout
    except subprocess.TimeoutExpired:
        return None
    r = {}
    for line in out.splitlines():
        key, _, rest = line.partition(":")
        if key in ("status", "objective", "nodes", "work", "iterations") and rest.split():
            r[key] = rest.split()[0]
    return r if "work" in r else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "release", "mip_heur_trace"))
    ap.add_argument("--baseline", help="another build's mip_heur_trace")
    ap.add_argument("--sizes", default="60x10,80x10,100x10", help="NxM list")
    ap.add_argument("--model-seeds", default="0,1,2,3")
    ap.add_argument("--scales", default="1e6")
    ap.add_argument("--seeds", default="0,1,2,3", help="values of Seed")
    ap.add_argument("--extra", action="append", default=[], help="NAME=VALUE for every run")
    ap.add_argument("--time-limit", type=float, default=300)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--dir", default="/tmp/mip_scaled_knapsack")
    ap.add_argument("--check", action="store_true",
                    help="flag runs off the optimum of the model's unscaled twin")
    args = ap.parse_args()

    os.makedirs(args.dir, exist_ok=True)
    paths = []
    twin = {}  # path -> its unscaled twin's path
    for size in args.sizes.split(","):
        n, m = (int(v) for v in size.split("x"))
        for ms in (int(v) for v in args.model_seeds.split(",")):
            base = knapsack_model(n, m, ms, 1.0)
            base_path = os.path.join(args.dir, base.name + ".mps")
            if args.check:
                mip_families.write_mps(base, base_path)
            for scale in (float(v) for v in args.scales.split(",")):
                model = knapsack_model(n, m, ms, scale)
                path = os.path.join(args.dir, model.name + ".mps")
                mip_families.write_mps(model, path)
                paths.append(path)
                twin[path] = base_path
    seeds = [int(v) for v in args.seeds.split(",")]
    programs = [args.program] + ([args.baseline] if args.baseline else [])
    jobs = [(p, path, s) for path in paths for s in seeds for p in programs]
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(lambda j: run(j[0], j[1], j[2], args.extra, args.time_limit),
                                jobs))
    table = dict(zip(jobs, results))
    optimum = {}
    if args.check:
        for base_path in sorted(set(twin.values())):
            r = run(args.program, base_path, 0, ["MIPGap=0"], args.time_limit)
            if r is not None and r.get("status") == "2":
                optimum[base_path] = float(r["objective"])

    def wrong(path, r):
        """Whether an optimal run lies outside its gap from the twin's optimum."""
        best = optimum.get(twin[path])
        if best is None or r is None or r.get("status") != "2":
            return False
        gap = 1e-4
        for e in args.extra:
            if e.startswith("MIPGap="):
                gap = float(e.split("=", 1)[1])
        v = float(r["objective"])
        return abs(v - best) > gap * abs(v) + 1e-6 * max(1.0, abs(best))

    def cell(r):
        if r is None:
            return "%8s %9s %10s" % ("-", "-", "failed")
        return "%8s %9s %10.4f" % (r["nodes"], r["iterations"], float(r["work"]))

    head = "%-28s %4s %8s %9s %10s" % ("model", "seed", "nodes", "iters", "work")
    if args.baseline:
        head += " | %8s %9s %10s %7s" % ("b nodes", "b iters", "b work", "ratio")
    print(head)
    every = []
    for path in paths:
        name = os.path.basename(path)[:-4]
        ratios = []
        for s in seeds:
            r = table[(args.program, path, s)]
            line = "%-28s %4d %s" % (name, s, cell(r))
            flags = " WRONG" if wrong(path, r) else ""
            if args.baseline:
                b = table[(args.baseline, path, s)]
                line += " | %s" % cell(b)
                if wrong(path, b):
                    flags += " BASELINE WRONG"
                if r is not None and b is not None and float(b["work"]) > 0:
                    ratio = float(r["work"]) / float(b["work"])
                    ratios.append(ratio)
                    line += " %7.3f" % ratio
                if r is not None and b is not None and r.get("objective") != b.get("objective"):
                    line += " OBJECTIVES DIFFER"
            print(line + flags)
        if ratios:
            print("%-28s      work over baseline, geometric mean: %.3f" % (name, gmean(ratios)))
            every += ratios
    if args.check:
        print("wrong optimal runs: %d of ours, %d of the baseline's" % (
            sum(1 for (p, path, s), r in table.items() if p == args.program and wrong(path, r)),
            sum(1 for (p, path, s), r in table.items() if p == args.baseline and wrong(path, r))))
    if every:
        print("all models: work over baseline, geometric mean %.3f over %d runs" % (gmean(every),
                                                                                  len(every)))


if __name__ == "__main__":
    main()
