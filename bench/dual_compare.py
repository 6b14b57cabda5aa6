#!/usr/bin/env python3
"""Our dual simplex against CLP's and HiGHS's, on the netlib LPs and on generated LP families.

For every model it runs, one after the other, with presolve off and one thread,

    <example program> FILE Method=1 Presolve=0 Threads=1
    clp FILE -presolve off -dualsimplex -sec LIMIT
    node bench/highs_simplex.mjs FILE --time-limit LIMIT   (HiGHS, npm WebAssembly build)

and prints the status, iterations and solve time of each (our and CLP's
reported time; HiGHS's read-free solve time measured inside node), the
ratios ours / CLP and ours / HiGHS of times and iterations, and whether the
three objectives agree (with optima.tsv too for netlib).  The summary gives
the geometric means of the ratios over the models all three solved, over
all of them and over those where some run took more than 0.1 s.

The generated families (--families) are LP relaxations written as MPS by
the seeded generators below, of growing size:

    facility  capacitated facility location, m facilities x n customers:
              sum_i x_ij = 1, sum_j d_j x_ij <= s_i y_i, x_ij <= y_i
    cover     set covering, m elements x n sets, each set covering 2..k
              random elements, costs 1..100, 0 <= x <= 1
    transport transportation, m sources x n sinks, dense, supplies and
              demands balanced to a 1.2 surplus

    bench/dual_compare.py                                   # netlib
    bench/dual_compare.py --models maros-r7,fit2p,woodw --repeat 3
    bench/dual_compare.py --families --sizes small,medium    # generated LPs
    bench/dual_compare.py --families --write-only DIR        # just write the MPS files
    bench/dual_compare.py --baseline /work/main/build/release/ksm_example --models fit2p
"""

import argparse
import gzip
import os
import random
import re
import shutil
import statistics
import sys
import tempfile

import clp_compare

HERE = os.path.dirname(os.path.abspath(__file__))
NUMBER = clp_compare.NUMBER
LONG_RUN = 0.1

# Family sizes by name; every size of every family is (m, n, seed).
FAMILIES = {
    "facility": {"small": [(20, 100)], "medium": [(50, 300), (100, 600)],
                 "large": [(150, 1000)]},
    "cover": {"small": [(200, 1000)], "medium": [(1000, 10000), (2000, 40000)],
              "large": [(5000, 100000)]},
    "transport": {"small": [(30, 60)], "medium": [(100, 300), (200, 600)],
                  "large": [(500, 1000)]},
}


def mps_number(v):
    """v in at most 12 characters (the width of a fixed MPS number field)."""
    for digits in (12, 11, 10, 9, 8, 7):
        text = "%.*g" % (digits, v)
        if len(text) <= 12:
            return text
    return "%.6g" % v


class MpsWriter:
    """Writes a minimisation LP in fixed MPS (names of at most 8 characters),
    which every reader of the three solvers takes."""

    def __init__(self, path, name):
        self.f = open(path, "w")
        self.name = name
        self.rows = []  # (name, sense 'E'|'L'|'G', rhs)
        self.cols = []  # (name, cost, [(row, coef)], lo, up)

    def row(self, name, sense, rhs):
        self.rows.append((name, sense, rhs))
        return name

    def col(self, name, cost, entries, lo=0.0, up=None):
        self.cols.append((name, cost, entries, lo, up))

    def close(self):
        w = self.f.write
        line = "    %-8s  %-8s  %s\n"
        w("NAME          %s\nROWS\n N  COST\n" % self.name)
        for name, sense, _ in self.rows:
            w(" %s  %s\n" % (sense, name))
        w("COLUMNS\n")
        for name, cost, entries, _, _ in self.cols:
            if cost != 0:
                w(line % (name, "COST", mps_number(cost)))
            for r, a in entries:
                w(line % (name, r, mps_number(a)))
        w("RHS\n")
        for name, _, rhs in self.rows:
            if rhs != 0:
                w(line % ("RHS", name, mps_number(rhs)))
        w("BOUNDS\n")
        for name, _, _, lo, up in self.cols:
            if lo != 0:
                w(" LO BND       %-8s  %s\n" % (name, mps_number(lo)))
            if up is not None:
                w(" UP BND       %-8s  %s\n" % (name, mps_number(up)))
        w("ENDATA\n")
        self.f.close()


