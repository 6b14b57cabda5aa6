#!/usr/bin/env python3
"""The barrier on one thread against eight: paired whole-process timings.

For the --largest netlib models by constraint nonzeros (default 10; or
--models a,b,...) it solves

    barrier_phases FILE Method=2 Threads=N

(bench/barrier_phases.c: the barrier with its default crossover, as the
example host program would run it, its log read by a callback) for each
configuration of --configs (default Threads=1 and Threads=8), the
configurations run one after the other and the round repeated --repeat
times (A B A B ...), and prints two tables.

The first gives per model and configuration the status, the barrier
iterations, the factor's threads (the statistics line " Threads    :")
and the median wall time of the whole process; then the ratio of the
medians of each further configuration to the first and the median of the
ratios pair by pair.  A model whose objective misses the known optimum
(optima.tsv, relative 1e-6) is marked "OBJ"; one whose repeats of one
configuration differ in iterations is marked "VARY" (a run's path must
not depend on timing); one whose configurations differ in iterations
although its factor ran on one thread in each is marked "PATH" (the
barrier's iterates may differ with the thread count only where a
factorization runs on two or more threads).

The second splits the median run of each configuration into the phases
that barrier_phases times from its callback: reading the file (read);
from the start of optimize to the last "Ordering time" line (order: the
set-up, the normal-matrix graph, the orderings); from there to iteration
0 (setup: symbolic factorization, statistics with the estimate's short
measurement of the dense kernel, the factor's scratch, the starting
point); the iterations (iter, and ms/it per iteration); from the
barrier's closing line to the end of optimize (xover: crossover and
clean-up); and the rest of the process (rest: start, library load, exit).

--base HOST runs every configuration with a second barrier_phases as
well (an unmodified build), the two builds alternately (base A, A, base B,
B, ...); the first table then has a "base" column per configuration, its
ratios are to the base build's first configuration, and a line per
configuration gives this build against the base one (ratio of the medians
and median of the pairwise ratios).  The load average of the machine
(os.getloadavg) is printed before and after the runs.

--load N starts N busy processes (`yes > /dev/null`) for the duration of
the measurement, to see the threads on a machine whose cores are busy with
other work; they are ended by their process ids at the end.

    ninja -C build/release barrier_phases
    bench/barrier_threads.py                                  # ten largest, 1 against 8
    bench/barrier_threads.py --configs Threads=1,Threads=8,Threads=0 --repeat 9
    bench/barrier_threads.py --models pilot87,fit1p --extra Crossover=0
    bench/barrier_threads.py --load 16
    bench/barrier_threads.py --configs Threads=1,Threads=2,Threads=4,Threads=8 \
        --base ../main/build/release/barrier_phases       # new build against main's
"""

import argparse
import gzip
import math
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DATA = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "data", "netlib"))
DEFAULT_HOST = os.path.normpath(os.path.join(HERE, "..", "build", "release", "barrier_phases"))

NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?"


def constraint_nonzeros(path):
    """Nonzeros of the constraint rows (objective rows left out) of a
    gzipped fixed or free MPS file."""
    free_rows = set()
    count = 0
    section = None
    with gzip.open(path, "rt", errors="replace") as f:
        for line in f:
            if not line.strip() or line.startswith("*"):
                continue
            if not line[0].isspace():
                section = line.split()[0]
                continue
            fields = line.split()
            if section == "ROWS" and len(fields) >= 2 and fields[0] == "N":
                free_rows.add(fields[1])
            elif section == "COLUMNS" and "'MARKER'" not in line:
                for k in range(1, len(fields) - 1, 2):
                    if fields[k] not in free_rows:
                        count += 1
    return count


def optima(folder):
    known = {}
    path = os.path.join(folder, "optima.tsv")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2:
                    known[parts[0]] = float(parts[1])
    return known


