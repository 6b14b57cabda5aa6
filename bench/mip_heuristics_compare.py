#!/usr/bin/env python3
"""Primal heuristics against CBC on the MIPLIB models and on generated
set-partitioning and assignment models, side by side.

Run it by hand on an optimised build (build/release); it is no test.  The
machine may be shared: every run has a time limit of at most 60 s
(--time-limit, 60 by default; larger values are refused), uses at most 4
threads, and at most two runs go at once (--jobs, 2 by default, at most
2).  With the default configurations the whole run takes well under 70
minutes.

The models: every model of the quick MIPLIB folder (and, with --bench, of
the harder one) and, unless --no-generated, the set-partitioning and
assignment models that bench/heur_models_gen.py writes into --gen-dir
(build/release/heur_models by default; see that script for their shapes).

By default (--configs empty) it solves every model with the heuristic
settings of ours and the two CBC settings that match them:

    mip_heur_trace FILE Threads=1 TimeLimit=L --budget=W          default T1
      ... KEST_PAR_FEASJUMP=1                                     feasjump1 T1
      ... KEST_PAR_BINHEUR=2                                      binheur2 T1
      ... KEST_PAR_FEASJUMP=1 KEST_PAR_BINHEUR=2                  fj1+bh2 T1
      ... NoRelHeurWork=1                                         norelw1 T1
      ... NoRelHeurWork=10                                        norelw10 T1
      ... PDHGMIPHeurTime=5                                       pdhgmip T1
    cbc FILE -sec L -solve                                        cbc T1
    cbc FILE -sec L -heuristicsOnOff off -feasibilityPump on -solve   cbc-pump T1
    cbc FILE -sec L -proximitySearch on -solve                    cbc-prox T1

--configs takes name patterns ("*" for every configuration) to choose
among these and the older ones: Heuristics 0, 0.05 and 0.5 on 1 and 4
threads, PumpPasses=20, each heuristic forced alone
(KEST_PAR_FORCEHEUR=K, K in FORCED_IDS), and CBC with its heuristics off,
on one thread and with -threads 104 (four deterministic threads), and
with one heuristic on alone (-roundingHeuristic, -greedyHeuristic,
-DivingSome, -Rins).

Per run it measures

  - the time and, for ours, the work to the first feasible solution;
  - the primal integral over time, the integral of the primal gap
    |z - z*| / max(|z|, |z*|) of the incumbent z (1 without one, or when
    z and z* have different signs) from 0 to the end of the run; for ours
    also the primal integral over work (work units);
  - the gap between incumbent and bound at the end of the root (ours: the
    first progress report after the root; CBC: its first "Cbc0010I After
    0 nodes" line; a run that ends at the root gives its final gap) and,
    for ours, after --budget work units;
  - the root gap closed against the LP relaxation (CBC's -initialSolve);
  - the final time, for ours the final work (work units, the same in
    every run of one setting, unlike the times on a loaded machine), and
    the explored nodes.

z* is the optimum of the folder's optima.tsv; for a generated model
without one (the set-partitioning models) it is the objective of the runs
that proved optimality (the line says "ref from runs", and "disagree"
when those runs differ), else the best objective any run found ("best
found", and no run counts as right).  CBC's solution times come from its
"Cbc0012I", "Cbc0004I" and "Cbc0016I Integer solution of" lines and from
the solutions its feasibility pump reports before they reach the search
("Cbc0038I Solution found of" and "Mini branch and bound improved
solution from A to B"): a line without its own time takes the time of the
next line that prints one, the earliest time CBC's log vouches for.
Every process is stopped 60 s after its limit.  The summary gives per
group of models (MIPLIB, set partitioning, assignment) and configuration
the geometric mean of the time to the first solution (a floor of 1 ms;
the time limit for a run that found none), the mean primal integral and
the shifted geometric mean of the final times (shift 1 s) over the models
of the group every configuration solved right.  Nothing is installed: CBC
must be on the PATH.

    ninja -C build/release mip_heur_trace
    bench/mip_heuristics_compare.py
    bench/mip_heuristics_compare.py --models p0201,stein27 --time-limit 20
    bench/mip_heuristics_compare.py --configs 'default*,pump*,force*,cbc-*'
"""

import argparse
import concurrent.futures
import fnmatch
import math
import os
import re
import shutil
import sys
import time

from heur_models_gen import generate
from mip_compare import read_optima, shifted_geomean
from mip_cuts_compare import NUMBER, lp_bound, objective_sense, sense_options
from presolve_compare import run_process

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "data"))
BUILD = os.path.normpath(os.path.join(HERE, "..", "build", "release"))
DEFAULT_HOST = os.path.join(BUILD, "mip_heur_trace")
DEFAULT_GEN_DIR = os.path.join(BUILD, "heur_models")

