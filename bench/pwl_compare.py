#!/usr/bin/env python3
"""LPs with piecewise-linear objective terms: our simplex in double and in
extended (80-bit) precision against CLP and HiGHS on the same models written
as plain LPs with one column per piece.

Run by hand, not by ctest.  It generates --count models per size of --sizes
(fixed seeds: the same models every run): boxed columns, most with a convex
piecewise-linear term of 2 to 8 pieces (the others with a linear cost),
sparse rows of all senses around a feasible point.  Each model is written
twice into a temporary folder:

    MODEL.lp      with a PWLObj section, for our solver (KSMsetpwlobj on read)
    MODEL.mps     the one-column-per-piece LP: a column with a term gets cost
                  0, one column per piece in [0, width] with the piece's
                  slope as cost, and the row x - sum of the piece columns =
                  its lower bound; the terms' values at the lower bounds are
                  the objective constant (added back here)

and solved by

    quad_solve MODEL.lp Method=M Quad=Q       M = 1 (dual), 0 (primal); Q = 0, 1
    clp MODEL.mps -sec T -dualS               (and -primalS)
    node bench/highs_mip.mjs MODEL.mps --time-limit T    HiGHS (an LP: its simplex)

It prints per model and method the status and solve time of Quad 0 and
Quad 1 beside CLP's and HiGHS's, the time ratio Quad 1 / Quad 0, the
iteration counts of Quad 0 and Quad 1, the
difference of the two ObjVals (relative) and the difference of Quad 1's
ObjVal to CLP's and HiGHS's (CLP prints ten digits).  The summary gives per
method the geometric mean of the time ratios over the models Quad 0 solves
in at least --min-time seconds (goal: at most 3) and the models whose two
ObjVals differ by more than 1e-9 relative (goal: none).

Every program runs under nice with a time limit.  CLP comes from Debian
(coinor-clp), HiGHS from the npm package in bench/highs-js (npm ci there);
a missing one is skipped.

    bench/pwl_compare.py                                # build/release/quad_solve
    bench/pwl_compare.py --sizes 2000x800 --count 2
"""

import argparse
import math
import os
import random
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from clp_compare import fmt, geomean, run_process  # noqa: E402
from quad_compare import nice, run_clp, run_ours  # noqa: E402

METHODS = (("dual", 1, "-dualS"), ("primal", 0, "-primalS"))
MEAN_RATIO_GOAL = 3.0
OBJ_GOAL = 1e-9


def generate(n, m, seed):
    """A random bounded LP with convex piecewise-linear terms.

    Returns (columns, rows): a column is (ub, cost, points) with points
    None for a linear column, else the (x, y) breakpoints from 0 to ub; a
    row is (entries, sense, rhs)."""
    rng = random.Random(seed)
    cols = []
    x0 = []
    for _ in range(n):
        ub = float(rng.randint(2, 12))
        x0.append(rng.random() * ub)
        if rng.random() < 0.2:
            cols.append((ub, float(rng.randint(-5, 5)), None))
            continue
        pieces = rng.randint(2, 8)
        cuts = sorted(rng.sample(range(1, int(ub * 4)), min(pieces - 1, int(ub * 4) - 1)))
        xs = [0.0] + [c / 4.0 for c in cuts] + [ub]
        slope = float(rng.randint(-8, 2))
        y = float(rng.randint(-3, 3))
        pts = [(0.0, y)]
        for k in range(1, len(xs)):
            y += slope * (xs[k] - xs[k - 1])
            pts.append((xs[k], y))
            slope += rng.randint(1, 4) * 0.5
        cols.append((ub, 0.0, pts))
    rows = []
    per_row = max(3, min(n, int(rng.uniform(0.5, 1.5) * 8)))
    for _ in range(m):
        entries = {}
        for j in rng.sample(range(n), per_row):
            entries[j] = float(rng.randint(-4, 6) or 1)
        act = sum(a * x0[j] for j, a in entries.items())
        r = rng.random()
        sense = "<" if r < 0.4 else (">" if r < 0.8 else "=")
        rhs = act + (1.0 if sense == "<" else (-1.0 if sense == ">" else 0.0))
        rows.append((sorted(entries.items()), sense, round(rhs, 6)))
    return cols, rows


def num(v):
    return repr(float(v))


