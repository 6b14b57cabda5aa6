#!/usr/bin/env python3
"""Symmetry handling of the MIP search with Symmetry 0, -1 and 2, and CBC, side by side.

Models: four generated families of symmetric models, each in several sizes,
written as MPS files into a scratch folder, and every model of the quick
MIPLIB folder (../shared/data/miplib).  The families:

    binpack-N     N items of sizes drawn in [26, 40] (fixed seed; about
                  three fit a bin), N bins of capacity 100: x[i][b] assigns
                  item i to bin b, y[b] opens bin b; minimize the open bins.
                  The bins are interchangeable.
    machines-J-M  J jobs of lengths drawn in [100, 999] on M identical
                  machines, x[j][m] binary, the makespan T continuous;
                  minimize T.  The machines are interchangeable.
    colour-V-K    a random graph on V vertices (edge probability 0.35,
                  fixed seed) coloured with at most K colours: x[v][c],
                  w[c] marks colour c used, x[u][c] + x[v][c] <= w[c] per
                  edge; minimize the colours used.  The colours are
                  interchangeable.
    pigeon-P      P + 1 pigeons in P holes in pairwise-conflict form: each
                  pigeon in one hole (equality), x[p][h] + x[q][h] <= 1 per
                  hole and pair of pigeons.  Infeasible; holes and pigeons
                  are interchangeable.

For every model it runs, one after the other (T = --time-limit, 60 s by
default, at most 60):

    mip_heur_trace FILE Threads=1 TimeLimit=T Symmetry=0
    mip_heur_trace FILE Threads=1 TimeLimit=T              (Symmetry -1, the default)
    mip_heur_trace FILE Threads=1 TimeLimit=T Symmetry=2
    cbc FILE -sec T -solve                                 (Debian CBC 2.10, one thread)
    cbc FILE -sec T -initialSolve                          (the LP bound, once per model)

Every run uses one thread (at most 4 are allowed on the shared machine; one
keeps the runs deterministic and beside CBC's one-thread default), and
every process is stopped 60 s after its limit.

Per run the table shows the status, the objective, the explored nodes, the
wall seconds of the process, the root seconds and the root gap closed.  The
root of ours is the first progress report after the root (mip_heur_trace's
"root:" line), else, for a model settled at the root, its final bound and
seconds; CBC's is its first "After 0 nodes" line, else its final figures
when it proved optimality.  Root gap closed = (root bound - LP bound) /
(optimum - LP bound), with the optimum from optima.tsv for MIPLIB, and for
a generated model the objective of the runs that proved optimality (all
must agree: a disagreement is printed); "-" where there is no gap, no
optimum (an infeasible model) or no bound.  Ours counts the root as an
explored node, CBC does not ("Enumerated nodes: 0" for a root solve).  CBC
has no orbital fixing: its figures are recorded as they are.

The summary gives, per group (the generated families, MIPLIB), the shifted
geometric means (shift 1) of the nodes and of the seconds of each
configuration over the models that all four runs solved (optimal, or
infeasible for pigeonhole) with the same answer; then, for the default
against Symmetry 0 and against CBC, on how many of the models both solved
the default took fewer, equal or more nodes and less or more time, and how
many only the default solved within the limit.

This runs by hand; it is no test.  The whole run takes about half an hour
at the default limit.  Nothing is installed: CBC must be on the PATH
(Debian's coinor-cbc).

    ninja -C build/release mip_heur_trace
    bench/mip_symmetry_compare.py
    bench/mip_symmetry_compare.py --no-miplib --time-limit 30
    bench/mip_symmetry_compare.py --models binpack-10,p0033 --keep /tmp/symm_models
"""

import argparse
import os
import random
import shutil
import sys
import tempfile
import time

from mip_compare import DATA, DEFAULT_PROGRAM, read_optima, run_cbc, run_ours, shifted_geomean
from mip_cuts_compare import lp_bound, objective_sense


# ---------------------------------------------------------------- model files

