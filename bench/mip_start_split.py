#!/usr/bin/env python3
"""How a one-thread MIP search splits between finding its incumbent and
proving it: every model is solved twice through mip_heur_trace,

    mip_heur_trace FILE Threads=1 TimeLimit=T --write=BEST.mst [EXTRA...]
    mip_heur_trace FILE Threads=1 TimeLimit=T --start=BEST.mst [EXTRA...]

the second run given the first run's answer as its MIP start.  Per model it
prints the first run's status, objective, nodes and work units, the work at
which it found its final incumbent (its last improving MIPSOL), then the
nodes and work of the run from the answer and the share of the first run's
work that the run from the answer still needs ("tree"): near 1 the search
is the proof, near the share of the final incumbent's work the incumbent.
Work units are the solver's own and the same on every run of one build
whatever the load, so the runs may go side by side (--jobs).

With --highs it also runs HiGHS (the npm WebAssembly build of
bench/highs_mip.mjs, gap 0) on each model and prints its nodes, its CPU
seconds and our seconds over them (our seconds are wall-clock: quote the
ratio only from a calm machine).

    bench/mip_start_split.py /tmp/fam/scp_250_2500_s*.mps
    bench/mip_start_split.py --jobs 6 --highs --time-limit 300 m1.mps m2.mps
    bench/mip_start_split.py --program other/build/mip_heur_trace --extra VarBranch=1 m.mps
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(argv, limit):
    """The output of argv, or None when it did not end within limit + 60 s."""
    try:
        p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, timeout=limit + 60)
    except subprocess.TimeoutExpired:
        return None
    return p.stdout


def fields(text):
    return dict(re.findall(r"^(\w+): (.*)$", text or "", re.M))


def ours(program, path, limit, extra, mst, write):
    argv = [program, path, "Threads=1", "TimeLimit=%g" % limit]
    argv.append(("--write=%s" if write else "--start=%s") % mst)
    text = run(argv + list(extra), limit)
    f = fields(text)
    last = None
    best = None
    for sec, work, obj in re.findall(r"^sol: (\S+) (\S+) (\S+)$", text or "", re.M):
        if best is None or float(obj) < best - 1e-9:
            best, last = float(obj), float(work)
    return f, last


def highs(path, limit):
    script = os.path.join(HERE, "highs_mip.mjs")
    return fields(run(["node", script, path, "--time-limit", "%g" % limit, "--gap", "0"], limit))


def one_model(args, path, scratch):
    mst = os.path.join(scratch, os.path.basename(path) + ".mst")
    first, found = ours(args.program, path, args.time_limit, args.extra, mst, True)
    start = {}
    if os.path.exists(mst):
        start, _ = ours(args.program, path, args.time_limit, args.extra, mst, False)
    peer = highs(path, args.time_limit) if args.highs else {}
    return path, first, found, start, peer


def num(f, key, fmt):
    try:
        return fmt % float(f[key])
    except (KeyError, ValueError):
        return "-"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("models", nargs="+")
    ap.add_argument("--program", default=os.path.join(HERE, "..", "build", "release",
                                                      "mip_heur_trace"))
    ap.add_argument("--time-limit", type=float, default=120.0)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--highs", action="store_true")
    ap.add_argument("--extra", action="append", default=[], help="NAME=VALUE for our runs")
    args = ap.parse_args()
    if not os.path.exists(args.program):
        sys.exit("no program %s" % args.program)
    if args.highs and not os.path.isdir(os.path.join(HERE, "highs-js", "node_modules")):
        sys.exit("--highs needs the npm package: run `npm ci` in %s" %
                 os.path.join(HERE, "highs-js"))
    head = "%-24s %3s %12s %8s %9s %9s | %8s %9s %6s" % (
        "model", "st", "objective", "nodes", "work", "found at", "nodes", "work", "tree")
    if args.highs:
        head += " | %8s %8s %6s" % ("HiGHS nd", "cpu s", "ratio")
    print(head)
    with tempfile.TemporaryDirectory() as scratch, \
            concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        jobs = [pool.submit(one_model, args, m, scratch) for m in args.models]
        for job in jobs:
            path, first, found, start, peer = job.result()
            tree = "-"
            try:
                tree = "%.2f" % (float(start["work"]) / float(first["work"]))
            except (KeyError, ValueError, ZeroDivisionError):
                pass
            line = "%-24s %3s %12s %8s %9s %9s | %8s %9s %6s" % (
                os.path.basename(path)[:24], first.get("status", "?"),
                num(first, "objective", "%.6g"), first.get("nodes", "-"),
                num(first, "work", "%.2f"), "-" if found is None else "%.2f" % found,
                start.get("nodes", "-"), num(start, "work", "%.2f"), tree)
            if args.highs:
                ratio = "-"
                try:
                    ratio = "%.2f" % (float(first["seconds"]) / float(peer["cpu"]))
                except (KeyError, ValueError, ZeroDivisionError):
                    pass
                line += " | %8s %8s %6s" % (peer.get("nodes", "-"), num(peer, "cpu", "%.1f"),
                                           ratio)
            print(line, flush=True)


if __name__ == "__main__":
    main()