def write_lp(path, cols, rows):
    """Our LP format with a PWLObj section."""
    with open(path, "w") as f:
        f.write("Minimize\n obj:")
        terms = [(j, c) for j, (_, c, p) in enumerate(cols) if p is None and c != 0]
        for j, c in terms:
            f.write(" %s %s x%d" % ("+" if c >= 0 else "-", num(abs(c)), j))
        if not terms:
            f.write(" 0 x0")
        f.write("\nSubject To\n")
        for i, (entries, sense, rhs) in enumerate(rows):
            f.write(" r%d:" % i)
            for j, a in entries:
                f.write(" %s %s x%d" % ("+" if a >= 0 else "-", num(abs(a)), j))
            f.write(" %s %s\n" % ({"<": "<=", ">": ">=", "=": "="}[sense], num(rhs)))
        f.write("Bounds\n")
        for j, (ub, _, _) in enumerate(cols):
            f.write(" 0 <= x%d <= %s\n" % (j, num(ub)))
        f.write("PWLObj\n")
        for j, (_, _, pts) in enumerate(cols):
            if pts is not None:
                f.write(" x%d: %s\n" % (j, " ".join("(%s, %s)" % (num(a), num(b)) for a, b in pts)))
        f.write("End\n")


def write_mps(path, cols, rows):
    """The one-column-per-piece LP in free-format-safe fixed MPS; returns the
    objective constant (the terms' values at the lower bounds)."""
    n = len(cols)
    link = {}  # column -> link row name
    colrows = [[] for _ in range(n)]
    for i, (entries, _, _) in enumerate(rows):
        for j, a in entries:
            colrows[j].append(("r%d" % i, a))
    constant = 0.0
    with open(path, "w") as f:
        f.write("NAME pieces\nROWS\n N obj\n")
        for i, (_, sense, _) in enumerate(rows):
            f.write(" %s r%d\n" % ({"<": "L", ">": "G", "=": "E"}[sense], i))
        for j, (_, _, pts) in enumerate(cols):
            if pts is not None:
                link[j] = "k%d" % j
                f.write(" E k%d\n" % j)
        f.write("COLUMNS\n")
        for j, (ub, c, pts) in enumerate(cols):
            # (A column without entries is still named once.)
            if pts is None and (c != 0 or not colrows[j]):
                f.write(" x%d obj %s\n" % (j, num(c)))
            for r, a in colrows[j]:
                f.write(" x%d %s %s\n" % (j, r, num(a)))
            if pts is not None:
                f.write(" x%d k%d 1\n" % (j, j))
                constant += pts[0][1]
                for k in range(1, len(pts)):
                    s = (pts[k][1] - pts[k - 1][1]) / (pts[k][0] - pts[k - 1][0])
                    if s != 0:
                        f.write(" p%d_%d obj %s\n" % (j, k, num(s)))
                    f.write(" p%d_%d k%d -1\n" % (j, k, j))
        f.write("RHS\n")
        for i, (_, _, rhs) in enumerate(rows):
            if rhs != 0:
                f.write(" rhs r%d %s\n" % (i, num(rhs)))
        f.write("BOUNDS\n")
        for j, (ub, _, pts) in enumerate(cols):
            f.write(" UP bnd x%d %s\n" % (j, num(ub)))
            if pts is not None:
                for k in range(1, len(pts)):
                    f.write(" UP bnd p%d_%d %s\n" % (j, k, num(pts[k][0] - pts[k - 1][0])))
        f.write("ENDATA\n")
    return constant


def run_highs(path, limit, timeout):
    script = os.path.join(HERE, "highs_mip.mjs")
    code, out, wall = run_process(nice(["node", script, path, "--time-limit", "%g" % limit]),
                                  timeout)
    r = {"proc_wall": wall}
    for line in out.splitlines():
        m = re.match(r"(\w+):\s*(.*)$", line.strip())
        if not m:
            continue
        k, v = m.group(1), m.group(2)
        if k == "status":
            r["status"] = "optimal" if v == "Optimal" else v.lower()
        elif k in ("objective", "solve"):
            try:
                r["objval" if k == "objective" else "runtime"] = float(v)
            except ValueError:
                pass
    if code is None:
        r["status"] = "stopped"
    return r


