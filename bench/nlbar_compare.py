#!/usr/bin/env python3
"""Our nonlinear barrier against Debian's Ipopt on generated models, run by hand.

Every model is built twice by bench/nlbar_compare.c from the same data,
through the C interface of the library (Method 7, OptimalityTarget 1) and
as Ipopt callbacks, and each side is solved in a process of its own:

    qp        convex QPs with box bounds and equality rows
    rosen     chained Rosenbrock
    hs071     copies of Hock-Schittkowski 71
    logistic  logistic loss with box constraints
    bratu     Bratu-type nonlinear equality systems
    sumexp    sums of exponentials with linear rows

at the sizes --sizes (columns, rounded to each family's form), first on
one thread and then on 8 (--threads), both with the barrier tolerance 1e-8
and the feasibility tolerance 1e-6.  Ipopt 3.11.9 comes from Debian
(apt-get -y -q install coinor-libipopt-dev); CMake builds nlbar_compare when
pkg-config finds it.  Ipopt's MUMPS is sequential: its threads are those of
its BLAS, set through OPENBLAS_NUM_THREADS and OMP_NUM_THREADS, which the
driver sets for both sides; ours takes Threads.

The table gives per model and thread count the status, objective,
iterations and wall time of the solve call of each side, and a flag:
"status" when the two outcomes differ (ours 2 or 18 against Ipopt 0 or 1
counts as the same), "obj" when both solved and the objectives differ by
more than 1e-6 relative, "viol" when a side's point, checked by the
bench's own model functions, violates a bound or row by more than 1e-5,
"objval" when a side's reported objective is not the objective of its point
(1e-6 relative).
The summary gives per thread count the shifted geometric means (shift 1 s)
of the times over the models both solved, their ratio, and the geometric
mean of the iteration ratios ours / Ipopt.  The goals: the same status and
objective on every model both solve, iterations within 1.2x Ipopt's, time
at most Ipopt's.

    bench/nlbar_compare.py
    bench/nlbar_compare.py --families qp,hs071 --sizes 10,1000 --threads 1
    bench/nlbar_compare.py --check          # the two builds agree, no solve
    bench/nlbar_compare.py --set KEST_PAR_NLBARMAXADTHREADS=1
"""

import argparse
import math
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

FAMILIES = ["qp", "rosen", "hs071", "logistic", "bratu", "sumexp"]

# Outcome classes, so that the two sides' codes compare.
OURS_CLASS = {2: "optimal", 18: "optimal", 13: "suboptimal", 3: "infeasible",
              19: "infeasible", 7: "iterlimit", 9: "timelimit", 11: "interrupted",
              12: "numeric"}
IPOPT_CLASS = {0: "optimal", 1: "optimal", 2: "infeasible", -1: "iterlimit",
               -4: "timelimit", 6: "suboptimal"}

VIOLATION_LIMIT = 1e-5


def run_side(args, solver, family, size, threads):
    """One solve in its own process; a dict of the program's key: value lines."""
    cmd = [args.bin, family, str(size), "--solver=" + solver, "--threads=%d" % threads,
           "--time-limit=%g" % args.time_limit, "--seed=%d" % args.seed]
    if solver == "ours":
        cmd += args.set
    env = dict(os.environ)
    env["OPENBLAS_NUM_THREADS"] = str(threads)
    env["OMP_NUM_THREADS"] = str(threads)
    out = {"status": "?", "class": "error"}
    try:
        proc = subprocess.run(cmd, env=env, capture_output=True, text=True,
                              timeout=args.time_limit + 120)
    except subprocess.TimeoutExpired:
        out.update(status="timeout", time=args.time_limit, **{"class": "timelimit"})
        return out
    for line in proc.stdout.splitlines():
        key, sep, value = line.partition(": ")
        if sep:
            out[key.strip()] = value.strip()
    if proc.returncode != 0:
        msg = proc.stderr.strip().splitlines()
        out["error"] = msg[-1] if msg else "exit %d" % proc.returncode
    try:
        code = int(out["status"])
        table = OURS_CLASS if solver == "ours" else IPOPT_CLASS
        out["class"] = table.get(code, "failed")
    except (KeyError, ValueError):
        pass
    for key in ("objective", "time", "violation", "objective_check"):
        try:
            out[key] = float(out[key])
        except (KeyError, ValueError):
            out.pop(key, None)
    try:
        out["iterations"] = int(out["iterations"])
    except (KeyError, ValueError):
        out.pop("iterations", None)
    return out


def solved(r):
    return r.get("class") == "optimal"


def flags(ours, ipopt):
    f = []
    if ours.get("class") != ipopt.get("class"):
        f.append("status")
    elif solved(ours):
        a, b = ours.get("objective"), ipopt.get("objective")
        if a is None or b is None or abs(a - b) > 1e-6 * max(1.0, abs(a), abs(b)):
            f.append("obj")
    for side in (ours, ipopt):
        if solved(side) and side.get("violation", 0.0) > VIOLATION_LIMIT:
            f.append("viol")
            break
    for side in (ours, ipopt):
        a, b = side.get("objective"), side.get("objective_check")
        if solved(side) and a is not None and b is not None and \
                abs(a - b) > 1e-6 * max(1.0, abs(a), abs(b)):
            f.append("objval")
            break
    return ",".join(f)


def shifted_geomean(values, shift=1.0):
    if not values:
        return float("nan")
    return math.exp(sum(math.log(v + shift) for v in values) / len(values)) - shift


def geomean(values):
    values = [v for v in values if v > 0]
    if not values:
        return float("nan")
    return math.exp(sum(math.log(v) for v in values) / len(values))


