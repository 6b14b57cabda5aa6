#!/usr/bin/env python3
"""Sifting against the dual simplex and CLP on generated wide LPs.

Generates LPs with m rows and n columns (m = 100, n = 10^5 and 10^6 by
default) from a fixed seed, writes them as MPS files, and runs on each

    <example program> FILE Method=1 Presolve=0 Sifting=2     (our sifting)
    <example program> FILE Method=1 Presolve=0 Sifting=0     (our dual simplex)
    clp FILE -presolve off -dualsimplex                      (CLP's dual simplex)
    clp FILE -presolve off -sprint 50 -primalsimplex         (CLP's sprint passes)

printing per model and run the wall time, the reported solve time, the
objective and whether it agrees with the others.  The machine may be
shared: the load average at the start is printed with the table.

    bench/sifting_compare.py --example build/release/ksm_example
    bench/sifting_compare.py --sizes 100x20000 --keep /tmp/wide
    bench/sifting_compare.py --covering-only --covering 100x20000

It then runs covering LPs (min c x, A x >= 1, 0 <= x <= 1, 5% density,
costs in [1, 2]) with Sifting 1 under Quad 0 and Quad 1, beside
clp FILE -sec T -sprint 10 -dualS.
"""

import argparse
import math
import os
import random
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from clp_compare import agrees, fmt, parse_clp, parse_ours, solve  # noqa: E402

SEED = 20261220


def entry(name, row, value):
    """One data line in the fixed MPS columns (names of at most 8 characters)."""
    return "    %-8s  %-8s  %12.6f\n" % (name, row, value)


def generate(path, m, n, seed):
    """Writes a feasible, bounded wide LP: min c x, A x (=, <=) b, 0 <= x <= u.

    Every column has 2 to 5 entries in [-1, 1]; b is A x0 (plus a margin on
    the inequality rows) for a sparse point x0 inside the bounds, so the LP
    is feasible; every column is bounded, so it is bounded too.  The lines
    keep the fixed MPS columns, which both programs read.  Costs are
    positive except for a few columns."""
    rng = random.Random(seed)
    cols = []
    x0 = [0.0] * n
    for j in range(n):
        k = rng.randint(2, 5)
        rows = rng.sample(range(m), k)
        cols.append([(i, round(rng.uniform(-1.0, 1.0), 4)) for i in sorted(rows)])
        if rng.random() < 0.01:
            x0[j] = round(rng.uniform(0.0, 1.0), 4)
    act = [0.0] * m
    for j in range(n):
        if x0[j] != 0.0:
            for i, a in cols[j]:
                act[i] += a * x0[j]
    eq_rows = m // 2
    with open(path, "w") as f:
        f.write("NAME          WIDE\nROWS\n N  COST\n")
        for i in range(m):
            f.write(" %-2s %s\n" % ("E" if i < eq_rows else "L", "R%d" % i))
        f.write("COLUMNS\n")
        costs = []
        for j in range(n):
            c = round(rng.uniform(0.1, 2.0), 4) if rng.random() > 0.02 else round(-rng.uniform(0.0, 1.0), 4)
            costs.append(c)
            f.write(entry("X%d" % j, "COST", c))
            for i, a in cols[j]:
                f.write(entry("X%d" % j, "R%d" % i, a))
        f.write("RHS\n")
        for i in range(m):
            b = act[i] + (0.0 if i < eq_rows else 1.0)
            f.write(entry("RHS", "R%d" % i, b))
        f.write("BOUNDS\n")
        for j in range(n):
            f.write(" UP %s\n" % entry("BND", "X%d" % j, 10.0)[4:])
        f.write("ENDATA\n")


def generate_covering(path, m, n, seed):
    """Writes a covering LP min c x, A x >= 1, 0 <= x <= 1: each entry of A
    present (value 1) with probability 5%, every row covered, costs in
    [1, 2]."""
    rng = random.Random(seed)
    covered = [False] * m
    with open(path, "w") as f:
        f.write("NAME          COVER\nROWS\n N  COST\n")
        for i in range(m):
            f.write(" G  R%d\n" % i)
        f.write("COLUMNS\n")
        for j in range(n):
            f.write(entry("X%d" % j, "COST", round(rng.uniform(1.0, 2.0), 4)))
            for i in range(m):
                if rng.random() < 0.05 or (j == i and not covered[i]):
                    covered[i] = True
                    f.write(entry("X%d" % j, "R%d" % i, 1.0))
        f.write("RHS\n")
        for i in range(m):
            f.write(entry("RHS", "R%d" % i, 1.0))
        f.write("BOUNDS\n")
        for j in range(n):
            f.write(" UP %s\n" % entry("BND", "X%d" % j, 1.0)[4:])
        f.write("ENDATA\n")