def run(host, path, extra, timeout):
    """One solve: the phase figures its host printed and the wall time."""
    argv = [host, path, "Method=2"] + extra
    start = time.monotonic()
    try:
        out = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=timeout).stdout.decode(
                                 "utf-8", "replace")
    except subprocess.TimeoutExpired:
        return {"status": "timeout", "wall": float(timeout), "iterations": None, "threads": None,
                "objective": None}
    r = {"wall": time.monotonic() - start, "status": "err", "iterations": None, "threads": None,
         "objective": None}
    for line in out.splitlines():
        if not line.startswith("phases "):
            continue
        for field in line.split()[1:]:
            key, _, value = field.partition("=")
            r[key] = value if key == "status" else float(value)
        r["iterations"] = int(r["iterations"])
        r["threads"] = int(r["threads"])
    return r


def start_load(count):
    return [subprocess.Popen(["yes"], stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            for _ in range(count)]


def stop_load(procs):
    for p in procs:
        p.kill()
    for p in procs:
        p.wait()


def median_run(runs):
    """The run of median wall time (the lower middle one for an even count)."""
    ordered = sorted(runs, key=lambda r: r["wall"])
    return ordered[(len(ordered) - 1) // 2]


def short(name):
    """A configuration's name in a ratio's heading: "Threads=8" as 8,
    "base Threads=8" as b8."""
    return ("b" if name.startswith("base ") else "") + name.split("=")[-1]


def geomean(values):
    values = [v for v in values if v > 0 and not math.isnan(v)]
    if not values:
        return float("nan")
    return math.exp(sum(math.log(v) for v in values) / len(values))


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default=DEFAULT_HOST, help="the barrier_phases program")
    ap.add_argument("--base", default="", help="a second barrier_phases, run alternately")
    ap.add_argument("--data", default=DEFAULT_DATA)
    ap.add_argument("--models", default="", help="comma-separated names (default: the largest)")
    ap.add_argument("--largest", type=int, default=10, help="models by constraint nonzeros")
    ap.add_argument("--configs", default="Threads=1,Threads=8",
                    help="comma-separated; each is one NAME=VALUE[+NAME=VALUE...]")
    ap.add_argument("--extra", default="", help="NAME=VALUE[,...] added to every run")
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--load", type=int, default=0, help="busy processes during the runs")
    ap.add_argument("--timeout", type=float, default=300)
    args = ap.parse_args()

    configs = [c.split("+") for c in args.configs.split(",")]
    names = [c.replace("+", " ") for c in args.configs.split(",")]
    # Each run: (program, settings); with a base build, its run of a
    # configuration goes first.
    hosts = [args.host] * len(configs)
    if args.base:
        configs = [c for conf in configs for c in (conf, conf)]
        names = [n for name in names for n in ("base " + name, name)]
        hosts = [h for _ in hosts for h in (args.base, args.host)]
    extra = [e for e in args.extra.split(",") if e]
    known = optima(args.data)
    if args.models:
        models = args.models.split(",")
    else:
        sized = []
        for f in sorted(os.listdir(args.data)):
            if f.endswith(".mps.gz"):
                sized.append((constraint_nonzeros(os.path.join(args.data, f)), f[:-7]))
        sized.sort(reverse=True)
        models = [name for _, name in sized[:args.largest]]

    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    load = start_load(args.load)
    results = []
    try:
        for name in models:
            path = os.path.join(args.data, name + ".mps.gz")
            if not os.path.exists(path):
                print("no model %s" % path, file=sys.stderr)
                continue
            runs = [[] for _ in configs]
            for _ in range(args.repeat):
                for k, conf in enumerate(configs):
                    runs[k].append(run(hosts[k], path, conf + extra, args.timeout))
            results.append((name, constraint_nonzeros(path), runs))
            print("%s done" % name, file=sys.stderr, flush=True)
    finally:
        stop_load(load)

    top = "%-17s" % ""
    head = "%-9s %7s" % ("model", "nnz")
    for nm in names:
        top += " | %-20s" % nm
        head += " | %3s %4s %3s %7s" % ("st", "it", "thr", "median")
    for nm in names[1:]:
        top += " | %-13s" % ("%s / %s" % (short(nm), short(names[0])))
        head += " | %6s %6s" % ("ratio", "pairs")
    print(top)
    print(head)
    print("-" * len(head))
    ratios = [[] for _ in configs[1:]]
    pair_ratios = [[] for _ in configs[1:]]
    for name, nnz, runs in results:
        line = "%-9s %7d" % (name, nnz)
        marks = []
        medians = []
        for k in range(len(configs)):
            rs = runs[k]
            walls = [r["wall"] for r in rs]
            med = statistics.median(walls)
            medians.append(med)
            first = rs[0]
            status = first["status"]
            if any(r["iterations"] != first["iterations"] for r in rs):
                marks.append("VARY")
            opt = known.get(name)
            if opt is not None and any(r["objective"] is None or
                                       abs(r["objective"] - opt) > 1e-6 * max(1.0, abs(opt)) for r in rs):
                marks.append("OBJ")
            line += " | %3s %4s %3s %7.3f" % (status, first["iterations"], first["threads"], med)
        for k in range(1, len(configs)):
            lo, hi = runs[0][0], runs[k][0]
            if lo["iterations"] != hi["iterations"] and lo["threads"] == 1 and hi["threads"] == 1:
                marks.append("PATH")
            ratio = medians[k] / medians[0] if medians[0] > 0 else float("nan")
            pairs = [b["wall"] / a["wall"] for a, b in zip(runs[0], runs[k]) if a["wall"] > 0]
            pair = statistics.median(pairs) if pairs else float("nan")
            ratios[k - 1].append(ratio)
            pair_ratios[k - 1].append(pair)
            line += " | %6.3f %6.3f" % (ratio, pair)
        if marks:
            line += "  " + " ".join(sorted(set(marks)))
        print(line)
    for k in range(1, len(configs)):
        r, q = ratios[k - 1], pair_ratios[k - 1]
        print("%s / %s: geometric mean of the ratios %.3f (pairs %.3f), largest %.3f (pairs %.3f)"
              % (names[k], names[0], geomean(r), geomean(q), max(r) if r else float("nan"),
                 max(q) if q else float("nan")))
    if args.base:
        for k in range(0, len(configs), 2):
            med, pair = [], []
            for _, _, runs in results:
                a = statistics.median(r["wall"] for r in runs[k])
                b = statistics.median(r["wall"] for r in runs[k + 1])
                med.append(b / a if a > 0 else float("nan"))
                pair.append(statistics.median(y["wall"] / x["wall"] for x, y in zip(runs[k], runs[k + 1])
                                              if x["wall"] > 0))
            print("%s, this build / base: geometric mean of the ratios %.3f (pairs %.3f), largest %.3f"
                  % (names[k + 1], geomean(med), geomean(pair), max(med) if med else float("nan")))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    print()

    head = "%-9s %-15s %6s %6s %6s %7s %6s %6s %6s %7s" % (
        "model", "config", "read", "order", "setup", "iter", "ms/it", "xover", "rest", "wall")
    print(head)
    print("-" * len(head))
    for name, _, runs in results:
        for k, nm in enumerate(names):
            r = median_run(runs[k])
            if r.get("iter") is None:
                print("%-9s %-15s %s" % (name, nm, r.get("status")))
                continue
            rest = r["wall"] - r["read"] - r["order"] - r["setup"] - r["iter"] - r["xover"]
            if r["iterations"] is None or r["iterations"] < 0:
                # The barrier ran on a derived model (the symmetry-reduced
                # one) whose log the callback of the model does not see:
                # the whole optimize stands in the last column.
                optimize = r["order"] + r["setup"] + r["iter"] + r["xover"]
                print("%-9s %-15s %6.3f %6s %6s %7s %6s %6.3f %6.3f %7.3f  (optimize as a whole)"
                      % (name, nm, r["read"], "-", "-", "-", "-", optimize, rest, r["wall"]))
                continue
            per_it = 1000.0 * r["iter"] / r["iterations"] if r["iterations"] else float("nan")
            print("%-9s %-15s %6.3f %6.3f %6.3f %7.3f %6.2f %6.3f %6.3f %7.3f"
                  % (name, nm, r["read"], r["order"], r["setup"], r["iter"], per_it, r["xover"], rest,
                     r["wall"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
