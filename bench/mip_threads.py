#!/usr/bin/env python3
"""Thread scaling of the MIP search: one thread against N, in alternating runs.

For every model (the MIPLIB folders and, with --generate, generated
multi-dimensional knapsack and capacitated facility-location models) it runs

    mip_heur_trace FILE Threads=1 TimeLimit=T
    mip_heur_trace FILE Threads=N TimeLimit=T

one after the other, --repeat times (the runs alternate, so that a change of
the machine's load hits both alike), and with --baseline PROGRAM the same
N-thread run of another build in between (an A/B of two builds at N
threads).  Per model: the median seconds of each column, the explored
nodes and the work (deterministic: every repeat must give the same nodes,
simplex iterations, objective and work; a difference is printed as
"NOT DETERMINISTIC"), the seconds and work at the end of the root, and the
speed-ups: seconds at one thread over seconds at N, and work at one thread
over work at N (the work of a run on N threads is what its longest worker
path took, so the work ratio is the speed-up the phases allow on free
processors, whatever the load).  An optimal objective that differs from
optima.tsv is printed as "WRONG" when the known optimum lies outside the
run's interval from its bound to its objective (by more than 1e-6
relative): a run stops within its MIP gap.

The summary: the geometric mean of the speed-ups over the models of at
least 10 s on one thread (and of at least 1 s), the models of at least 1 s
that are slower on N threads, and with --baseline the geometric mean of
the baseline's N-thread seconds and work over ours.

The machine must have N free processors for the seconds to mean anything:
the script prints `uptime` before and after.

    bench/mip_threads.py --threads 8 --min-seconds 1
    bench/mip_threads.py --generate /tmp/gen --models mknap,cfl --repeat 3
    bench/mip_threads.py --baseline ../main/build/release/mip_heur_trace
"""

import argparse
import math
import os
import random
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mip_compare  # noqa: E402  (read_optima)
import mip_families  # noqa: E402  (Model, write_mps)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATA = os.path.join(ROOT, "..", "shared", "data")


def knapsack_model(n, m, seed, scale=None):
    """n binaries, m knapsack rows at half the weight sum, profits 1..1000;
    given a scale, the weights and capacities times it (the name says so)."""
    rng = random.Random(seed)
    weights = [[rng.randint(1, 1000) for _ in range(n)] for _ in range(m)]
    profits = [rng.randint(1, 1000) for _ in range(n)]
    name = "mknap_n%d_m%d_s%d" % (n, m, seed)
    if scale is not None:
        name += "_x%g" % scale
    s = 1 if scale is None else scale
    model = mip_families.Model(name)
    x = [model.col("X%d" % j, -profits[j], 1, True) for j in range(n)]
    for i in range(m):
        model.row("C%d" % i, "L", 0.5 * sum(weights[i]) * s,
                  [(x[j], weights[i][j] * s) for j in range(n)])
    return model


def facility_model(f, c, seed):
    """Capacitated facility location on points of the unit square: open
    facilities (binaries, fixed cost), the share of a customer's demand
    served from each (continuous), x_ij <= y_i, capacities at three times
    the demand."""
    rng = random.Random(seed)
    fac = [(rng.random(), rng.random()) for _ in range(f)]
    cus = [(rng.random(), rng.random()) for _ in range(c)]
    demand = [rng.randint(5, 35) for _ in range(c)]
    cap = [rng.randint(10, 160) for _ in range(f)]
    scale = 3.0 * sum(demand) / sum(cap)
    cap = [int(k * scale) + 1 for k in cap]
    fixed = [rng.randint(300, 700) for _ in range(f)]
    model = mip_families.Model("cfl_f%d_c%d_s%d" % (f, c, seed))
    y = [model.col("Y%d" % i, fixed[i], 1, True) for i in range(f)]
    x = [[model.col("X%d_%d" % (i, j),
                    round(10 * math.hypot(fac[i][0] - cus[j][0], fac[i][1] - cus[j][1]) * demand[j], 3), 1)
          for j in range(c)] for i in range(f)]
    for j in range(c):
        model.row("D%d" % j, "G", 1, [(x[i][j], 1) for i in range(f)])
    for i in range(f):
        model.row("K%d" % i, "L", 0, [(y[i], -cap[i])] + [(x[i][j], demand[j]) for j in range(c)])
    for i in range(f):
        for j in range(c):
            model.row("V%d_%d" % (i, j), "L", 0, [(y[i], -1), (x[i][j], 1)])
    return model


# Sizes from about 1 s to about 20 s on one thread.
KNAPSACKS = [(150, 10, 11), (200, 10, 12), (150, 20, 14), (200, 20, 23), (250, 10, 21),
             (300, 10, 22)]
FACILITIES = [(40, 100, 3), (50, 150, 4), (80, 200, 6), (100, 250, 7)]


def generate(folder):
    os.makedirs(folder, exist_ok=True)
    paths = []
    models = [knapsack_model(*k) for k in KNAPSACKS] + [facility_model(*f) for f in FACILITIES]
    for model in models:
        path = os.path.join(folder, model.name + ".mps")
        mip_families.write_mps(model, path)
        paths.append(path)
    return paths


def run(program, path, threads, limit):
    argv = [program, path, "Threads=%d" % threads, "TimeLimit=%g" % limit]
    try:
        out = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=limit + 60).stdout
    except subprocess.TimeoutExpired:
        return None
    r = {"root_s": None, "root_w": None}
    for line in out.splitlines():
        key, _, rest = line.partition(":")
        vals = rest.split()
        if key == "root" and len(vals) >= 2:
            r["root_s"], r["root_w"] = float(vals[0]), float(vals[1])
        elif key in ("status", "objective", "bound", "nodes", "seconds", "work", "iterations") and vals:
            r[key] = vals[0]
    return r if "seconds" in r else None


