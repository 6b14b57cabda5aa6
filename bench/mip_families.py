#!/usr/bin/env python3
"""Generated MIP families of growing size, written as MPS, for bench/mip_hard_compare.py.

Four families, each drawn from Python's seeded random.Random (the same file
for the same size and seed on every platform and Python 3 version):

  cfl_F_C_sS     capacitated facility location, F facilities x C customers:
                 points in the unit square, demand d_j in 5..35, shipping
                 cost 10 d_j dist(i, j), capacity s_i in 10..160 scaled so
                 that the total is 3 to 4 times the total demand, fixed
                 cost f_i in 7,500..12,500 plus 5,000 s_i / mean capacity.
                 x_ij in [0, 1] continuous, y_i binary;
                     sum_i x_ij = 1                   (every customer served)
                     sum_j d_j x_ij <= s_i y_i        (capacity)
                     x_ij <= y_i                      (the variable upper bounds)
  scp_M_N_sS     set covering, M rows x N columns: every column covers
                 M * density * U(0.5, 1.5) random rows (density 0.05 at 50
                 rows, falling linearly to 0.02 at 200 rows and beyond),
                 every row at least two columns; cost 1..10; x_j binary.
  bpp_N_sS       bin packing, N items of weight 20..100 into bins of
                 capacity 150, as many bins as first-fit decreasing uses:
                 y_b binary (bin used), x_ib binary;
                     sum_b x_ib = 1,  sum_i w_i x_ib <= 150 y_b,  y_b >= y_{b+1}
                 minimizing sum_b y_b.
  cls_P_T_sS     capacitated multi-item lot sizing, P items x T periods:
                 demand 0..200 per item and period, setup cost 200..1000,
                 holding cost 1..5, a shared capacity per period of 1.3 to
                 1.5 times the mean total demand; x_pt production, s_pt
                 stock (s_p0 = 0), y_pt binary setup;
                     s_p,t-1 + x_pt - s_pt = d_pt
                     x_pt <= min(cap, remaining demand of p) y_pt
                     sum_p x_pt <= cap
  (every model minimizes; none has a known optimum: the bench takes the
  best answer of the peers and checks that the answers agree)

    bench/mip_families.py OUTDIR                   (the default sizes)
    bench/mip_families.py OUTDIR --sizes cfl:10x50,scp:100x1000,bpp:40,cls:10x20
"""

import argparse
import math
import os
import random
import sys

# The default ladder of sizes of each family (seed 1).
DEFAULT_SIZES = {
    "cfl": [(10, 50), (20, 100), (30, 200), (50, 400), (100, 1000)],
    "scp": [(50, 500), (100, 1000), (200, 2000), (300, 3000), (400, 4000)],
    "bpp": [(20,), (40,), (60,), (80,), (100,)],
    "cls": [(5, 10), (10, 15), (15, 20), (20, 30), (30, 40)],
}


class Model:
    """Columns (name, cost, upper bound or None, integer) and rows
    (name, sense "E"/"L"/"G", rhs, [(column index, value)])."""

    def __init__(self, name):
        self.name = name
        self.cols = []
        self.rows = []

    def col(self, name, cost, ub=None, integer=False):
        self.cols.append((name, cost, ub, integer))
        return len(self.cols) - 1

    def row(self, name, sense, rhs, entries):
        self.rows.append((name, sense, rhs, entries))


def num(v):
    return "%.12g" % v