# The limits that keep a shared machine usable.
MAX_TIME_LIMIT = 60.0
MAX_JOBS = 2

# The heuristics that KEST_PAR_FORCEHEUR runs alone, by the solution-source
# id it takes.
FORCED_IDS = [8, 9, 10, 12, 14, 15, 16, 18, 19, 20, 21, 22, 37, 55]

OURS = [("default T1", ["Threads=1"]), ("feasjump1 T1", ["Threads=1", "KEST_PAR_FEASJUMP=1"]),
        ("binheur2 T1", ["Threads=1", "KEST_PAR_BINHEUR=2"]),
        ("fj1+bh2 T1", ["Threads=1", "KEST_PAR_FEASJUMP=1", "KEST_PAR_BINHEUR=2"]),
        ("H0 T1", ["Heuristics=0", "Threads=1"]), ("H.05 T1", ["Heuristics=0.05", "Threads=1"]),
        ("H.5 T1", ["Heuristics=0.5", "Threads=1"]), ("H0 T4", ["Heuristics=0", "Threads=4"]),
        ("H.05 T4", ["Heuristics=0.05", "Threads=4"]), ("H.5 T4", ["Heuristics=0.5", "Threads=4"]),
        ("pump20 T1", ["PumpPasses=20", "Threads=1"]),
        ("norelw1 T1", ["NoRelHeurWork=1", "Threads=1"]),
        ("norelw10 T1", ["NoRelHeurWork=10", "Threads=1"]),
        ("pdhgmip T1", ["PDHGMIPHeurTime=5", "Threads=1"])]
OURS += [("force%d T1" % k, ["KEST_PAR_FORCEHEUR=%d" % k, "Threads=1"]) for k in FORCED_IDS]
CBC_ALONE = [("pump", "-feasibilityPump"), ("rounding", "-roundingHeuristic"),
             ("greedy", "-greedyHeuristic"), ("diving", "-DivingSome"), ("rins", "-Rins")]
CBC = [("cbc T1", []), ("cbc-noheur T1", ["-heuristicsOnOff", "off"]),
       ("cbc T4", ["-threads", "104"]), ("cbc-noheur T4", ["-threads", "104", "-heuristicsOnOff", "off"])]
CBC += [("cbc-%s T1" % n, ["-heuristicsOnOff", "off", o, "on"]) for n, o in CBC_ALONE]
CBC += [("cbc-prox T1", ["-proximitySearch", "on"])]
DEFAULT_CONFIGS = ["default T1", "feasjump1 T1", "binheur2 T1", "fj1+bh2 T1", "norelw1 T1",
                   "norelw10 T1", "pdhgmip T1", "cbc T1", "cbc-pump T1", "cbc-prox T1"]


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
        self.work = None
        self.note = ""


def none_if_huge(v):
    """None for "no value": ours print 1e100, CBC 1e+50."""
    return None if v is None or abs(v) >= 1e49 else v


def settle_root(r):
    """A run that ended optimal at the root has its final gap there."""
    if r.root is None and r.optimal and r.nodes is not None and r.nodes <= 1:
        r.root = (r.objective, r.bound if r.bound is not None else r.objective)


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
            r.bound = none_if_huge(float(words[1]))
        elif words[0] == "nodes:":
            r.nodes = int(float(words[1]))
        elif words[0] == "seconds:":
            r.seconds = float(words[1])
        elif words[0] == "work:":
            r.work = float(words[1])
    if code != 0 and not r.note:
        r.note = "error %s" % code
    settle_root(r)
    return r


STAMP = re.compile(r".*(?:\(|- )" + NUMBER + r" seconds\)?\s*$")


def run_cbc(path, limit, options, sense):
    argv = ["cbc", path, "-sec", "%g" % limit] + sense_options(sense) + options + ["-solve"]
    began = time.monotonic()
    code, text = run_process(argv, limit + 60)
    r = Run()
    r.seconds = time.monotonic() - began
    if code is None:
        r.note = "killed"
        return r
    untimed = []   # objectives of solutions whose line prints no time
    for line in text.splitlines():
        m = re.match(r"Cbc00(?:04|12|16)I Integer solution of " + NUMBER + r".*\(" + NUMBER +
                     r" seconds\)", line)
        if m:
            r.solutions += [(float(m.group(2)), None, z) for z in untimed]
            untimed = []
            r.solutions.append((float(m.group(2)), None, float(m.group(1))))
            continue
        m = re.match(r"Cbc0038I Solution found of " + NUMBER, line)
        if m:
            untimed.append(float(m.group(1)))
            continue
        m = re.match(r"Cbc0038I Mini branch and bound improved solution from " + NUMBER +
                     " to " + NUMBER + r" \(" + NUMBER + r" seconds\)", line)
        if m:
            t = float(m.group(3))
            r.solutions += [(t, None, z) for z in untimed]
            untimed = []
            r.solutions.append((t, None, float(m.group(2))))
            continue
        m = STAMP.match(line)
        if m and untimed:
            r.solutions += [(float(m.group(1)), None, z) for z in untimed]
            untimed = []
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
    r.solutions += [(r.seconds, None, z) for z in untimed]
    r.solutions.sort(key=lambda s: s[0])
    # A solution CBC found before its root's progress line counts at the root.
    if r.root is not None and r.root[0] is None and r.solutions:
        r.root = (min(s[2] for s in r.solutions) if sense > 0 else max(s[2] for s in r.solutions),
                  r.root[1])
    if r.optimal and r.root is None and r.nodes == 0:
        r.bound = r.objective
    settle_root(r)
    return r


