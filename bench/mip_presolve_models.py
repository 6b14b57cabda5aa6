#!/usr/bin/env python3
"""Generated MIP models for bench/mip_presolve_compare.py: SOS, piecewise-linear and small knapsacks.

Each model is written as MPS for ours and, where ours reads a section CBC
does not (PWLOBJ), once more in a form CBC reads: the piecewise-linear cost
of a column as convex-combination weights in an SOS2 set.  The kinds:

  sos1_*   supplier choice: each item is bought from at most one supplier
           (an SOS1 set over its bounded continuous amounts), suppliers
           opened by binaries with a fixed cost and a capacity row
  sos2_*   concave production costs given by breakpoints, modelled with
           SOS2 weight columns in both files
  pwl_*    the same kind of concave costs on integer transport amounts as
           PWLOBJ for ours, the SOS2 form for CBC
  knap_*   one knapsack row ('<' over binaries, '=' over bounded integers),
           and four equality rows over 30 binaries

The models are fixed by --seed; nothing is random between runs.

    bench/mip_presolve_models.py OUTDIR [--seed S]
"""

import argparse
import os
import random


def _name_lines(entries):
    return ["    %-8s  %-8s  %.12g" % e for e in entries]


class Mps:
    """An MPS text built column by column (minimization)."""

    def __init__(self, name):
        self.name = name
        self.rows = []       # (name, sense, rhs)
        self.cols = []       # (name, cost, lb, ub, integer, {row: value})
        self.sos = []        # (type, [(col, weight)])
        self.pwl = []        # (col, [(x, y)])

    def row(self, name, sense, rhs):
        self.rows.append((name, sense, rhs))
        return name

    def col(self, name, cost, lb, ub, integer=False, entries=None):
        self.cols.append((name, cost, lb, ub, integer, dict(entries or {})))
        return name

    def add_entry(self, col, row, value):
        for c in self.cols:
            if c[0] == col:
                c[5][row] = c[5].get(row, 0.0) + value
                return
        raise KeyError(col)

    def text(self):
        out = ["NAME          %s" % self.name, "ROWS", " N  obj"]
        for name, sense, _ in self.rows:
            out.append(" %s  %s" % ({"<": "L", ">": "G", "=": "E"}[sense], name))
        out.append("COLUMNS")
        marker = 0
        in_int = False
        for name, cost, lb, ub, integer, entries in self.cols:
            if integer != in_int:
                out.append("    MARKER%-4d  'MARKER'                 '%s'"
                           % (marker, "INTORG" if integer else "INTEND"))
                marker += 1
                in_int = integer
            terms = ([("obj", cost)] if cost != 0.0 else []) + sorted(entries.items())
            if not terms:
                terms = [("obj", 0.0)]
            out.extend(_name_lines([(name, r, v) for r, v in terms]))
        if in_int:
            out.append("    MARKER%-4d  'MARKER'                 'INTEND'" % marker)
        out.append("RHS")
        out.extend(_name_lines([("rhs", r, b) for r, _, b in self.rows if b != 0.0]))
        out.append("BOUNDS")
        for name, _, lb, ub, _, _ in self.cols:
            if lb == ub:
                out.append(" FX BND       %-8s  %.12g" % (name, lb))
                continue
            if lb != 0.0:
                out.append(" LO BND       %-8s  %.12g" % (name, lb))
            out.append(" UP BND       %-8s  %.12g" % (name, ub))
        if self.sos:
            out.append("SOS")
            for k, (kind, members) in enumerate(self.sos):
                out.append(" S%d SOS       s%d        1" % (kind, k))
                out.extend("    %-8s  %.12g" % (c, w) for c, w in members)
        if self.pwl:
            out.append("PWLOBJ")
            for col, points in self.pwl:
                out.extend("    %-8s  %.12g  %.12g" % (col, x, y) for x, y in points)
        out.append("ENDATA")
        return "\n".join(out) + "\n"


def sos1_choice(rng, name, items, suppliers):
    m = Mps(name)
    cap = {}
    for k in range(suppliers):
        cap[k] = m.row("cap%d" % k, "<", 0.0)
    for i in range(items):
        demand = rng.randint(5, 40)
        m.row("dem%d" % i, ">", demand)
        members = []
        for k in range(suppliers):
            x = m.col("x%d_%d" % (i, k), rng.randint(1, 20), 0.0, demand * 2.0,
                      entries={"dem%d" % i: 1.0, cap[k]: 1.0})
            members.append((x, k + 1))
        m.sos.append((1, members))
    for k in range(suppliers):
        capacity = rng.randint(items * 6, items * 14)
        m.col("y%d" % k, rng.randint(200, 900), 0.0, 1.0, True, {cap[k]: -float(capacity)})
    return m


def concave_points(rng, top, pieces):
    """Breakpoints (x, y) of a concave increasing cost on [0, top]."""
    xs = sorted(rng.sample(range(1, int(top)), pieces - 1))
    xs = [0.0] + [float(x) for x in xs] + [float(top)]
    slope = rng.uniform(8.0, 12.0)
    y, points = 0.0, [(0.0, 0.0)]
    for a, b in zip(xs, xs[1:]):
        y += slope * (b - a)
        points.append((b, y))
        slope *= rng.uniform(0.5, 0.9)
    return points