def gen_facility(path, m, n, seed):
    rng = random.Random(seed)
    fx = [(rng.uniform(0, 1), rng.uniform(0, 1)) for _ in range(m)]
    cx = [(rng.uniform(0, 1), rng.uniform(0, 1)) for _ in range(n)]
    d = [rng.randint(5, 35) for _ in range(n)]
    total = sum(d)
    cap = [rng.randint(10, 160) for _ in range(m)]
    scale = 3.0 * total / sum(cap)
    cap = [round(c * scale) for c in cap]
    fixed = [rng.randint(0, 90) + rng.randint(100, 110) * (c ** 0.5) for c in cap]
    mw = MpsWriter(path, "FAC%dx%d" % (m, n))
    for j in range(n):
        mw.row("A%d" % j, "E", 1.0)
    for i in range(m):
        mw.row("C%d" % i, "L", 0.0)
    for i in range(m):
        for j in range(n):
            mw.row("V%d_%d" % (i, j), "L", 0.0)
    for i in range(m):
        entries = [("C%d" % i, -float(cap[i]))] + [("V%d_%d" % (i, j), -1.0) for j in range(n)]
        mw.col("Y%d" % i, fixed[i], entries, 0.0, 1.0)
    for i in range(m):
        for j in range(n):
            dist = ((fx[i][0] - cx[j][0]) ** 2 + (fx[i][1] - cx[j][1]) ** 2) ** 0.5
            mw.col("X%d_%d" % (i, j), round(10 * dist * d[j], 3),
                   [("A%d" % j, 1.0), ("C%d" % i, float(d[j])), ("V%d_%d" % (i, j), 1.0)],
                   0.0, 1.0)
    mw.close()


