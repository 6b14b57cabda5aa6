#!/usr/bin/env python3
"""Branch and bound against CBC on the MIPLIB models, side by side.

For every model of the quick MIPLIB folder and, with --bench, of the harder
one, it runs once each

    ksm_example Threads=1 TimeLimit=T FILE                     (ours, default parameters)
    cbc FILE -sec T -solve                                     (CBC, default)
    cbc FILE -sec T -cuts off -heuristics off -solve           (CBC, the nearest configuration)

and prints per model the status, the objective against optima.tsv, the
explored nodes and the wall-clock seconds of each.  The quick folder runs
without a time limit of ours unless --time-limit is given; the harder one
always runs with one (300 s by default).  CBC is always called with a time
limit, and every process is stopped 60 s after its limit.

The summary gives, for ours against each CBC configuration, the shifted
geometric mean of the seconds (shift 1 s) over the models both solve to
optimality with the right objective, and their number.  Nothing is
installed: CBC must be on the PATH (Debian's coinor-cbc).

    ninja -C build/release ksm_example
    bench/mip_compare.py
    bench/mip_compare.py --bench --time-limit 300
    bench/mip_compare.py --models p0033,lseu --extra Presolve=0
"""

import argparse
import math
import os
import re
import shutil
import sys
import time

from presolve_compare import run_process

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "data"))
DEFAULT_PROGRAM = os.path.normpath(os.path.join(HERE, "..", "build", "release", "ksm_example"))

# Status codes of ours, as the host program prints them.
OUR_STATUS = {2: "optimal", 3: "infeasible", 4: "inf_or_unbd", 5: "unbounded", 7: "iter_limit",
              8: "node_limit", 9: "time_limit", 10: "sol_limit", 11: "interrupted"}


class Run:
    """One solve; None where the output did not say."""

    def __init__(self):
        self.status = None
        self.objective = None
        self.nodes = None
        self.seconds = None


def read_optima(folder):
    optima = {}
    path = os.path.join(folder, "optima.tsv")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2:
                    optima[parts[0]] = float(parts[1])
    return optima


def run_ours(program, path, limit, extra):
    argv = [program, "Threads=1"] + list(extra)
    if limit is not None:
        argv.append("TimeLimit=%g" % limit)
    argv.append(path)
    began = time.monotonic()
    code, text = run_process(argv, None if limit is None else limit + 60)
    r = Run()
    r.seconds = time.monotonic() - began
    if code is None:
        r.status = "killed"
        return r
    for line in text.splitlines():
        m = re.match(r"Status: (\d+)", line)
        if m:
            r.status = OUR_STATUS.get(int(m.group(1)), "status " + m.group(1))
        m = re.match(r"Objective: ([-+0-9.eE]+)", line)
        if m:
            r.objective = float(m.group(1))
        m = re.match(r"Explored (\d+) nodes", line)
        if m:
            r.nodes = int(m.group(1))
    if r.status is None:
        r.status = "error %s" % code
    return r


def run_cbc(path, limit, options):
    argv = ["cbc", path, "-sec", "%g" % limit] + options + ["-solve"]
    began = time.monotonic()
    code, text = run_process(argv, limit + 60)
    r = Run()
    r.seconds = time.monotonic() - began
    if code is None:
        r.status = "killed"
        return r
    for line in text.splitlines():
        if line.startswith("Result - Optimal solution found"):
            r.status = "optimal"
        elif line.startswith("Result - Stopped on time"):
            r.status = "time_limit"
        elif line.startswith("Result - Problem proven infeasible"):
            r.status = "infeasible"
        elif line.startswith("Result - "):
            r.status = line[len("Result - "):].strip()
        m = re.match(r"Objective value:\s+([-+0-9.eE]+)", line)
        if m:
            r.objective = float(m.group(1))
        m = re.match(r"Enumerated nodes:\s+(\d+)", line)
        if m:
            r.nodes = int(m.group(1))
    if r.status is None:
        r.status = "error %s" % code
    return r


def right(run, opt):
    return (run.status == "optimal" and run.objective is not None and opt is not None
            and abs(run.objective - opt) <= 1e-6 * max(1.0, abs(opt)))


def shifted_geomean(values, shift=1.0):
    if not values:
        return float("nan")
    return math.exp(sum(math.log(v + shift) for v in values) / len(values)) - shift


def cell(run, opt):
    obj = "-" if run.objective is None else "%.6g" % run.objective
    mark = "" if run.objective is None or opt is None else ("" if right(run, opt) or
            run.status != "optimal" else " (wrong)")
    nodes = "-" if run.nodes is None else str(run.nodes)
    return "%-11s %14s%s %9s %8.2f" % (run.status, obj, mark, nodes, run.seconds)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=DEFAULT_PROGRAM)
    ap.add_argument("--bench", action="store_true", help="also the harder MIPLIB folder")
    ap.add_argument("--time-limit", type=float, default=None,
                    help="seconds per model for ours on the quick folder (CBC: 300 when unset)")
    ap.add_argument("--bench-limit", type=float, default=300.0, help="seconds per harder model")
    ap.add_argument("--models", default="", help="comma-separated model names")
    ap.add_argument("--extra", action="append", default=[], help="NAME=VALUE for ours")
    args = ap.parse_args()
    if not os.path.exists(args.program):
        sys.exit("no host program at %s (ninja -C build/release ksm_example)" % args.program)
    if shutil.which("cbc") is None:
        sys.exit("cbc is not on the PATH (apt-get install coinor-cbc)")

    folders = [("miplib", args.time_limit)]
    if args.bench:
        folders.append(("miplib-bench", args.bench_limit))
    wanted = set(m for m in args.models.split(",") if m)
    configs = [("cbc", []), ("cbc-plain", ["-cuts", "off", "-heuristics", "off"])]
    solved = {name: ([], []) for name, _ in configs}
    print("%-10s %-12s | %-44s | %-44s | %-44s" % ("model", "optimum", "ours", "cbc", "cbc -cuts off -heuristics off"))
    for folder, limit in folders:
        path = os.path.join(DATA, folder)
        optima = read_optima(path)
        for fn in sorted(os.listdir(path)):
            if not fn.endswith(".mps.gz"):
                continue
            name = fn[:-len(".mps.gz")]
            if wanted and name not in wanted:
                continue
            opt = optima.get(name)
            ours = run_ours(args.program, os.path.join(path, fn), limit, args.extra)
            peers = [run_cbc(os.path.join(path, fn), 300.0 if limit is None else limit, options)
                     for _, options in configs]
            print("%-10s %-12s | %s | %s | %s" % (name, "?" if opt is None else "%.10g" % opt,
                  cell(ours, opt), cell(peers[0], opt), cell(peers[1], opt)), flush=True)
            for (cname, _), peer in zip(configs, peers):
                if right(ours, opt) and right(peer, opt):
                    solved[cname][0].append(ours.seconds)
                    solved[cname][1].append(peer.seconds)
    print()
    for cname, _ in configs:
        ours_t, peer_t = solved[cname]
        print("both solved with %-9s %3d models: shifted geometric mean (1 s) ours %.3f s, %s %.3f s"
              % (cname + ":", len(ours_t), shifted_geomean(ours_t), cname, shifted_geomean(peer_t)))


if __name__ == "__main__":
    main()