def primal_gap(z, opt):
    if z is None or opt is None:
        return 1.0
    if abs(z) < 1e-10 and abs(opt) < 1e-10:
        return 0.0
    if z * opt < 0:
        return 1.0
    return min(1.0, abs(z - opt) / max(abs(z), abs(opt)))


def primal_integral(run, opt, by_work=False):
    """The integral of the incumbent's primal gap over the run's seconds (or
    work).  The incumbent is the best point so far: a solver may report a
    point that does not improve on it, which leaves the gap as it is."""
    k = 1 if by_work else 0
    end = run.work if by_work else run.seconds
    if end is None:
        return None
    x_prev, current, total = 0.0, 1.0, 0.0
    for s in run.solutions:
        x = min(s[k], end)
        total += current * max(0.0, x - x_prev)
        current = min(current, primal_gap(s[2], opt))
        x_prev = x
    total += current * max(0.0, end - x_prev)
    return total


def gap(pair):
    """Relative gap of (incumbent, bound); None without an incumbent."""
    if pair is None or pair[0] is None or pair[1] is None:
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


def reference(runs, sense):
    """The optimum the runs of a model without a known one agree on:
    (value, how it was found)."""
    proved = [r.objective for _, r in runs if r.optimal and r.objective is not None]
    if proved:
        best = min(proved) if sense > 0 else max(proved)
        agree = all(abs(z - best) <= 1e-6 * max(1.0, abs(best)) for z in proved)
        return best, "ref from runs" if agree else "disagree"
    found = [s[2] for _, r in runs for s in r.solutions]
    if found:
        return (min(found) if sense > 0 else max(found)), "best found"
    return None, "none found"


def fmt(v, spec="%.3g"):
    return "-" if v is None else spec % v


