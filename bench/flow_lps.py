#!/usr/bin/env python3
"""Large generated LPs for the dual simplex's worker team, written as MPS files.

Two families, both deterministic for a given kind, row count and seed:

  transport  sparse transportation model: S sources (rows "<=", their
             supply) and D = 4 S sinks (rows ">=", their demand); every sink
             is joined to its home source (sink j to source j mod S) and to
             7 further random sources, with costs 1..1000.  Each source's
             supply is 1.3 times the demand of the sinks it is home to, so
             the home arcs alone make a feasible point.  Rows = S + D,
             columns = 8 D.
  mcf        multicommodity flow: a directed graph of N nodes and A = 4 N
             arcs (a ring of dear arcs of cost 1000 and ample capacity that
             keeps every commodity feasible, the rest random with costs
             1..100 and capacities 200..1000), K commodities, each shipped
             from one node to a fiftieth of the others (at least 5),
             5..50 units to each.  Rows: one flow
             balance per (commodity, node), K N equalities, and one joint
             capacity per arc, sum over commodities <= capacity, A rows.
             Columns = K A.  N grows with the row count (N = rows / 50,
             at least 100), K = (rows - A) / N.

Fixed MPS with names of at most 8 characters, which every reader takes.

    bench/flow_lps.py --kind mcf --rows 50000 --seed 1 /tmp/mcf50k.mps
    bench/flow_lps.py --kind transport --rows 200000 /tmp/tr200k.mps

write_model(path, kind, rows, seed) is the same for other scripts
(team_threads.py --generated uses it).
"""

import argparse
import random
import sys

KINDS = ("transport", "mcf")


def transport(rows, rng):
    """Returns (row senses, rhs, columns); a column is (cost, ub, [(row, value)])."""
    sources = max(2, rows // 5)
    sinks = max(2, rows - sources)
    demand = [rng.randint(1, 100) for _ in range(sinks)]
    home_load = [0] * sources
    for j in range(sinks):
        home_load[j % sources] += demand[j]
    supply = [max(1, (13 * h + 9) // 10) for h in home_load]
    senses = ["L"] * sources + ["G"] * sinks
    rhs = supply + demand
    cols = []
    for j in range(sinks):
        picked = [j % sources]
        while len(picked) < min(8, sources):
            i = rng.randrange(sources)
            if i not in picked:
                picked.append(i)
        for i in sorted(picked):
            cols.append((rng.randint(1, 1000), None, [(i, 1.0), (sources + j, 1.0)]))
    return senses, rhs, cols


def mcf(rows, rng):
    """Multicommodity flow (see the module text)."""
    nodes = max(100, rows // 50)
    arcs = [(i, (i + 1) % nodes, 1000, 10 ** 6) for i in range(nodes)]
    while len(arcs) < 4 * nodes:
        t, h = rng.randrange(nodes), rng.randrange(nodes)
        if t != h:
            arcs.append((t, h, rng.randint(1, 100), rng.randint(200, 1000)))
    commodities = max(1, (rows - len(arcs)) // nodes)
    balance_rows = commodities * nodes
    senses = ["E"] * balance_rows + ["L"] * len(arcs)
    rhs = [0] * balance_rows + [u for (_, _, _, u) in arcs]
    for k in range(commodities):
        # inflow - outflow = balance: the origin ships to a fiftieth of
        # the other nodes (at least 5).
        o = rng.randrange(nodes)
        total = 0
        for d in rng.sample([v for v in range(nodes) if v != o], max(5, nodes // 50)):
            amount = rng.randint(5, 50)
            rhs[k * nodes + d] = amount
            total += amount
        rhs[k * nodes + o] = -total
    cols = []
    for k in range(commodities):
        base = k * nodes
        for a, (t, h, c, _) in enumerate(arcs):
            cols.append((c, None, [(base + t, -1.0), (base + h, 1.0), (balance_rows + a, 1.0)]))
    return senses, rhs, cols


def write_mps(path, name, senses, rhs, cols):
    with open(path, "w") as f:
        w = f.write
        w("NAME          %s\nROWS\n N  obj\n" % name)
        for i, s in enumerate(senses):
            w(" %s  r%d\n" % (s, i))
        w("COLUMNS\n")
        for j, (c, _, entries) in enumerate(cols):
            name_j = "c%d" % j
            w("    %-8s  %-8s  %12s\n" % (name_j, "obj", "%g" % c))
            for i, v in entries:
                w("    %-8s  %-8s  %12s\n" % (name_j, "r%d" % i, "%g" % v))
        w("RHS\n")
        for i, b in enumerate(rhs):
            if b != 0:
                w("    %-8s  %-8s  %12s\n" % ("rhs", "r%d" % i, "%g" % b))
        bounded = [(j, u) for j, (_, u, _) in enumerate(cols) if u is not None]
        if bounded:
            w("BOUNDS\n")
            for j, u in bounded:
                w(" UP %-8s  %-8s  %12s\n" % ("bnd", "c%d" % j, "%g" % u))
        w("ENDATA\n")


def write_model(path, kind, rows, seed):
    """Writes one model; returns (rows, columns, nonzeros)."""
    if kind not in KINDS:
        raise ValueError("kind must be one of %s" % ", ".join(KINDS))
    rng = random.Random("%s-%d-%d" % (kind, rows, seed))
    senses, rhs, cols = (transport if kind == "transport" else mcf)(rows, rng)
    write_mps(path, "%s%d" % (kind[:3], rows), senses, rhs, cols)
    return len(senses), len(cols), sum(len(e) for (_, _, e) in cols)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kind", choices=KINDS, default="mcf")
    ap.add_argument("--rows", type=int, default=50000, help="about this many rows")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("path")
    args = ap.parse_args(argv)
    m, n, nnz = write_model(args.path, args.kind, args.rows, args.seed)
    print("%s: %d rows, %d columns, %d nonzeros" % (args.path, m, n, nnz))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