def covering_section(args, folder, clp):
    """The covering LPs with Sifting 1 under Quad 0 and Quad 1 beside
    clp FILE -sec T -sprint 10 -dualS: per model the times and objectives,
    then the geometric mean of the times Quad 1 / Quad 0 (goal: at most 3)
    and the objectives of Quad 1 that differ from Quad 0's by more than
    1e-9 relative (goal: none)."""
    ratios = []
    differ = 0
    print("\ncovering LPs, Sifting 1 under Quad 0 and Quad 1")
    print("%-14s %-12s %9s %9s %18s %s" % ("model", "run", "wall s", "solve s", "objective", "agrees"))
    for k, size in enumerate(args.covering.split(",")):
        m, n = (int(v) for v in size.lower().split("x"))
        path = os.path.join(folder, "cover_%dx%d.mps" % (m, n))
        if not os.path.exists(path):
            generate_covering(path, m, n, SEED + 100 + k)
        limit = ["TimeLimit=%g" % args.timeout]
        runs = [(("sifting q%d" % q), [args.example, path, "Method=1", "Presolve=0", "Sifting=1",
                                       "Quad=%d" % q] + limit, parse_ours) for q in (0, 1)]
        if clp is not None:
            runs.append(("clp sprint", [clp, path, "-sec", "%g" % args.timeout, "-sprint", "10",
                                        "-dualS"], parse_clp))
        results = [(name, solve(cmd, parser, args.timeout + 60)) for name, cmd, parser in runs]
        q0, q1 = results[0][1], results[1][1]
        if q0.time and q1.time:
            ratios.append(q1.time / q0.time)
        if (q0.objective is None or q1.objective is None
                or not agrees(q1.objective, q0.objective, 1e-9)):
            differ += 1
        for name, r in results:
            ok = "" if q0.objective is None or r.objective is None else (
                "yes" if agrees(r.objective, q0.objective, 1e-7) else "NO")
            print("%-14s %-12s %9s %9s %18s %s" % (
                "%dx%d" % (m, n), name, fmt(r.wall, ".2f"), fmt(r.time, ".2f"),
                fmt(r.objective, ".10e"), ok or r.status or ""))
    mean = math.exp(sum(math.log(v) for v in ratios) / len(ratios)) if ratios else None
    print("  Quad 1 / Quad 0: geometric mean %s over %d models (goal <= 3); objectives differing "
          "by more than 1e-9: %d" % (fmt(mean, ".2f"), len(ratios), differ))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--example", default=os.path.join(HERE, "..", "build", "release", "ksm_example"))
    ap.add_argument("--clp", default="clp")
    ap.add_argument("--sizes", default="100x100000,100x1000000", help="comma-separated MxN")
    ap.add_argument("--timeout", type=float, default=1800.0)
    ap.add_argument("--keep", help="folder for the MPS files (kept)")
    ap.add_argument("--covering", default="100x20000,100x50000",
                    help="comma-separated MxN of the covering LPs run under Quad 0 and 1 "
                         "('' for none)")
    ap.add_argument("--covering-only", action="store_true", help="run only the covering LPs")
    args = ap.parse_args(argv)

    folder = args.keep or tempfile.mkdtemp(prefix="sifting_compare_")
    os.makedirs(folder, exist_ok=True)
    clp = shutil.which(args.clp)
    load = os.getloadavg()
    print("load average at start: %.1f %.1f %.1f" % load)
    print("%-14s %-12s %9s %9s %18s %s" % ("model", "run", "wall s", "solve s", "objective", "agrees"))
    for k, size in enumerate([] if args.covering_only else args.sizes.split(",")):
        m, n = (int(v) for v in size.lower().split("x"))
        path = os.path.join(folder, "wide_%dx%d.mps" % (m, n))
        if not os.path.exists(path):
            generate(path, m, n, SEED + k)
        runs = [
            ("sifting", [args.example, path, "Method=1", "Presolve=0", "Sifting=2"], parse_ours),
            ("dual", [args.example, path, "Method=1", "Presolve=0", "Sifting=0"], parse_ours),
        ]
        if clp is not None:
            runs.append(("clp dual", [clp, path, "-presolve", "off", "-dualsimplex"], parse_clp))
            runs.append(("clp sprint", [clp, path, "-presolve", "off", "-sprint", "50", "-primalsimplex"],
                         parse_clp))
        results = [(name, solve(cmd, parser, args.timeout)) for name, cmd, parser in runs]
        ref = results[1][1].objective
        for name, r in results:
            ok = "" if ref is None or r.objective is None else ("yes" if agrees(r.objective, ref, 1e-7) else "NO")
            print("%-14s %-12s %9s %9s %18s %s" % (
                "%dx%d" % (m, n), name, fmt(r.wall, ".2f"), fmt(r.time, ".2f"),
                fmt(r.objective, ".10e"), ok or r.status or ""))
    if args.covering:
        covering_section(args, folder, clp)
    if not args.keep:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
