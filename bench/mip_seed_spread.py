#!/usr/bin/env python3
"""How much a MIP search varies with Seed, at several thread counts.

Run it by hand on an optimised build (build/release); it is no test.  One
run of a search says little about a thread count when the search's length
depends on luck (a hard feasible solution found early or late): this
script solves each model with every Seed of --seeds at every thread count
of --threads, each run with a work limit (--work-limit, in work units,
the same on every run whatever the machine's load) and a time limit, and
prints per run the status, objective, bound, explored nodes and work, and
per model and thread count

  - the runs solved within the limits (status 2),
  - the median and the range of the work over the seeds, an unsolved run
    counting as the work limit (so the median is a lower bound as long as
    half the runs or more are solved),
  - the median work's ratio against the first thread count of --threads.

A thread count whose median is far from the others' while its range
overlaps theirs is luck; a ratio that holds over the seeds and over other
models of the family points at a fault.

    bench/mip_seed_spread.py MODEL.mps [MODEL.mps ...]
    bench/mip_seed_spread.py --threads 1,2,4,8 --seeds 0-9 --work-limit 40 m.mps

The runs go through build/release/mip_heur_trace (--binary), --jobs at
once (2 by default); a run of T threads takes T cores.
"""
import argparse
import concurrent.futures
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BINARY = os.path.join(HERE, "..", "build", "release", "mip_heur_trace")


def parse_seeds(text):
    """"0-3,7" -> [0, 1, 2, 3, 7]."""
    out = []
    for item in text.split(","):
        if "-" in item:
            lo, hi = item.split("-")
            out.extend(range(int(lo), int(hi) + 1))
        elif item:
            out.append(int(item))
    return out


def run_one(binary, path, threads, seed, work_limit, time_limit):
    cmd = ["nice", binary, path, "Threads=%d" % threads, "Seed=%d" % seed,
           "WorkLimit=%g" % work_limit, "TimeLimit=%g" % time_limit]
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=time_limit + 60).stdout
    except subprocess.TimeoutExpired:
        out = ""
    rec = {"status": None, "objective": None, "bound": None, "nodes": None, "work": None,
           "seconds": None}
    for line in out.splitlines():
        key, _, value = line.partition(":")
        if key in rec:
            try:
                rec[key] = float(value)
            except ValueError:
                pass
    return rec


def fmt(v, spec):
    return "-" if v is None else format(v, spec)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("models", nargs="+")
    ap.add_argument("--threads", default="1,8")
    ap.add_argument("--seeds", default="0-5")
    ap.add_argument("--work-limit", type=float, default=40.0)
    ap.add_argument("--time-limit", type=float, default=300.0)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--binary", default=DEFAULT_BINARY)
    args = ap.parse_args()
    threads = [int(t) for t in args.threads.split(",") if t]
    seeds = parse_seeds(args.seeds)
    if not os.path.exists(args.binary):
        sys.exit("no %s: build the release first" % args.binary)

    jobs = [(m, t, s) for m in args.models for t in threads for s in seeds]
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = {pool.submit(run_one, args.binary, m, t, s, args.work_limit, args.time_limit):
                   (m, t, s) for (m, t, s) in jobs}
        for f in concurrent.futures.as_completed(futures):
            results[futures[f]] = f.result()

    print("%-24s %3s %5s %6s %12s %12s %9s %10s" %
          ("model", "thr", "seed", "status", "objective", "bound", "nodes", "work"))
    for m in args.models:
        for t in threads:
            for s in seeds:
                r = results[(m, t, s)]
                print("%-24s %3d %5d %6s %12s %12s %9s %10s" %
                      (os.path.basename(m), t, s, fmt(r["status"], ".0f"),
                       fmt(r["objective"], ".10g"), fmt(r["bound"], ".10g"),
                       fmt(r["nodes"], ".0f"), fmt(r["work"], ".3f")))
    print()
    print("%-24s %3s %7s %10s %21s %8s" % ("model", "thr", "solved", "med.work", "work range", "ratio"))
    for m in args.models:
        base = None
        for t in threads:
            works = []
            solved = 0
            for s in seeds:
                r = results[(m, t, s)]
                ok = r["status"] == 2.0
                solved += 1 if ok else 0
                works.append(r["work"] if ok and r["work"] is not None else args.work_limit)
            med = statistics.median(works)
            if base is None:
                base = med
            print("%-24s %3d %3d/%-3d %10.3f %10.3f-%-10.3f %8.2f" %
                  (os.path.basename(m), t, solved, len(seeds), med, min(works), max(works),
                   med / base if base > 0 else float("nan")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