def rel(a, b):
    if a is None or b is None:
        return None
    return abs(a - b) / max(1.0, abs(b))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", default=os.path.normpath(
        os.path.join(HERE, "..", "build", "release", "quad_solve")), help="the quad_solve program")
    ap.add_argument("--sizes", default="1000x400,3000x1200,6000x2500",
                    help="comma-separated NxM (columns x rows), default 1000x400,3000x1200,6000x2500")
    ap.add_argument("--count", type=int, default=3, help="models per size (default 3)")
    ap.add_argument("--time-limit", type=float, default=120.0)
    ap.add_argument("--repeat", type=int, default=3, help="best of N for our short runs")
    ap.add_argument("--min-time", type=float, default=0.02,
                    help="Quad 0 solve time for a model to count in the mean (default 0.02 s)")
    ap.add_argument("--keep", help="write the models into this folder and keep them")
    args = ap.parse_args(argv)
    if not os.path.exists(args.program):
        sys.exit("no %s: build it (ninja -C build/release quad_solve)" % args.program)
    clp = shutil.which("clp")
    highs = shutil.which("node") and os.path.isdir(os.path.join(HERE, "highs-js", "node_modules",
                                                                 "highs"))
    folder = args.keep or tempfile.mkdtemp(prefix="pwl_compare_")
    os.makedirs(folder, exist_ok=True)
    limit = args.time_limit
    timeout = limit + 30
    ratios = {name: [] for name, _, _ in METHODS}
    obj_bad = []
    print("%-16s %-6s %8s %8s %6s %7s %7s %9s %8s %8s %9s %9s" %
          ("model", "method", "quad0", "quad1", "ratio", "iters0", "iters1", "d(q0,q1)", "clp",
           "highs", "d(clp)", "d(highs)"))
    seed = 0
    for size in args.sizes.split(","):
        n, m = (int(v) for v in size.lower().split("x"))
        for k in range(args.count):
            seed += 1
            name = "pwl_%dx%d_%d" % (n, m, k)
            cols, rows = generate(n, m, 1000 + seed)
            lp = os.path.join(folder, name + ".lp")
            mps = os.path.join(folder, name + ".mps")
            write_lp(lp, cols, rows)
            constant = write_mps(mps, cols, rows)
            h = run_highs(mps, limit, timeout) if highs else {}
            h_obj = (h.get("objval") + constant
                     if h.get("status") == "optimal" and h.get("objval") is not None else None)
            for method, code, flag in METHODS:
                base = ["Method=%d" % code, "TimeLimit=%g" % limit, "Threads=1"]
                q = [run_ours(args.program, lp, base + ["Quad=%d" % quad], timeout, args.repeat)
                     for quad in (0, 1)]
                c = run_clp(clp, mps, flag, limit, timeout) if clp else {}
                c_obj = (c.get("objval") + constant
                         if c.get("status") == "optimal" and c.get("objval") is not None else None)
                t0, t1 = q[0].get("runtime"), q[1].get("runtime")
                ok = all(r.get("status") == 2 for r in q)
                ratio = t1 / t0 if ok and t0 and t1 and t0 > 0 else None
                if ratio is not None and t0 >= args.min_time:
                    ratios[method].append(ratio)
                d01 = rel(q[1].get("objval"), q[0].get("objval")) if ok else None
                if not ok or d01 is None or d01 > OBJ_GOAL:
                    obj_bad.append((name, method, [r.get("status") for r in q], d01))
                print("%-16s %-6s %8s %8s %6s %7s %7s %9s %8s %8s %9s %9s" % (
                    name, method,
                    fmt(t0, ".3f") if q[0].get("status") == 2 else str(q[0].get("status")),
                    fmt(t1, ".3f") if q[1].get("status") == 2 else str(q[1].get("status")),
                    fmt(ratio, ".2f"), fmt(q[0].get("iters"), ".0f"), fmt(q[1].get("iters"), ".0f"),
                    fmt(d01, ".1e"),
                    fmt(c.get("runtime"), ".3f") if c.get("status") == "optimal" else
                    str(c.get("status")),
                    fmt(h.get("runtime"), ".3f") if h.get("status") == "optimal" else
                    str(h.get("status")),
                    fmt(rel(q[1].get("objval"), c_obj), ".1e"),
                    fmt(rel(q[1].get("objval"), h_obj), ".1e")))
                sys.stdout.flush()
    print()
    for method, _, _ in METHODS:
        g = geomean(ratios[method]) if ratios[method] else None
        print("%-6s Quad 1 / Quad 0 time: geometric mean %s over %d models (goal <= %g)%s" % (
            method, fmt(g, ".2f"), len(ratios[method]), MEAN_RATIO_GOAL,
            "" if g is None or g <= MEAN_RATIO_GOAL else "  ** above goal"))
    if obj_bad:
        print("ObjVal of Quad 0 and Quad 1 differ by more than %g (or a run did not end optimal):"
              % OBJ_GOAL)
        for name, method, st, d in obj_bad:
            print("  %s %s statuses %s difference %s" % (name, method, st, fmt(d, ".1e")))
    else:
        print("ObjVal of Quad 0 and Quad 1 agree to %g on every model and method" % OBJ_GOAL)
    if not args.keep:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
