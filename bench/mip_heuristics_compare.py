#!/usr/bin/env python3
"""Primal heuristics against CBC on the MIPLIB models, side by side.

For every model of the quick MIPLIB folder (and, with --bench, of the
harder one) it solves once each

    mip_heur_trace FILE Heuristics=H Threads=T TimeLimit=L --budget=W   (ours)
    cbc FILE -sec L [-threads 108] -solve                                (CBC defaults)
    cbc FILE -sec L [-threads 108] -heuristicsOnOff off -solve           (CBC, no heuristics)

with H in 0, 0.05 and 0.5 and T in 1 and 8 for ours, and CBC with one
thread and with -threads 108 (eight deterministic threads).  On one thread
it also solves ours with the default parameters, with PumpPasses=20 and
with each heuristic forced alone (KEST_PAR_FORCEHEUR=K, K in FORCED_IDS),
and CBC with its heuristics off but one of them:

    cbc FILE -sec L -heuristicsOnOff off -feasibilityPump on -solve
    (likewise -roundingHeuristic, -greedyHeuristic, -DivingSome, -Rins)

--configs chooses configurations by name patterns ("force*", "cbc-*").
Per run it measures

  - the time (and, for ours, the work) to the first feasible solution;
  - the primal integral over the run: the integral over time of the primal
    gap |z - z*| / max(|z|, |z*|) (1 without a solution, or when z and z*
    have different signs), z* the optimum of optima.tsv;
  - the gap between incumbent and bound at the end of the root (ours: the
    first progress report after the root; CBC: its first "Cbc0010I After 0
    nodes" line) and, for ours, after --budget work units;
  - the root gap closed against the LP relaxation (CBC's -initialSolve);
  - the final time and the explored nodes.

CBC's solution times come from its "Cbc0012I Integer solution of" lines
(and the "Cbc0004I" and "Cbc0016I" lines of its tree search).  Every peer run has a time
limit, and every process is stopped 60 s after its limit.  The summary
gives per configuration the geometric mean of the time to the first
solution (a floor of 1 ms; the time limit for a run that found none), the
mean primal integral and the shifted geometric mean of the
final times (shift 1 s) over the models every configuration solved to
optimality.  Nothing is installed: CBC must be on the PATH.

    ninja -C build/release mip_heur_trace
    bench/mip_heuristics_compare.py
    bench/mip_heuristics_compare.py --models p0201,stein27 --time-limit 60
    bench/mip_heuristics_compare.py --configs 'default*,pump*,force*,cbc-*'
"""

import argparse
import fnmatch
import math
import os
import re
import shutil
import sys
import time

from mip_compare import read_optima, shifted_geomean
from mip_cuts_compare import NUMBER, lp_bound, objective_sense, sense_options
from presolve_compare import run_process

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "data"))
DEFAULT_HOST = os.path.normpath(os.path.join(HERE, "..", "build", "release", "mip_heur_trace"))

# The heuristics that KEST_PAR_FORCEHEUR runs alone, by the solution-source
# id it takes.
FORCED_IDS = [8, 9, 10, 12, 14, 15, 16, 18, 19, 20, 21, 22, 37, 55]

OURS = [("H0 T1", ["Heuristics=0", "Threads=1"]), ("H.05 T1", ["Heuristics=0.05", "Threads=1"]),
        ("H.5 T1", ["Heuristics=0.5", "Threads=1"]), ("H0 T8", ["Heuristics=0", "Threads=8"]),
        ("H.05 T8", ["Heuristics=0.05", "Threads=8"]), ("H.5 T8", ["Heuristics=0.5", "Threads=8"]),
        ("default T1", ["Threads=1"]), ("pump20 T1", ["PumpPasses=20", "Threads=1"])]
OURS += [("force%d T1" % k, ["KEST_PAR_FORCEHEUR=%d" % k, "Threads=1"]) for k in FORCED_IDS]
CBC_ALONE = [("pump", "-feasibilityPump"), ("rounding", "-roundingHeuristic"),
             ("greedy", "-greedyHeuristic"), ("diving", "-DivingSome"), ("rins", "-Rins")]
CBC = [("cbc T1", []), ("cbc-noheur T1", ["-heuristicsOnOff", "off"]),
       ("cbc T8", ["-threads", "108"]), ("cbc-noheur T8", ["-threads", "108", "-heuristicsOnOff", "off"])]
CBC += [("cbc-%s T1" % n, ["-heuristicsOnOff", "off", o, "on"]) for n, o in CBC_ALONE]