def cell_status(r):
    if "error" in r and r.get("status") in ("?", None):
        return "err"
    return str(r.get("status", "?"))


def cell(r, key, fmt):
    v = r.get(key)
    return fmt % v if v is not None else "-"


def print_row(family, ours, ipopt, threads, flag):
    cols = ours.get("columns", ipopt.get("columns", "?"))
    rows = ours.get("rows", ipopt.get("rows", "?"))
    print("%-9s %7s %7s %3d | %6s %19s %6s %9s | %6s %19s %6s %9s | %s" % (
        family, cols, rows, threads,
        cell_status(ours), cell(ours, "objective", "%.12e"), cell(ours, "iterations", "%d"),
        cell(ours, "time", "%.3f"),
        cell_status(ipopt), cell(ipopt, "objective", "%.12e"), cell(ipopt, "iterations", "%d"),
        cell(ipopt, "time", "%.3f"), flag))
    sys.stdout.flush()


def summary(results, threads):
    both = [(o, i) for (f, s, t, o, i) in results
            if t == threads and solved(o) and solved(i) and "time" in o and "time" in i]
    flagged = [(f, s) for (f, s, t, o, i) in results if t == threads and flags(o, i)]
    n_all = sum(1 for r in results if r[2] == threads)
    print("threads %d: %d models, %d solved by both, %d flagged%s" % (
        threads, n_all, len(both), len(flagged),
        (": " + " ".join("%s/%s" % x for x in flagged)) if flagged else ""))
    if not both:
        return
    t_ours = shifted_geomean([o["time"] for o, _ in both])
    t_ipopt = shifted_geomean([i["time"] for _, i in both])
    it_ratio = geomean([max(1, o.get("iterations", 0)) / max(1, i.get("iterations", 0))
                        for o, i in both])
    print("  shifted geometric mean of time (shift 1 s): ours %.3f s, Ipopt %.3f s, "
          "ratio %.3f (goal <= 1)" % (t_ours, t_ipopt, t_ours / t_ipopt))
    print("  geometric mean of the iteration ratio ours / Ipopt: %.3f (goal <= 1.2)" % it_ratio)
    for fam in FAMILIES:
        sub = [(o, i) for (f, s, t, o, i) in results
               if f == fam and t == threads and solved(o) and solved(i)]
        if sub:
            print("  %-9s time ratio %.3f, iteration ratio %.3f over %d" % (
                fam,
                shifted_geomean([o["time"] for o, _ in sub]) /
                shifted_geomean([i["time"] for _, i in sub]),
                geomean([max(1, o.get("iterations", 0)) / max(1, i.get("iterations", 0))
                         for o, i in sub]), len(sub)))


def run_checks(args, families):
    bad = 0
    for fam in families:
        for size in (10, 60):
            proc = subprocess.run([args.bin, fam, str(size), "--check"] + args.set,
                                  capture_output=True, text=True)
            lines = proc.stdout.splitlines()
            ours = [l for l in lines if l.startswith("check:")]
            deriv = [l for l in lines if "derivative checker" in l and "Starting" not in l]
            ok = proc.returncode == 0 and ours == ["check: ok"] and \
                any("No errors" in l for l in deriv)
            bad += not ok
            print("%-9s %4d  %s; %s" % (fam, size, ours[0] if ours else "check: none",
                                       deriv[0] if deriv else "no derivative check"))
            if not ok and proc.stderr.strip():
                print("  " + proc.stderr.strip().splitlines()[-1])
    return 1 if bad else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "release", "nlbar_compare"))
    ap.add_argument("--families", default=",".join(FAMILIES))
    ap.add_argument("--sizes", default="10,100,1000,10000,100000")
    ap.add_argument("--threads", default="1,8")
    ap.add_argument("--time-limit", type=float, default=300.0,
                    help="time limit of each solve in seconds (both sides)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--set", action="append", default=[], metavar="NAME=VALUE",
                    help="a parameter of our side (repeatable)")
    ap.add_argument("--check", action="store_true",
                    help="compare the two builds of each family instead of solving")
    args = ap.parse_args()
    if not os.path.exists(args.bin):
        sys.exit("%s not found: install coinor-libipopt-dev and build the nlbar_compare "
                 "target (ninja -C build/release nlbar_compare)" % args.bin)
    families = [f for f in args.families.split(",") if f]
    for f in families:
        if f not in FAMILIES:
            sys.exit("unknown family %s (one of %s)" % (f, ", ".join(FAMILIES)))
    if args.check:
        sys.exit(run_checks(args, families))
    sizes = [int(s) for s in args.sizes.split(",") if s]
    thread_counts = [int(t) for t in args.threads.split(",") if t]
    print("%-9s %7s %7s %3s | %6s %19s %6s %9s | %6s %19s %6s %9s | %s" % (
        "family", "cols", "rows", "thr", "ours", "objective", "iters", "time",
        "ipopt", "objective", "iters", "time", "flag"))
    results = []
    for threads in thread_counts:
        for fam in families:
            for size in sizes:
                ours = run_side(args, "ours", fam, size, threads)
                ipopt = run_side(args, "ipopt", fam, size, threads)
                flag = flags(ours, ipopt)
                print_row(fam, ours, ipopt, threads, flag)
                if "error" in ours:
                    print("    ours: %s" % ours["error"])
                if "error" in ipopt:
                    print("    ipopt: %s" % ipopt["error"])
                results.append((fam, size, threads, ours, ipopt))
    print()
    for threads in thread_counts:
        summary(results, threads)


if __name__ == "__main__":
    main()