def signature(r):
    return tuple(r.get(k) for k in ("status", "nodes", "iterations", "objective", "work"))


def gmean(values):
    values = [v for v in values if v > 0]
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "release", "mip_heur_trace"))
    ap.add_argument("--baseline", help="another build's mip_heur_trace, run at N threads too")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--time-limit", type=float, default=300)
    ap.add_argument("--min-seconds", type=float, default=0.0,
                    help="skip models faster than this on one thread (first run)")
    ap.add_argument("--generate", metavar="DIR", help="write and add the generated models")
    ap.add_argument("--no-miplib", action="store_true")
    ap.add_argument("--models", help="comma-separated name prefixes to keep")
    args = ap.parse_args()

    files = []
    if not args.no_miplib:
        for sub in ("miplib", "miplib-bench"):
            folder = os.path.join(DATA, sub)
            if os.path.isdir(folder):
                files += sorted(os.path.join(folder, f) for f in os.listdir(folder)
                                if f.endswith(".mps.gz") or f.endswith(".mps"))
    if args.generate:
        files += generate(args.generate)
    if args.models:
        keep = args.models.split(",")
        files = [f for f in files if any(os.path.basename(f).startswith(k) for k in keep)]

    print("uptime before:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    n = args.threads
    cols = ["T1", "T%d" % n] + (["base T%d" % n] if args.baseline else [])
    print("%-20s %9s %9s%s %8s %8s%s %7s %7s %7s %7s %7s %7s%s %s" % (
        "model", "T1 s", "T%d s" % n, " %9s" % "base s" if args.baseline else "",
        "T1 nodes", "T%d nod" % n, " %8s" % "base nod" if args.baseline else "", "T1 root",
        "T%d rt" % n, "T1 rw", "T%d rw" % n, "speedup", "work x",
        " %7s" % "base wx" if args.baseline else "", "notes"))
    rows = []
    optima = {}  # folder -> its optima.tsv
    for path in files:
        name = os.path.basename(path).split(".")[0]
        folder = os.path.dirname(path)
        if folder not in optima:
            optima[folder] = mip_compare.read_optima(folder)
        optimum = optima[folder].get(name)
        runs = {c: [] for c in cols}
        skip = False
        for rep in range(args.repeat):
            order = [("T1", args.program, 1), ("T%d" % n, args.program, n)]
            if args.baseline:
                order.append(("base T%d" % n, args.baseline, n))
            for col, program, threads in order:
                r = run(program, path, threads, args.time_limit)
                if r is not None:
                    runs[col].append(r)
                if rep == 0 and col == "T1" and (r is None or float(r["seconds"]) < args.min_seconds):
                    skip = True
                    break
            if skip:
                break
        if skip or any(not runs[c] for c in cols):
            continue
        notes = []
        for c in cols:
            if len(set(signature(r) for r in runs[c])) > 1:
                notes.append("NOT DETERMINISTIC (%s)" % c)
            r = runs[c][0]
            if r.get("status") == "2" and optimum is not None and "objective" in r:
                # An optimal run stops within the MIP gap: the known optimum
                # must lie between its bound and its objective.
                obj = float(r["objective"])
                bnd = float(r.get("bound", obj))
                tol = 1e-6 * max(1.0, abs(optimum))
                if optimum < min(obj, bnd) - tol or optimum > max(obj, bnd) + tol:
                    notes.append("WRONG (%s)" % c)
            elif r.get("status") != "2":
                notes.append("%s status %s" % (c, r.get("status")))
        med = {c: statistics.median(float(r["seconds"]) for r in runs[c]) for c in cols}
        work = {c: float(runs[c][0]["work"]) for c in cols}
        t1, tn = runs["T1"][0], runs["T%d" % n][0]
        speed = med["T1"] / med["T%d" % n]
        wx = work["T1"] / work["T%d" % n] if work["T%d" % n] > 0 else float("nan")
        base = base_nodes = base_wx = ""
        if args.baseline:
            b = "base T%d" % n
            base = " %9.2f" % med[b]
            base_nodes = " %8s" % runs[b][0].get("nodes")
            base_wx = " %7.2f" % (work["T1"] / work[b]) if work[b] > 0 else "       -"

        def root(r, key):
            return "%7.2f" % r[key] if r[key] is not None else "      -"
        print("%-20s %9.2f %9.2f%s %8s %8s%s %s %s %s %s %7.2f %7.2f%s %s" % (
            name, med["T1"], med["T%d" % n], base, t1.get("nodes"), tn.get("nodes"), base_nodes,
            root(t1, "root_s"), root(tn, "root_s"), root(t1, "root_w"), root(tn, "root_w"), speed,
            wx, base_wx, " ".join(notes)))
        sys.stdout.flush()
        rows.append((name, med, work, speed, wx))
    print("uptime after:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    for floor in (10.0, 1.0):
        sel = [r for r in rows if r[1]["T1"] >= floor]
        if sel:
            print("models of at least %g s on one thread: %d, speed-up geometric mean %.2f "
                  "(seconds), %.2f (work)" % (floor, len(sel), gmean([r[3] for r in sel]),
                                              gmean([r[4] for r in sel])))
    slower = [r[0] for r in rows if r[1]["T1"] >= 1.0 and r[3] < 1.0]
    print("models of at least 1 s slower on %d threads: %s" % (n, ", ".join(slower) or "none"))
    if args.baseline and rows:
        key = "T%d" % n
        print("baseline over ours at %d threads: seconds %.3f, work %.3f (geometric means)" % (
            n, gmean([r[1]["base " + key] / r[1][key] for r in rows]),
            gmean([r[2]["base " + key] / r[2][key] for r in rows if r[2][key] > 0])))


if __name__ == "__main__":
    main()