class Run:
    """One solve: its solutions over time and its end; None where unknown."""

    def __init__(self):
        self.solutions = []   # (seconds, work or None, objective), in order
        self.root = None      # (incumbent or None, bound) at the end of the root
        self.budget = None    # (incumbent or None, bound) after the work budget
        self.optimal = False
        self.objective = None
        self.bound = None
        self.nodes = None
        self.seconds = None
        self.note = ""


def none_if_huge(v):
    """None for "no value": ours print 1e100, CBC 1e+50."""
    return None if v is None or abs(v) >= 1e49 else v


def run_ours(host, path, limit, budget, settings):
    argv = [host, path, "--budget=%g" % budget, "TimeLimit=%g" % limit] + settings
    began = time.monotonic()
    code, text = run_process(argv, limit + 60)
    r = Run()
    r.seconds = time.monotonic() - began
    if code is None:
        r.note = "killed"
        return r
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "sol:":
            r.solutions.append((float(words[1]), float(words[2]), float(words[3])))
        elif words[0] == "root:":
            r.root = (none_if_huge(float(words[3])), float(words[4]))
        elif words[0] == "budget:":
            r.budget = (none_if_huge(float(words[1])), float(words[2]))
        elif words[0] == "status:":
            r.optimal = int(words[1]) == 2
            if not r.optimal:
                r.note = "status " + words[1]
        elif words[0] == "objective:":
            r.objective = none_if_huge(float(words[1]))
        elif words[0] == "bound:":
            r.bound = float(words[1])
        elif words[0] == "nodes:":
            r.nodes = int(float(words[1]))
        elif words[0] == "seconds:":
            r.seconds = float(words[1])
    if code != 0 and not r.note:
        r.note = "error %s" % code
    return r


def run_cbc(path, limit, options, sense):
    argv = ["cbc", path, "-sec", "%g" % limit] + sense_options(sense) + options + ["-solve"]
    began = time.monotonic()
    code, text = run_process(argv, limit + 60)
    r = Run()
    r.seconds = time.monotonic() - began
    if code is None:
        r.note = "killed"
        return r
    for line in text.splitlines():
        m = re.match(r"Cbc00(?:04|12|16)I Integer solution of " + NUMBER + r".*\(" + NUMBER +
                     r" seconds\)", line)
        if m:
            r.solutions.append((float(m.group(2)), None, float(m.group(1))))
        m = re.match(r"Cbc0010I After 0 nodes, \d+ on tree, " + NUMBER +
                     r" best solution, best possible " + NUMBER, line)
        if m and r.root is None:
            r.root = (none_if_huge(float(m.group(1))), float(m.group(2)))
        if line.startswith("Result - Optimal solution found"):
            r.optimal = True
        elif line.startswith("Result - ") and not r.optimal:
            r.note = line[len("Result - "):].strip()
        m = re.match(r"Objective value:\s+" + NUMBER, line)
        if m:
            r.objective = float(m.group(1))
        m = re.match(r"Enumerated nodes:\s+(\d+)", line)
        if m:
            r.nodes = int(m.group(1))
        m = re.match(r"Total time \(CPU seconds\):\s+" + NUMBER + r"\s+\(Wallclock seconds\):\s+" +
                     NUMBER, line)
        if m:
            r.seconds = float(m.group(2))
    # A solution CBC found before its root's progress line counts at the root.
    if r.root is not None and r.root[0] is None and r.solutions:
        r.root = (r.solutions[0][2], r.root[1])
    return r


def primal_gap(z, opt):
    if z is None or opt is None:
        return 1.0
    if abs(z) < 1e-10 and abs(opt) < 1e-10:
        return 0.0
    if z * opt < 0:
        return 1.0
    return min(1.0, abs(z - opt) / max(abs(z), abs(opt)))


def primal_integral(run, opt):
    """Both solvers report improving solutions only: each sets the incumbent."""
    end = run.seconds or 0.0
    t_prev, current, total = 0.0, 1.0, 0.0
    for t, _, z in run.solutions:
        t = min(t, end)
        total += current * max(0.0, t - t_prev)
        current = primal_gap(z, opt)
        t_prev = t
    total += current * max(0.0, end - t_prev)
    return total


def gap(pair):
    """Relative gap of (incumbent, bound); None without an incumbent."""
    if pair is None or pair[0] is None:
        return None
    inc, bnd = pair
    return abs(inc - bnd) / max(abs(inc), 1e-10)


def closed(bound, lp, opt):
    if bound is None or lp is None or opt is None or abs(opt - lp) < 1e-9 * max(1.0, abs(opt)):
        return None
    return (bound - lp) / (opt - lp)


def right(run, opt):
    return (run.optimal and run.objective is not None and opt is not None
            and abs(run.objective - opt) <= 1e-6 * max(1.0, abs(opt)))