def write_mps(model, path):
    by_col = [[] for _ in model.cols]
    for r, (_, _, _, entries) in enumerate(model.rows):
        for j, v in entries:
            by_col[j].append((r, v))
    with open(path, "w") as f:
        f.write("NAME          %s\nROWS\n N  obj\n" % model.name)
        for name, sense, _, _ in model.rows:
            f.write(" %s  %s\n" % (sense, name))
        f.write("COLUMNS\n")
        in_int = False
        for j, (name, cost, _, integer) in enumerate(model.cols):
            if integer != in_int:
                f.write("    M%d  'MARKER'  '%s'\n" % (j, "INTORG" if integer else "INTEND"))
                in_int = integer
            if cost != 0:
                f.write("    %s  obj  %s\n" % (name, num(cost)))
            for r, v in by_col[j]:
                f.write("    %s  %s  %s\n" % (name, model.rows[r][0], num(v)))
            if cost == 0 and not by_col[j]:
                f.write("    %s  obj  0\n" % name)
        if in_int:
            f.write("    M%d  'MARKER'  'INTEND'\n" % len(model.cols))
        f.write("RHS\n")
        for name, _, rhs, _ in model.rows:
            if rhs != 0:
                f.write("    rhs  %s  %s\n" % (name, num(rhs)))
        f.write("BOUNDS\n")
        for name, _, ub, _ in model.cols:
            if ub is not None:
                f.write(" UP bnd  %s  %s\n" % (name, num(ub)))
        f.write("ENDATA\n")


def cfl(nf, nc, seed):
    g = random.Random(seed * 1000003 + nf * 1009 + nc)
    m = Model("cfl_%d_%d_s%d" % (nf, nc, seed))
    fp = [(g.random(), g.random()) for _ in range(nf)]
    cp = [(g.random(), g.random()) for _ in range(nc)]
    d = [g.randint(5, 35) for _ in range(nc)]
    s = [g.randint(10, 160) for _ in range(nf)]
    ratio = g.uniform(3.0, 4.0)
    scale = ratio * sum(d) / sum(s)
    s = [math.ceil(v * scale) for v in s]
    mean = sum(s) / nf
    fixed = [g.randint(7500, 12500) + round(5000 * v / mean) for v in s]
    y = [m.col("y%d" % i, fixed[i], 1, True) for i in range(nf)]
    x = [[m.col("x%d_%d" % (i, j), round(10 * d[j] * math.dist(fp[i], cp[j]), 3), 1)
          for j in range(nc)] for i in range(nf)]
    for j in range(nc):
        m.row("dem%d" % j, "E", 1, [(x[i][j], 1.0) for i in range(nf)])
    for i in range(nf):
        m.row("cap%d" % i, "L", 0, [(x[i][j], float(d[j])) for j in range(nc)] + [(y[i], -s[i])])
    for i in range(nf):
        for j in range(nc):
            m.row("vub%d_%d" % (i, j), "L", 0, [(x[i][j], 1.0), (y[i], -1.0)])
    return m


def scp(nr, ncol, seed):
    g = random.Random(seed * 1000003 + nr * 1009 + ncol)
    m = Model("scp_%d_%d_s%d" % (nr, ncol, seed))
    density = max(0.02, min(0.05, 0.05 - 0.03 * (nr - 50) / 150))
    cover = []
    for _ in range(ncol):
        k = max(1, round(nr * density * g.uniform(0.5, 1.5)))
        cover.append(g.sample(range(nr), k))
    rows = [[] for _ in range(nr)]
    for j, c in enumerate(cover):
        for r in c:
            rows[r].append(j)
    for r in range(nr):
        while len(rows[r]) < 2:
            j = g.randrange(ncol)
            if j not in rows[r]:
                rows[r].append(j)
    cols = [m.col("c%d" % j, g.randint(1, COST_RANGE), 1, True) for j in range(ncol)]
    for r in range(nr):
        m.row("r%d" % r, "G", 1, [(cols[j], 1.0) for j in sorted(rows[r])])
    return m