def group_of(folder, name):
    if folder != "generated":
        return folder
    return "partition" if name.startswith("part_") else "assignment"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default=DEFAULT_HOST, help="the mip_heur_trace program")
    ap.add_argument("--bench", action="store_true", help="also the harder MIPLIB folder")
    ap.add_argument("--no-generated", action="store_true", help="no generated models")
    ap.add_argument("--gen-dir", default=DEFAULT_GEN_DIR, help="where the generated models go")
    ap.add_argument("--time-limit", type=float, default=MAX_TIME_LIMIT,
                    help="seconds per run (at most %g)" % MAX_TIME_LIMIT)
    ap.add_argument("--jobs", type=int, default=MAX_JOBS,
                    help="runs at once (at most %d)" % MAX_JOBS)
    ap.add_argument("--budget", type=float, default=1.0, help="work units of the budget gap")
    ap.add_argument("--models", default="", help="comma-separated model names")
    ap.add_argument("--configs", default="",
                    help="comma-separated patterns of configuration names "
                         "(default: %s)" % ", ".join(DEFAULT_CONFIGS))
    args = ap.parse_args()
    if not 0 < args.time_limit <= MAX_TIME_LIMIT:
        sys.exit("--time-limit must be in (0, %g]" % MAX_TIME_LIMIT)
    if not 1 <= args.jobs <= MAX_JOBS:
        sys.exit("--jobs must be in 1..%d" % MAX_JOBS)
    patterns = [p for p in args.configs.split(",") if p]

    def chosen(config):
        if not patterns:
            return config[0] in DEFAULT_CONFIGS
        return any(fnmatch.fnmatchcase(config[0], p) for p in patterns)

    ours = [c for c in OURS if chosen(c)]
    cbc = [c for c in CBC if chosen(c)]
    if not ours and not cbc:
        sys.exit("no configuration matches %s" % args.configs)
    if not os.path.exists(args.host):
        sys.exit("no host program at %s (ninja -C build/release mip_heur_trace)" % args.host)
    if cbc and shutil.which("cbc") is None:
        sys.exit("cbc is not on the PATH (apt-get install coinor-cbc)")

    wanted = set(m for m in args.models.split(",") if m)
    models = []   # (folder, name, file, optimum or None)
    folders = [("miplib", os.path.join(DATA, "miplib"))]
    if args.bench:
        folders.append(("miplib-bench", os.path.join(DATA, "miplib-bench")))
    if not args.no_generated:
        generate(args.gen_dir)
        folders.append(("generated", args.gen_dir))
    for folder, path in folders:
        optima = read_optima(path)
        for fn in sorted(os.listdir(path)):
            name = fn[:-len(".mps.gz")] if fn.endswith(".mps.gz") else (
                fn[:-len(".mps")] if fn.endswith(".mps") else None)
            if name is None or (wanted and name not in wanted):
                continue
            models.append((folder, name, os.path.join(path, fn), optima.get(name)))

    names = [n for n, _ in ours] + [n for n, _ in cbc]
    groups = []
    first = {}      # (group, config) -> {model: seconds to the first solution}
    integral = {}   # (group, config) -> {model: primal integral over time}
    final = {}      # (group, config) -> {model: seconds, when solved right}
    print("%-22s %-13s | %8s %8s %8s %8s %9s %9s %7s %8s %8s %8s %9s" % (
        "model", "config", "first s", "first w", "PI time", "PI work", "root gap", "budg gap",
        "closed", "final s", "final w", "nodes", "note"))
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        # Every run of every model is queued at once; the table follows the
        # models in order as their runs end.
        queued = []
        for folder, name, file, opt in models:
            sense = objective_sense(file)
            lp = pool.submit(lp_bound, file, args.time_limit, sense) if shutil.which("cbc") else None
            runs = [(n, pool.submit(run_ours, args.host, file, args.time_limit, args.budget, s))
                    for n, s in ours]
            runs += [(n, pool.submit(run_cbc, file, args.time_limit, o, sense)) for n, o in cbc]
            queued.append((folder, name, opt, sense, lp, runs))
        for folder, name, opt, sense, lp_future, futures in queued:
            runs = [(n, f.result()) for n, f in futures]
            lp = lp_future.result() if lp_future is not None else None
            source = "optima.tsv"
            if opt is None:
                opt, source = reference(runs, sense)
            if source == "best found":
                opt_ok = None     # nothing counts as right against a bound nobody proved
            else:
                opt_ok = opt
            print("%s (%s, optimum %s, LP %s: %s)" % (name, folder, fmt(opt, "%.10g"),
                                                      fmt(lp, "%.10g"), source))
            group = group_of(folder, name)
            if group not in groups:
                groups.append(group)
            for n, r in runs:
                t_first = r.solutions[0][0] if r.solutions else None
                w_first = r.solutions[0][1] if r.solutions else None
                pi = primal_integral(r, opt)
                pw = primal_integral(r, opt, by_work=True)
                root_bound = r.root[1] if r.root is not None else None
                print("%-22s %-13s | %8s %8s %8.3f %8s %9s %9s %7s %8.2f %8s %8s %9s" % (
                    name, n, fmt(t_first), fmt(w_first), pi, fmt(pw, "%.4f"), fmt(gap(r.root)),
                    fmt(gap(r.budget)), fmt(closed(root_bound, lp, opt), "%.3f"),
                    r.seconds or 0.0, fmt(r.work, "%.4f"), fmt(r.nodes, "%d"),
                    r.note or verdict(r, opt_ok)),
                      flush=True)
                key = (group, n)
                first.setdefault(key, {})[name] = (max(t_first, 1e-3) if t_first is not None
                                                   else args.time_limit)
                integral.setdefault(key, {})[name] = pi
                final.setdefault(key, {})
                if right(r, opt_ok):
                    final[key][name] = r.seconds
    print()
    print("%-11s %-13s %22s %14s %26s %8s" % ("group", "config", "first solution (geo)",
                                            "mean PI time", "final time (shifted geo)", "right"))
    for group in groups:
        keys = [(group, n) for n in names]
        common_first = set.intersection(*(set(first[k]) for k in keys))
        common_final = set.intersection(*(set(final[k]) for k in keys))
        for k in keys:
            gm = (math.exp(sum(math.log(first[k][m]) for m in common_first) / len(common_first))
                  if common_first else float("nan"))
            mi = sum(integral[k].values()) / len(integral[k]) if integral[k] else float("nan")
            ft = shifted_geomean([final[k][m] for m in common_final])
            print("%-11s %-13s %15.4f s (%2d) %14.3f %19.3f s (%2d) %5d/%-2d" % (
                group, k[1], gm, len(common_first), mi, ft, len(common_final), len(final[k]),
                len(first[k])))


if __name__ == "__main__":
    main()