def add_sos2_cost(m, col, points, prefix):
    """Ties column `col` to convex-combination weights of the breakpoints in
    an SOS2 set; the weights carry the cost."""
    conv = m.row("%sc" % prefix, "=", 1.0)
    link = m.row("%sl" % prefix, "=", 0.0)
    m.add_entry(col, link, -1.0)
    members = []
    for p, (x, y) in enumerate(points):
        w = m.col("%sw%d" % (prefix, p), y, 0.0, 1.0, entries={conv: 1.0, link: x})
        members.append((w, p + 1))
    m.sos.append((2, members))


def concave_transport(rng, name, sources, sinks, pieces, as_pwl):
    m = Mps(name)
    supply = [rng.randint(30, 60) for _ in range(sources)]
    total = sum(supply)
    demand = [total // sinks] * sinks
    demand[0] += total - sum(demand)
    for s in range(sources):
        m.row("sup%d" % s, "<", supply[s])
    for t in range(sinks):
        m.row("dem%d" % t, ">", demand[t])
    arcs = []
    for s in range(sources):
        for t in range(sinks):
            top = float(min(supply[s], demand[t]))
            x = m.col("f%d_%d" % (s, t), 0.0, 0.0, top, True,
                      {"sup%d" % s: 1.0, "dem%d" % t: 1.0})
            arcs.append((x, concave_points(rng, top, pieces)))
    for k, (x, points) in enumerate(arcs):
        if as_pwl:
            m.pwl.append((x, points))
        else:
            add_sos2_cost(m, x, points, "a%d" % k)
    return m


def sos2_production(rng, name, periods, pieces):
    """Lot sizing with concave production costs in SOS2 form and a storage
    cost per unit held."""
    m = Mps(name)
    top = 0
    demand = [rng.randint(10, 30) for _ in range(periods)]
    top = float(sum(demand))
    for t in range(periods):
        m.row("bal%d" % t, "=", demand[t])
    for t in range(periods):
        p = m.col("p%d" % t, 0.0, 0.0, top, entries={"bal%d" % t: 1.0})
        add_sos2_cost(m, p, concave_points(rng, top, pieces), "t%d" % t)
        if t + 1 < periods:
            m.col("s%d" % t, rng.uniform(0.5, 2.0), 0.0, top,
                  entries={"bal%d" % t: -1.0, "bal%d" % (t + 1): 1.0})
    return m


def knapsack_le(rng, name, n):
    m = Mps(name)
    weights = [rng.randint(10, 100) for _ in range(n)]
    m.row("cap", "<", sum(weights) // 2 + 0.5)
    for j in range(n):
        m.col("x%d" % j, -float(weights[j] + rng.randint(-5, 15)), 0.0, 1.0, True,
              {"cap": float(weights[j])})
    return m


def knapsack_eq(rng, name, n):
    m = Mps(name)
    weights = [rng.randint(3, 40) for _ in range(n)]
    ub = [rng.randint(1, 4) for _ in range(n)]
    m.row("cap", "=", sum(w * u for w, u in zip(weights, ub)) // 3)
    for j in range(n):
        m.col("x%d" % j, -float(weights[j] * rng.randint(2, 5) + rng.randint(0, 9)), 0.0,
              float(ub[j]), True, {"cap": float(weights[j])})
    return m


def equality_rows(rng, name, rows, n):
    """`rows` equality rows over n binaries, with a right-hand side a chosen
    0/1 point meets, so that the model is feasible."""
    m = Mps(name)
    point = [rng.randint(0, 1) for _ in range(n)]
    coefs = [[rng.randint(1, 9) if rng.random() < 0.6 else 0 for _ in range(n)]
             for _ in range(rows)]
    for i in range(rows):
        m.row("e%d" % i, "=", float(sum(a * x for a, x in zip(coefs[i], point))))
    for j in range(n):
        m.col("x%d" % j, float(rng.randint(-10, 10)), 0.0, 1.0, True,
              {"e%d" % i: float(coefs[i][j]) for i in range(rows) if coefs[i][j]})
    return m


def write_models(folder, seed=1):
    """Writes the models into folder: a list of (name, kind, our file, CBC's
    file)."""
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(seed)
    made = []

    def put(model, kind, cbc_model=None):
        ours = os.path.join(folder, model.name + ".mps")
        with open(ours, "w") as out:
            out.write(model.text())
        theirs = ours
        if cbc_model is not None:
            theirs = os.path.join(folder, model.name + ".cbc.mps")
            with open(theirs, "w") as out:
                out.write(cbc_model.text())
        made.append((model.name, kind, ours, theirs))

    put(sos1_choice(rng, "sos1_a", 20, 6), "sos1")
    put(sos1_choice(rng, "sos1_b", 40, 10), "sos1")
    put(sos2_production(rng, "sos2_a", 8, 5), "sos2")
    put(sos2_production(rng, "sos2_b", 16, 6), "sos2")
    for label, sources, sinks, pieces in (("pwl_a", 4, 5, 4), ("pwl_b", 6, 8, 5)):
        state = rng.getstate()
        ours = concave_transport(rng, label, sources, sinks, pieces, True)
        rng.setstate(state)
        theirs = concave_transport(rng, label, sources, sinks, pieces, False)
        put(ours, "pwl", theirs)
    put(knapsack_le(rng, "knap_le", 60), "knapsack")
    put(knapsack_eq(rng, "knap_eq", 30), "knapsack")
    put(equality_rows(rng, "knap_rows", 4, 30), "knapsack")
    return made


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("folder")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    for name, kind, ours, theirs in write_models(args.folder, args.seed):
        print("%-10s %-9s %s%s" % (name, kind, ours, "" if theirs == ours else " " + theirs))


if __name__ == "__main__":
    main()
