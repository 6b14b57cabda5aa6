#!/usr/bin/env python3
"""Generated set-partitioning and assignment models for the heuristics bench.

Writes one MPS file per model into a folder, with an optima.tsv for the
models whose optimum the generator knows (the assignments, by the
Hungarian method); bench/mip_heuristics_compare.py reads the folder like a
MIPLIB one.

  part_mM_eE_cK_sS   exact cover of M rows: a planted partition into blocks
                     of 2 to 4 rows, then E random columns of 2 to 4 rows,
                     the columns shuffled so that the planted ones are not
                     first; cost K: 2 the column's size plus a draw in
                     0..4, 3 the size plus 1 on about 70 % of the random
                     columns (the planted ones keep their size).  Every
                     row is an equality "= 1" over binaries.
  assign_nN_sS       N x N assignment: x_ij binary, each worker takes one
                     job and each job one worker, costs 1 + a draw modulo
                     20.

The shapes are those of the tests' generators (the set-partitioning solve
tests and the assignment model of tests/mip/random_mip.h); the draws come
from the same linear congruential stream as random_mip.h, so the
assignment models are the tests' own and the set-partitioning ones are of
the same family.  The output is the same on every platform.

    bench/heur_models_gen.py OUTDIR
"""

import os
import sys

# (rows, extra columns, cost kind, seed)
PARTITIONS = [(60, 150, 2, 2), (60, 150, 2, 6), (60, 300, 2, 5), (60, 300, 2, 8),
              (60, 400, 3, 2), (100, 600, 2, 3), (150, 1200, 2, 4), (200, 2000, 3, 5)]
# (size, seed)
ASSIGNMENTS = [(8, 5), (12, 6), (30, 7), (60, 8)]


class Lcg:
    """The stream of tests/mip/random_mip.h."""

    def __init__(self, seed):
        self.s = seed & 0xFFFFFFFFFFFFFFFF

    def next(self):
        self.s = (self.s * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        return self.s >> 33

    def below(self, n):
        return self.next() % n

    def shuffle(self, items):
        for i in range(len(items) - 1, 0, -1):
            k = self.below(i + 1)
            items[i], items[k] = items[k], items[i]


def partition_model(m, extra, cost_kind, seed):
    g = Lcg(seed)
    rows = list(range(m))
    g.shuffle(rows)
    columns = []
    r = 0
    while r < m:
        size = 2 + g.below(3)
        if m - r - size == 1 or r + size > m:
            size = m - r
        columns.append(sorted(rows[r:r + size]))
        r += size
    planted = len(columns)
    for _ in range(extra):
        size = 2 + g.below(3)
        col = []
        while len(col) < size:
            k = g.below(m)
            if k not in col:
                col.append(k)
        columns.append(sorted(col))
    cost = []
    for j, col in enumerate(columns):
        c = float(len(col))
        if cost_kind == 2:
            c += g.below(5)
        elif cost_kind == 3:
            c += 0.0 if j < planted or g.below(100) < 30 else 1.0
        cost.append(c)
    perm = list(range(len(columns)))
    g.shuffle(perm)
    columns = [columns[p] for p in perm]
    cost = [cost[p] for p in perm]
    row_entries = [[] for _ in range(m)]
    for j, col in enumerate(columns):
        for i in col:
            row_entries[i].append((j, 1.0))
    return cost, row_entries


def assignment_model(n, seed):
    g = Lcg(seed)
    cost = [1.0 + g.next() % 20 for _ in range(n * n)]
    row_entries = []
    for i in range(n):
        row_entries.append([(i * n + j, 1.0) for j in range(n)])   # worker i
        row_entries.append([(j * n + i, 1.0) for j in range(n)])   # job i
    return cost, row_entries


def assignment_optimum(n, cost):
    """The least cost of an n x n assignment (Hungarian method, O(n^3))."""
    inf = float("inf")
    u = [0.0] * (n + 1)
    v = [0.0] * (n + 1)
    match = [0] * (n + 1)      # match[job] = worker, 1-based, 0 for none
    way = [0] * (n + 1)
    for i in range(1, n + 1):
        match[0] = i
        j0 = 0
        least = [inf] * (n + 1)
        used = [False] * (n + 1)
        while True:
            used[j0] = True
            i0, delta, j1 = match[j0], inf, 0
            for j in range(1, n + 1):
                if used[j]:
                    continue
                cur = cost[(i0 - 1) * n + (j - 1)] - u[i0] - v[j]
                if cur < least[j]:
                    least[j], way[j] = cur, j0
                if least[j] < delta:
                    delta, j1 = least[j], j
            for j in range(n + 1):
                if used[j]:
                    u[match[j]] += delta
                    v[j] -= delta
                else:
                    least[j] -= delta
            j0 = j1
            if match[j0] == 0:
                break
        while j0:
            j1 = way[j0]
            match[j0] = match[j1]
            j0 = j1
    return sum(cost[(match[j] - 1) * n + (j - 1)] for j in range(1, n + 1))


def write_mps(path, name, cost, row_entries):
    """Equality rows "= 1" over binary columns, minimizing, in fixed-column
    MPS (fields at columns 2, 5, 15, 25, 40 and 50), names of at most 8
    characters."""
    ncols = len(cost)
    col_rows = [[] for _ in range(ncols)]
    for i, entries in enumerate(row_entries):
        for j, a in entries:
            col_rows[j].append((i, a))

    def entry(col, row, value):
        return "    %-8s  %-8s  %12s\n" % (col, row, "%.12g" % value)

    with open(path, "w") as f:
        f.write("NAME          %s\nROWS\n N  OBJ\n" % name)
        for i in range(len(row_entries)):
            f.write(" E  R%d\n" % i)
        f.write("COLUMNS\n")
        f.write("    MARKER    'MARKER'                 'INTORG'\n")
        for j in range(ncols):
            f.write(entry("C%d" % j, "OBJ", cost[j]))
            for i, a in col_rows[j]:
                f.write(entry("C%d" % j, "R%d" % i, a))
        f.write("    MARKER    'MARKER'                 'INTEND'\nRHS\n")
        for i in range(len(row_entries)):
            f.write(entry("RHS", "R%d" % i, 1.0))
        f.write("BOUNDS\n")
        for j in range(ncols):
            f.write(" UP BND       %-8s  %12s\n" % ("C%d" % j, "1"))
        f.write("ENDATA\n")


def generate(outdir):
    """Writes the models into outdir; returns their names."""
    os.makedirs(outdir, exist_ok=True)
    names, optima = [], []
    for m, extra, kind, seed in PARTITIONS:
        name = "part_m%d_e%d_c%d_s%d" % (m, extra, kind, seed)
        cost, rows = partition_model(m, extra, kind, seed)
        write_mps(os.path.join(outdir, name + ".mps"), name, cost, rows)
        names.append(name)
    for n, seed in ASSIGNMENTS:
        name = "assign_n%d_s%d" % (n, seed)
        cost, rows = assignment_model(n, seed)
        write_mps(os.path.join(outdir, name + ".mps"), name, cost, rows)
        names.append(name)
        optima.append((name, assignment_optimum(n, cost)))
    with open(os.path.join(outdir, "optima.tsv"), "w") as f:
        for name, z in optima:
            f.write("%s\t%.17g\n" % (name, z))
    return names


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: %s OUTDIR" % sys.argv[0])
    for name in generate(sys.argv[1]):
        print(name)


if __name__ == "__main__":
    main()