class Mps:
    """A minimizing MIP written as a free-format MPS file."""

    def __init__(self, name):
        self.name = name
        self.rows = []      # (name, sense 'E' 'L' 'G', rhs)
        self.cols = []      # (name, cost, lb, ub, integer)
        self.entries = {}   # column index -> [(row index, value)]

    def col(self, name, cost, lb, ub, integer):
        self.cols.append((name, cost, lb, ub, integer))
        self.entries[len(self.cols) - 1] = []
        return len(self.cols) - 1

    def row(self, name, sense, rhs, terms):
        self.rows.append((name, sense, rhs))
        r = len(self.rows) - 1
        for j, v in terms:
            self.entries[j].append((r, v))

    def write(self, path):
        with open(path, "w") as f:
            f.write("NAME %s\nROWS\n N obj\n" % self.name)
            for name, sense, _ in self.rows:
                f.write(" %s %s\n" % (sense, name))
            f.write("COLUMNS\n")
            in_int = False
            for j, (name, cost, _, _, integer) in enumerate(self.cols):
                if integer != in_int:
                    f.write(" M%d 'MARKER' '%s'\n" % (j, "INTORG" if integer else "INTEND"))
                    in_int = integer
                if cost != 0:
                    f.write(" %s obj %.12g\n" % (name, cost))
                for r, v in self.entries[j]:
                    f.write(" %s %s %.12g\n" % (name, self.rows[r][0], v))
                if cost == 0 and not self.entries[j]:
                    f.write(" %s obj 0\n" % name)
            if in_int:
                f.write(" M%d 'MARKER' 'INTEND'\n" % len(self.cols))
            f.write("RHS\n")
            for name, _, rhs in self.rows:
                if rhs != 0:
                    f.write(" rhs %s %.12g\n" % (name, rhs))
            f.write("BOUNDS\n")
            for name, _, lb, ub, _ in self.cols:
                if lb == 0 and ub == 1:
                    f.write(" UP bnd %s 1\n" % name)
                else:
                    if lb != 0:
                        f.write(" LO bnd %s %.12g\n" % (name, lb))
                    if ub is None:
                        f.write(" PL bnd %s\n" % name)
                    else:
                        f.write(" UP bnd %s %.12g\n" % (name, ub))
            f.write("ENDATA\n")


def bin_packing(items, seed):
    rng = random.Random(seed)
    sizes = [rng.randint(26, 40) for _ in range(items)]
    m = Mps("binpack-%d" % items)
    x = [[m.col("x_%d_%d" % (i, b), 0, 0, 1, True) for b in range(items)] for i in range(items)]
    y = [m.col("y_%d" % b, 1, 0, 1, True) for b in range(items)]
    for i in range(items):
        m.row("a_%d" % i, "E", 1, [(x[i][b], 1) for b in range(items)])
    for b in range(items):
        m.row("c_%d" % b, "L", 0, [(x[i][b], sizes[i]) for i in range(items)] + [(y[b], -100)])
    return m


def machines(jobs, count, seed):
    rng = random.Random(seed)
    lengths = [rng.randint(100, 999) for _ in range(jobs)]
    m = Mps("machines-%d-%d" % (jobs, count))
    x = [[m.col("x_%d_%d" % (j, k), 0, 0, 1, True) for k in range(count)] for j in range(jobs)]
    t = m.col("T", 1, 0, None, False)
    for j in range(jobs):
        m.row("a_%d" % j, "E", 1, [(x[j][k], 1) for k in range(count)])
    for k in range(count):
        m.row("l_%d" % k, "L", 0, [(x[j][k], lengths[j]) for j in range(jobs)] + [(t, -1)])
    return m


def colouring(vertices, colours, seed):
    rng = random.Random(seed)
    edges = [(u, v) for u in range(vertices) for v in range(u + 1, vertices) if rng.random() < 0.35]
    m = Mps("colour-%d-%d" % (vertices, colours))
    x = [[m.col("x_%d_%d" % (v, c), 0, 0, 1, True) for c in range(colours)] for v in range(vertices)]
    w = [m.col("w_%d" % c, 1, 0, 1, True) for c in range(colours)]
    for v in range(vertices):
        m.row("a_%d" % v, "E", 1, [(x[v][c], 1) for c in range(colours)])
    for e, (u, v) in enumerate(edges):
        for c in range(colours):
            m.row("e_%d_%d" % (e, c), "L", 0, [(x[u][c], 1), (x[v][c], 1), (w[c], -1)])
    return m