def verdict(run, opt):
    """Empty when right; "gap" when optimal within the default relative gap
    (1e-4) but not within 1e-6 of the optimum; else "wrong"."""
    if right(run, opt):
        return ""
    if (run.optimal and run.objective is not None and opt is not None
            and abs(run.objective - opt) <= 1e-4 * max(1.0, abs(run.objective))):
        return "gap"
    return "wrong"


def fmt(v, spec="%.3g"):
    return "-" if v is None else spec % v


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default=DEFAULT_HOST, help="the mip_heur_trace program")
    ap.add_argument("--bench", action="store_true", help="also the harder MIPLIB folder")
    ap.add_argument("--time-limit", type=float, default=120.0, help="seconds per run")
    ap.add_argument("--budget", type=float, default=1.0, help="work units of the budget gap")
    ap.add_argument("--models", default="", help="comma-separated model names")
    ap.add_argument("--configs", default="",
                    help="comma-separated patterns of configuration names (default: all)")
    args = ap.parse_args()
    patterns = [p for p in args.configs.split(",") if p]

    def chosen(config):
        return not patterns or any(fnmatch.fnmatchcase(config[0], p) for p in patterns)

    ours = [c for c in OURS if chosen(c)]
    cbc = [c for c in CBC if chosen(c)]
    if not ours and not cbc:
        sys.exit("no configuration matches %s" % args.configs)
    if not os.path.exists(args.host):
        sys.exit("no host program at %s (ninja -C build/release mip_heur_trace)" % args.host)
    if cbc and shutil.which("cbc") is None:
        sys.exit("cbc is not on the PATH (apt-get install coinor-cbc)")

    folders = ["miplib"] + (["miplib-bench"] if args.bench else [])
    wanted = set(m for m in args.models.split(",") if m)
    names = [n for n, _ in ours] + [n for n, _ in cbc]
    first = {n: {} for n in names}      # model -> seconds to the first solution
    integral = {n: {} for n in names}
    final = {n: {} for n in names}      # model -> seconds, when solved right
    print("%-10s %-16s | %8s %8s %8s %9s %9s %9s %8s %8s %9s" % (
        "model", "config", "first s", "first w", "integral", "root gap", "budg gap",
        "closed", "final s", "nodes", "note"))
    for folder in folders:
        path = os.path.join(DATA, folder)
        optima = read_optima(path)
        for fn in sorted(os.listdir(path)):
            if not fn.endswith(".mps.gz"):
                continue
            name = fn[:-len(".mps.gz")]
            if wanted and name not in wanted:
                continue
            file = os.path.join(path, fn)
            opt = optima.get(name)
            sense = objective_sense(file)
            lp = lp_bound(file, args.time_limit, sense) if shutil.which("cbc") else None
            runs = [(n, run_ours(args.host, file, args.time_limit, args.budget, s)) for n, s in ours]
            runs += [(n, run_cbc(file, args.time_limit, o, sense)) for n, o in cbc]
            for n, r in runs:
                t_first = r.solutions[0][0] if r.solutions else None
                w_first = r.solutions[0][1] if r.solutions else None
                pi = primal_integral(r, opt)
                root_bound = r.root[1] if r.root is not None else (r.bound if r.optimal else None)
                print("%-10s %-16s | %8s %8s %8.3f %9s %9s %9s %8.2f %8s %9s" % (
                    name, n, fmt(t_first), fmt(w_first), pi, fmt(gap(r.root)), fmt(gap(r.budget)),
                    fmt(closed(root_bound, lp, opt), "%.3f"), r.seconds or 0.0,
                    fmt(r.nodes, "%d"), r.note or verdict(r, opt)), flush=True)
                first[n][name] = max(t_first, 1e-3) if t_first is not None else args.time_limit
                integral[n][name] = pi
                if right(r, opt):
                    final[n][name] = r.seconds
    print()
    common_first = set.intersection(*(set(first[n]) for n in names))
    common_final = set.intersection(*(set(final[n]) for n in names))
    print("%-16s %22s %16s %26s" % ("config", "first solution (geo)", "mean integral",
                                     "final time (shifted geo)"))
    for n in names:
        gm = (math.exp(sum(math.log(first[n][m]) for m in common_first) / len(common_first))
              if common_first else float("nan"))
        mi = sum(integral[n].values()) / len(integral[n]) if integral[n] else float("nan")
        ft = shifted_geomean([final[n][m] for m in common_final])
        print("%-16s %15.4f s (%2d) %16.3f %19.3f s (%2d)" % (n, gm, len(common_first), mi, ft,
                                                            len(common_final)))


if __name__ == "__main__":
    main()