def gen_cover(path, m, n, seed):
    rng = random.Random(seed)
    k = max(3, min(20, m // 50))
    sets = [rng.sample(range(m), rng.randint(2, k)) for _ in range(n)]
    covered = set(e for s in sets for e in s)
    for e in range(m):  # every element covered at least twice
        if e not in covered:
            sets[rng.randrange(n)].append(e)
    mw = MpsWriter(path, "COV%dx%d" % (m, n))
    for e in range(m):
        mw.row("E%d" % e, "G", 1.0)
    for j, s in enumerate(sets):
        mw.col("S%d" % j, rng.randint(1, 100), [("E%d" % e, 1.0) for e in sorted(set(s))], 0.0, 1.0)
    mw.close()


def gen_transport(path, m, n, seed):
    rng = random.Random(seed)
    demand = [rng.randint(10, 100) for _ in range(n)]
    supply = [rng.randint(10, 100) for _ in range(m)]
    scale = 1.2 * sum(demand) / sum(supply)
    supply = [s * scale for s in supply]
    px = [(rng.uniform(0, 100), rng.uniform(0, 100)) for _ in range(m + n)]
    mw = MpsWriter(path, "TRA%dx%d" % (m, n))
    for i in range(m):
        mw.row("S%d" % i, "L", supply[i])
    for j in range(n):
        mw.row("D%d" % j, "G", float(demand[j]))
    for i in range(m):
        for j in range(n):
            a, b = px[i], px[m + j]
            cost = round(((a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2) ** 0.5 + rng.uniform(0, 5), 2)
            mw.col("X%d_%d" % (i, j), cost, [("S%d" % i, 1.0), ("D%d" % j, 1.0)])
    mw.close()


GENERATORS = {"facility": gen_facility, "cover": gen_cover, "transport": gen_transport}


def write_families(folder, families, sizes, seed):
    """Writes the generated models into folder; returns their paths in order."""
    paths = []
    for fam in families:
        for size in sizes:
            for m, n in FAMILIES[fam][size]:
                path = os.path.join(folder, "%s-%dx%d.mps" % (fam, m, n))
                if not os.path.exists(path):
                    GENERATORS[fam](path, m, n, seed)
                paths.append(path)
    return paths


def parse_highs(text):
    """The "key: value" lines of highs_simplex.mjs; r.time is its solve time."""
    r = clp_compare.Result()
    for line in text.splitlines():
        key, _, value = line.partition(":")
        value = value.strip()
        num = re.match(NUMBER, value)
        if key == "status":
            r.status = clp_compare.classify(value) or value.lower()
        elif key == "iterations" and num:
            r.iterations = int(float(num.group(0)))
        elif key == "objective" and num:
            r.objective = float(num.group(0))
        elif key == "solve" and num:
            r.time = float(num.group(0))
        elif key == "error":
            r.status, r.note = "error", value
    return r


def plain_mps(path, folder):
    """The model as an uncompressed MPS file (the npm package reads plain text)."""
    if not path.endswith(".gz"):
        return path, False
    out = os.path.join(folder, clp_compare.model_name(path) + ".mps")
    with gzip.open(path, "rb") as src, open(out, "wb") as dst:
        shutil.copyfileobj(src, dst)
    return out, True


def best_of(runs):
    """The run with the median reported time among runs that ended optimal (else the first)."""
    ok = [r for r in runs if r.status == "optimal" and r.time is not None]
    if not ok:
        return runs[0]
    ok.sort(key=lambda r: r.time)
    return ok[(len(ok) - 1) // 2]


def ratio(a, b):
    if a is None or b is None:
        return None
    return max(a, clp_compare.TIME_FLOOR) / max(b, clp_compare.TIME_FLOOR)



def example_program(path):
    """Our example program: path, or the release build's; None (with a message) when missing."""
    example = path or os.path.normpath(os.path.join(HERE, "..", "build/release/ksm_example"))
    if not os.path.exists(example):
        print("example program not found; build ksm_example or pass --example", file=sys.stderr)
        return None
    return example


def model_paths(args, tmp):
    """The models of a run and their known optima: the generated families of
    args.family and args.sizes (written to args.gen_dir, else tmp) with
    --families, else the MPS files of args.data; kept to args.models."""
    if args.families:
        folder = args.gen_dir or tmp
        os.makedirs(folder, exist_ok=True)
        families = [f for f in args.family.split(",") if f]
        sizes = [s for s in args.sizes.split(",") if s]
        paths = write_families(folder, families, sizes, args.seed)
        optima = {}
    else:
        paths = sorted(os.path.join(args.data, f) for f in os.listdir(args.data)
                       if f.endswith(".mps.gz") or f.endswith(".mps"))
        optima = clp_compare.read_optima(args.data)
    if args.models:
        wanted = {m.strip().lower() for m in args.models.split(",") if m.strip()}
        paths = [p for p in paths if clp_compare.model_name(p).lower() in wanted]
    return paths, optima

def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--data", default=clp_compare.DEFAULT_DATA, help="folder of netlib models")
    ap.add_argument("--models", default=None, help="comma-separated model names to run")
    ap.add_argument("--families", action="store_true", help="the generated families instead")
    ap.add_argument("--family", default="facility,cover,transport",
                    help="comma-separated families (default all)")
    ap.add_argument("--sizes", default="small,medium", help="small,medium,large")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--gen-dir", default=None, help="folder for the generated MPS files (kept)")
    ap.add_argument("--write-only", default=None, metavar="DIR",
                    help="write the generated models into DIR and stop")
    ap.add_argument("--example", default=None, help="our example program")
    ap.add_argument("--baseline", default=None,
                    help="a second build of the example program, run alternately with ours")
    ap.add_argument("--clp", default="clp")
    ap.add_argument("--node", default="node")
    ap.add_argument("--no-clp", action="store_true")
    ap.add_argument("--no-highs", action="store_true")
    ap.add_argument("--repeat", type=int, default=1,
                    help="runs per solver and model; the median time is shown")
    ap.add_argument("--timeout", type=float, default=600.0, help="seconds per run")
    ap.add_argument("--extra", action="append", default=[],
                    help="further NAME=VALUE argument for our program (repeatable)")
    args = ap.parse_args(argv)

    families = [f for f in args.family.split(",") if f]
    sizes = [s for s in args.sizes.split(",") if s]
    if args.write_only:
        os.makedirs(args.write_only, exist_ok=True)
        for p in write_families(args.write_only, families, sizes, args.seed):
            print(p)
        return 0

    example = example_program(args.example)
    if example is None:
        return 2
    clp = None if args.no_clp else shutil.which(args.clp)
    if not args.no_clp and clp is None:
        print("clp not found (apt-get install -y -q coinor-clp), or pass --no-clp", file=sys.stderr)
        return 2
    tmp = tempfile.mkdtemp(prefix="dual_compare")
    try:
        paths, optima = model_paths(args, tmp)
        return run_all(args, example, clp, paths, optima, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def run_all(args, example, clp, paths, optima, tmp):
    ours_argv = ["Method=1", "Presolve=0", "Threads=1"] + args.extra
    cols = [("ours", lambda p, q: [example, p] + ours_argv, clp_compare.parse_ours)]
    if args.baseline:
        cols.append(("base", lambda p, q: [args.baseline, p] + ours_argv, clp_compare.parse_ours))
    if clp:
        cols.append(("clp", lambda p, q: [clp, p, "-sec", str(int(args.timeout)), "-presolve",
                                          "off", "-dualsimplex"], clp_compare.parse_clp))
    if not args.no_highs:
        script = os.path.join(HERE, "highs_simplex.mjs")
        cols.append(("highs", lambda p, q: [args.node, script, q, "--time-limit",
                                            str(args.timeout)], parse_highs))
    names = [c[0] for c in cols]
    peers = names[1:]
    head = "%-22s" % "model" + "".join("%-6s %8s %8s " % (n, "iter", "t") for n in names)
    head += "".join("%7s %7s " % ("t/" + n[:4], "i/" + n[:4]) for n in peers) + " obj"
    print("dual simplex, presolve off, one thread; t: solve seconds (median of %d); "
          "ratios ours / peer" % args.repeat)
    print(head)
    print("-" * len(head))
    ratios = {n: ([], [], [], []) for n in peers}  # t all, it all, t long, it long
    failures = 0
    for path in paths:
        name = clp_compare.model_name(path)
        known = optima.get(name.lower())
        plain, made = plain_mps(path, tmp)
        runs = {n: [] for n in names}
        for _ in range(max(1, args.repeat)):
            for n, argv_of, parser in cols:
                runs[n].append(clp_compare.solve(argv_of(path, plain), parser, args.timeout + 30))
        if made:
            os.remove(plain)
        res = {n: best_of(runs[n]) for n in names}
        ref = known if known is not None else res["ours"].objective
        ok = {n: res[n].status == "optimal" and clp_compare.agrees(res[n].objective, ref)
              for n in names}
        failures += not ok["ours"]
        line = "%-22s" % name
        for n in names:
            r = res[n]
            st = r.status if r.status != "optimal" else "opt"
            line += "%-6s %8s %8s " % (st[:6], clp_compare.fmt(r.iterations, "d"),
                                       clp_compare.fmt(r.time, ".3f"))
        long_run = any((res[n].time or 0) > LONG_RUN for n in names)
        for n in peers:
            tr = ir = None
            if ok["ours"] and res[n].status == "optimal":
                tr = ratio(res["ours"].time, res[n].time)
                if res[n].iterations:
                    ir = max(res["ours"].iterations or 1, 1) / res[n].iterations
                ratios[n][0].append(tr)
                ratios[n][1].append(ir)
                if long_run:
                    ratios[n][2].append(tr)
                    ratios[n][3].append(ir)
            line += "%7s %7s " % (clp_compare.fmt(tr, ".2f"), clp_compare.fmt(ir, ".2f"))
        line += " " + ("same" if all(ok[n] or res[n].status != "optimal" for n in names)
                       and ok["ours"] else "DIFF" if res["ours"].status == "optimal" else "-")
        print(line, flush=True)
    print("-" * len(head))
    for n in peers:
        t_all, i_all, t_long, i_long = (clp_compare.geomean(v) for v in ratios[n])
        print("ours / %-6s geomean time %s iterations %s over %d models; above %.1f s: "
              "time %s iterations %s over %d" % (
                  n, clp_compare.fmt(t_all, ".3f"), clp_compare.fmt(i_all, ".3f"),
                  len(ratios[n][0]), LONG_RUN, clp_compare.fmt(t_long, ".3f"),
                  clp_compare.fmt(i_long, ".3f"), len(ratios[n][2])))
    print("models ours did not solve to the reference objective: %d" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