def pigeonhole(holes):
    m = Mps("pigeon-%d" % holes)
    pigeons = holes + 1
    x = [[m.col("x_%d_%d" % (p, h), 0, 0, 1, True) for h in range(holes)] for p in range(pigeons)]
    for p in range(pigeons):
        m.row("a_%d" % p, "E", 1, [(x[p][h], 1) for h in range(holes)])
    for h in range(holes):
        for p in range(pigeons):
            for q in range(p + 1, pigeons):
                m.row("k_%d_%d_%d" % (h, p, q), "L", 1, [(x[p][h], 1), (x[q][h], 1)])
    return m


FAMILIES = [
    lambda: bin_packing(12, 1), lambda: bin_packing(16, 2), lambda: bin_packing(20, 3),
    lambda: machines(12, 4, 4), lambda: machines(16, 5, 5), lambda: machines(20, 6, 6),
    lambda: colouring(20, 8, 7), lambda: colouring(30, 10, 8), lambda: colouring(40, 12, 9),
    lambda: pigeonhole(8), lambda: pigeonhole(10), lambda: pigeonhole(12),
]

CONFIGS = [("sym0", ["Symmetry=0"]), ("default", []), ("sym2", ["Symmetry=2"])]


# ---------------------------------------------------------------- runs

def solved(run):
    return run.status in ("optimal", "infeasible")


def answer(run):
    return run.status if run.status == "infeasible" else run.objective


def same_answer(a, b):
    if a is None or b is None:
        return False
    if isinstance(a, str) or isinstance(b, str):
        return a == b
    return abs(a - b) <= 1e-6 * max(1.0, abs(a))


def closed(bound, lp, opt):
    if bound is None or lp is None or opt is None or abs(bound) >= 1e99:
        return None
    if abs(opt - lp) <= 1e-9 * max(1.0, abs(opt)):
        return None
    return (bound - lp) / (opt - lp)