def bpp(n, seed, capacity=150):
    g = random.Random(seed * 1000003 + n)
    m = Model("bpp_%d_s%d" % (n, seed))
    w = [g.randint(20, 100) for _ in range(n)]
    loads = []
    for v in sorted(w, reverse=True):
        for b, load in enumerate(loads):
            if load + v <= capacity:
                loads[b] += v
                break
        else:
            loads.append(v)
    nb = len(loads)
    y = [m.col("y%d" % b, 1, 1, True) for b in range(nb)]
    x = [[m.col("x%d_%d" % (i, b), 0, 1, True) for b in range(nb)] for i in range(n)]
    for i in range(n):
        m.row("item%d" % i, "E", 1, [(x[i][b], 1.0) for b in range(nb)])
    for b in range(nb):
        m.row("cap%d" % b, "L", 0, [(x[i][b], float(w[i])) for i in range(n)] + [(y[b], -capacity)])
    for b in range(nb - 1):
        m.row("sym%d" % b, "G", 0, [(y[b], 1.0), (y[b + 1], -1.0)])
    return m


def cls(npr, nt, seed):
    g = random.Random(seed * 1000003 + npr * 1009 + nt)
    m = Model("cls_%d_%d_s%d" % (npr, nt, seed))
    d = [[g.randint(0, 200) for _ in range(nt)] for _ in range(npr)]
    setup = [g.randint(200, 1000) for _ in range(npr)]
    hold = [g.randint(1, 5) for _ in range(npr)]
    cap = round(g.uniform(1.3, 1.5) * sum(map(sum, d)) / nt)
    x = [[m.col("x%d_%d" % (p, t), 0) for t in range(nt)] for p in range(npr)]
    s = [[m.col("s%d_%d" % (p, t), hold[p]) for t in range(nt)] for p in range(npr)]
    y = [[m.col("y%d_%d" % (p, t), setup[p], 1, True) for t in range(nt)] for p in range(npr)]
    for p in range(npr):
        for t in range(nt):
            entries = [(x[p][t], 1.0), (s[p][t], -1.0)]
            if t > 0:
                entries.append((s[p][t - 1], 1.0))
            m.row("bal%d_%d" % (p, t), "E", d[p][t], entries)
            big = min(cap, sum(d[p][t:]))
            m.row("set%d_%d" % (p, t), "L", 0, [(x[p][t], 1.0), (y[p][t], -float(big))])
    for t in range(nt):
        m.row("cap%d" % t, "L", cap, [(x[p][t], 1.0) for p in range(npr)])
    return m


# Costs of the set-covering columns are drawn in 1..COST_RANGE: a narrow range
# makes many covers nearly tie, which is what makes the larger ones hard.
COST_RANGE = 10

GENERATORS = {"cfl": cfl, "scp": scp, "bpp": bpp, "cls": cls}


def parse_sizes(text):
    """"cfl:10x50,bpp:40" -> [("cfl", (10, 50)), ("bpp", (40,))]."""
    out = []
    for item in text.split(","):
        if not item:
            continue
        fam, _, dims = item.partition(":")
        if fam not in GENERATORS or not dims:
            raise SystemExit("bad size %r (family:AxB, families %s)" % (item, ", ".join(GENERATORS)))
        out.append((fam, tuple(int(v) for v in dims.split("x"))))
    return out


def default_sizes():
    return [(fam, dims) for fam, ladder in DEFAULT_SIZES.items() for dims in ladder]


def generate(outdir, sizes, seed=1):
    """Writes the models (unless already there) and returns [(family, name, path)]."""
    os.makedirs(outdir, exist_ok=True)
    out = []
    for fam, dims in sizes:
        gen = GENERATORS[fam]
        name = "%s_%s_s%d" % (fam, "_".join(str(v) for v in dims), seed)
        path = os.path.join(outdir, name + ".mps")
        if not os.path.exists(path):
            model = gen(*dims, seed)
            tmp = path + ".tmp"
            write_mps(model, tmp)
            os.replace(tmp, path)
        out.append((fam, name, path))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("outdir")
    ap.add_argument("--sizes", default="", help="family:AxB,... (default: every default size)")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    sizes = parse_sizes(args.sizes) if args.sizes else default_sizes()
    for fam, name, path in generate(args.outdir, sizes, args.seed):
        print(path)


if __name__ == "__main__":
    sys.exit(main())