def cell(run, lp, opt):
    obj = "-" if run.objective is None else "%.8g" % run.objective
    nodes = "-" if run.nodes is None else str(run.nodes)
    root_s = "-" if run.root_seconds is None else "%.2f" % run.root_seconds
    c = closed(run.root_bound, lp, opt)
    gap = "-" if c is None else "%.3f" % c
    return "%-10s %12s %9s %7.2f %6s %6s" % (run.status, obj, nodes, run.seconds, root_s, gap)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=DEFAULT_PROGRAM, help="our host program (mip_heur_trace)")
    ap.add_argument("--time-limit", type=float, default=60.0, help="seconds per run (default and at most 60)")
    ap.add_argument("--models", default="", help="comma-separated model names")
    ap.add_argument("--no-miplib", action="store_true", help="the generated families only")
    ap.add_argument("--no-families", action="store_true", help="the MIPLIB models only")
    ap.add_argument("--keep", default="", help="write the generated models into this folder and keep them")
    args = ap.parse_args()
    if not os.path.exists(args.program):
        sys.exit("no host program at %s (ninja -C build/release mip_heur_trace, or --program)" % args.program)
    if shutil.which("cbc") is None:
        sys.exit("cbc is not on the PATH (apt-get install coinor-cbc)")
    limit = min(args.time_limit, 60.0)
    wanted = set(m.strip() for m in args.models.split(",") if m.strip())

    folder = args.keep or tempfile.mkdtemp(prefix="symmcmp")
    os.makedirs(folder, exist_ok=True)
    models = []   # (group, name, path, optimum or None)
    if not args.no_families:
        for make in FAMILIES:
            m = make()
            if wanted and m.name not in wanted:
                continue
            path = os.path.join(folder, m.name + ".mps")
            m.write(path)
            models.append(("families", m.name, path, None))
    if not args.no_miplib:
        path = os.path.join(DATA, "miplib")
        optima = read_optima(path)
        for fn in sorted(os.listdir(path)):
            name = fn[:-len(".mps.gz")]
            if fn.endswith(".mps.gz") and (not wanted or name in wanted):
                models.append(("miplib", name, os.path.join(path, fn), optima.get(name)))
    missing = wanted - set(name for _, name, _, _ in models)
    if missing:
        sys.exit("no such model: %s" % ", ".join(sorted(missing)))

    began = time.monotonic()
    print("per run: status, objective, nodes, seconds, root seconds, root gap closed; time limit %g s, "
          "Threads=1" % limit)
    head = "%-10s %12s %9s %7s %6s %6s" % ("status", "objective", "nodes", "s", "root s", "closed")
    print("%-16s %12s | %s" % ("model", "LP bound", " | ".join(
        "%-55s" % ("%s: %s" % (label, head)) for label in [c[0] for c in CONFIGS] + ["cbc"])))
    results = []  # (group, name, [sym0, default, sym2, cbc])
    for group, name, path, opt in models:
        sense = objective_sense(path)
        lp = lp_bound(path, limit, sense)
        runs = [run_ours(args.program, path, limit, settings) for _, settings in CONFIGS]
        peer = run_cbc(path, limit, ["-max"] if sense < 0 else [])
        if peer.status in ("Linear relaxation infeasible", "Problem proven infeasible"):
            peer.status = "infeasible"
        runs.append(peer)
        note = ""
        if opt is None:
            answers = [answer(r) for r in runs if solved(r)]
            numeric = [a for a in answers if not isinstance(a, str)]
            if numeric:
                opt = numeric[0]
            if any(not same_answer(a, answers[0]) for a in answers):
                note = "  answers differ: %s" % ", ".join(str(a) for a in answers)
        else:
            for label, r in zip([c[0] for c in CONFIGS] + ["cbc"], runs):
                if r.status == "optimal" and not same_answer(r.objective, opt):
                    note += "  %s objective %.10g, optimum %.10g" % (label, r.objective, opt)
        results.append((group, name, runs))
        print("%-16s %12s | %s%s" % (name, "-" if lp is None else "%.6g" % lp,
              " | ".join("%-55s" % ("%s: %s" % (label, cell(r, lp, opt)))
                         for label, r in zip([c[0] for c in CONFIGS] + ["cbc"], runs)), note), flush=True)

    print()
    print("shifted geometric means (shift 1) over the models all four runs solved with one answer")
    for group in ("families", "miplib"):
        rows = [runs for g, _, runs in results if g == group]
        both = [runs for runs in rows
                if all(solved(r) for r in runs) and all(same_answer(answer(r), answer(runs[0])) for r in runs)]
        if not rows:
            continue
        labels = [c[0] for c in CONFIGS] + ["cbc"]
        print("%-9s %2d of %2d models:" % (group, len(both), len(rows)), ", ".join(
            "%s nodes %.1f s %.2f" % (labels[k], shifted_geomean([runs[k].nodes or 0 for runs in both]),
                                     shifted_geomean([runs[k].seconds for runs in both]))
            for k in range(4)))
        # The goal's comparison, per model: the default against Symmetry 0
        # and against CBC where both solved, and where only the default did.
        for k, label in ((0, "Symmetry 0"), (3, "cbc")):
            pairs = [runs for g, _, runs in results
                     if g == group and solved(runs[1]) and solved(runs[k])]
            nodes = [(runs[1].nodes or 0, runs[k].nodes or 0) for runs in pairs]
            print("          default against %-10s on %d both solved: nodes fewer %d, equal %d, more %d; "
                  "seconds less %d, more %d; solved by the default only: %d" % (
                      label, len(pairs), sum(1 for a, b in nodes if a < b), sum(1 for a, b in nodes if a == b),
                      sum(1 for a, b in nodes if a > b), sum(1 for r in pairs if r[1].seconds < r[k].seconds),
                      sum(1 for r in pairs if r[1].seconds >= r[k].seconds),
                      sum(1 for g, _, runs in results if g == group and solved(runs[1]) and not solved(runs[k]))))
        unsolved = ["%s (%s)" % (name, ", ".join(labels[k] for k in range(4) if not solved(runs[k])))
                    for g, name, runs in results if g == group and not all(solved(r) for r in runs)]
        if unsolved:
            print("          not solved within the limit: %s" % "; ".join(unsolved))
    print("whole run %.0f s" % (time.monotonic() - began))
    if not args.keep:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
