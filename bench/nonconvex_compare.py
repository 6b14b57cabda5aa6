#!/usr/bin/env python3
"""Quadratic models, convex and non-convex, solved by us and by Bonmin.

Run by hand, not by ctest.  The script writes generated models in the plain
text form of bench/qmodel_file.h and solves each, one run at a time and side
by side, with

    nonconvex_solve FILE TimeLimit=T Threads=1 MIPGap=1e-6   our C interface
    bonmin_host FILE T                                       Bonmin's B-BB

(nonconvex_solve sets NonConvex 2; MIPGap 1e-6 asks for the optimum to the
tolerance of the comparisons, as Bonmin's default gaps of 0 do.)

Families (several seeds and sizes each):

    boxqp     min 1/2 x'Qx + c'x on [0, 1]^n, Q indefinite with integer
              entries in [-50, 50] at density 0.5 (n = 10, 20, 40, 60);
              for n <= 12 the known optimum comes from enumerating the 3^n
              faces (nonconvex_solve --enumerate)
    pooling   Haverly's pooling problems 1-3 (known optima -400, -600,
              -750) and random pooling instances in the same p-formulation
              (bilinear quality balances of the pools)
    bilinear  bilinear QCQPs: products of bounded columns in the objective
              and the rows, feasible at a random point by construction
    miqp      MIQPs with products of binaries and continuous columns: fixed
              and per-unit costs, discounts z_i y_j, a demand row, on/off
              rows y_j <= U z_j and a cardinality row
    miqcp     convex MIQCPs: cardinality-constrained portfolios, max the
              return under x' (F F' + D) x <= r, sum x = 1, at most n/4
              assets held, each held one at least a minimum share
              (n = 20, 40, 60)

Recorded per run: status, objective, best bound, root bound, nodes, time and
the largest violations of the returned point (rows and bounds; integrality),
recomputed from the file.  On
the non-convex families Bonmin is a local method and its value an upper
bound: ours must not exceed it (1e-6 relative).  Goals: every box QP with
n <= 10 and every Haverly problem reaches its known optimum; on the convex
MIQCPs (where Bonmin is exact) the shifted geometric-mean time (shift 1 s)
is at most 0.5 times Bonmin's.

Bonmin comes from Debian and is needed by this bench only:

    apt-get -y -q install coinor-libbonmin-dev
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
    ninja -C build/release nonconvex_solve bonmin_host
    bench/nonconvex_compare.py                      # every family
    bench/nonconvex_compare.py --families pooling,miqcp --time-limit 30
    bench/nonconvex_compare.py --json out.json      # also the raw results

Without bonmin_host only our side runs.  Our non-convex side needs the
quadratic reformulation, the product relaxations and spatial branching;
where a run refuses a model (an "error:" line), the table says so.
"""

import argparse
import json
import math
import os
import random
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from clp_compare import run_process  # noqa: E402

STATUS_WORDS = {2: "optimal", 3: "infeasible", 4: "inf_or_unbd", 5: "unbounded",
                9: "time_limit", 11: "interrupted", 12: "numeric", 13: "suboptimal",
                16: "work_limit"}
NONCONVEX_FAMILIES = ("boxqp", "pooling", "bilinear", "miqp")
ALL_FAMILIES = NONCONVEX_FAMILIES + ("miqcp",)
REL_TOL = 1e-6
TIME_SHIFT = 1.0
MIQCP_TIME_GOAL = 0.5


class QModel:
    """A model of the text form: columns (lb, ub, type), the objective and
    rows as (linear {j: v}, quadratic {(i, j): v}) with i <= j."""

    def __init__(self):
        self.cols = []
        self.obj_const = 0.0
        self.obj = ({}, {})
        self.rows = []

    def var(self, lb, ub, vtype="C"):
        self.cols.append((lb, ub, vtype))
        return len(self.cols) - 1

    @staticmethod
    def _add(expr, lin=None, quad=None):
        for j, v in (lin or {}).items():
            expr[0][j] = expr[0].get(j, 0.0) + v
        for (i, j), v in (quad or {}).items():
            key = (min(i, j), max(i, j))
            expr[1][key] = expr[1].get(key, 0.0) + v

    def objective(self, lin=None, quad=None, const=0.0):
        self._add(self.obj, lin, quad)
        self.obj_const += const

    def row(self, sense, rhs, lin=None, quad=None):
        expr = ({}, {})
        self._add(expr, lin, quad)
        self.rows.append((sense, rhs, expr))

    @staticmethod
    def _expr_text(expr):
        lin = [(j, v) for j, v in sorted(expr[0].items()) if v != 0.0]
        quad = [(i, j, v) for (i, j), v in sorted(expr[1].items()) if v != 0.0]
        parts = [str(len(lin))] + ["%d %.17g" % t for t in lin]
        parts += [str(len(quad))] + ["%d %d %.17g" % t for t in quad]
        return " ".join(parts)

    def write(self, path):
        with open(path, "w") as f:
            f.write("%d %d\n" % (len(self.cols), len(self.rows)))
            for lb, ub, t in self.cols:
                f.write("%.17g %.17g %s\n" % (lb, ub, t))
            f.write("%.17g %s\n" % (self.obj_const, self._expr_text(self.obj)))
            for sense, rhs, expr in self.rows:
                f.write("%s %.17g %s\n" % (sense, rhs, self._expr_text(expr)))


# ---- families ----

def boxqp(n, seed):
    rnd = random.Random(1000 * n + seed)
    m = QModel()
    for _ in range(n):
        m.var(0.0, 1.0)
    quad, lin = {}, {}
    for i in range(n):
        for j in range(i, n):
            if rnd.random() < 0.5:
                v = rnd.randint(-50, 50)
                # 1/2 x'Qx with Q symmetric: Q_ij x_i x_j off the diagonal,
                # 1/2 Q_ii x_i^2 on it.
                quad[(i, j)] = v if i != j else 0.5 * v
        if rnd.random() < 0.5:
            lin[i] = float(rnd.randint(-50, 50))
    m.objective(lin, quad)
    return m


def haverly(k):
    """Haverly's pooling problem k (1, 2, 3) as a minimization."""
    demand_x = 600.0 if k == 2 else 100.0
    cost_b = 13.0 if k == 3 else 16.0
    m = QModel()
    a, b = m.var(0, 300), m.var(0, 300)
    cx, cy = m.var(0, 300), m.var(0, 300)
    px, py = m.var(0, demand_x), m.var(0, 200)
    p = m.var(1, 3)
    # max 9 (px + cx) + 15 (py + cy) - 6 a - cost_b b - 10 (cx + cy)
    m.objective({px: -9, cx: -9 + 10, py: -15, cy: -15 + 10, a: 6, b: cost_b})
    m.row("E", 0.0, {a: 1, b: 1, px: -1, py: -1})
    m.row("E", 0.0, {a: 3, b: 1}, {(p, px): -1, (p, py): -1})
    m.row("L", 0.0, {cx: 2 - 2.5, px: -2.5}, {(p, px): 1})
    m.row("L", 0.0, {cy: 2 - 1.5, py: -1.5}, {(p, py): 1})
    m.row("L", demand_x, {px: 1, cx: 1})
    m.row("L", 200.0, {py: 1, cy: 1})
    return m


HAVERLY_OPTIMA = {1: -400.0, 2: -600.0, 3: -750.0}


def random_pooling(seed, sources=4, pools=2, products=3):
    """Sources feed pools, pools and one bypass source feed products; one
    quality per stream, the pools' qualities are columns (p-formulation)."""
    rnd = random.Random(7000 + seed)
    m = QModel()
    qual = [rnd.uniform(0.5, 4.0) for _ in range(sources)]
    cost = [rnd.uniform(5, 16) for _ in range(sources)]
    price = [rnd.uniform(9, 18) for _ in range(products)]
    demand = [rnd.uniform(50, 200) for _ in range(products)]
    limit = [rnd.uniform(1.2, 3.0) for _ in range(products)]
    f = {(s, l): m.var(0, 300) for s in range(sources) for l in range(pools)}
    y = {(l, t): m.var(0, demand[t]) for l in range(pools) for t in range(products)}
    z = {t: m.var(0, demand[t]) for t in range(products)}  # bypass of source 0
    p = {l: m.var(min(qual), max(qual)) for l in range(pools)}
    lin = {}
    for (s, l), v in f.items():
        lin[v] = cost[s]
    for (l, t), v in y.items():
        lin[v] = -price[t]
    for t, v in z.items():
        lin[v] = cost[0] - price[t]
    m.objective(lin)
    for l in range(pools):
        m.row("E", 0.0, dict([(f[(s, l)], 1.0) for s in range(sources)] +
                             [(y[(l, t)], -1.0) for t in range(products)]))
        m.row("E", 0.0, {f[(s, l)]: qual[s] for s in range(sources)},
              {(p[l], y[(l, t)]): -1.0 for t in range(products)})
    for t in range(products):
        m.row("L", 0.0, dict([(y[(l, t)], -limit[t]) for l in range(pools)] +
                             [(z[t], qual[0] - limit[t])]),
              {(p[l], y[(l, t)]): 1.0 for l in range(pools)})
        m.row("L", demand[t], dict([(y[(l, t)], 1.0) for l in range(pools)] + [(z[t], 1.0)]))
    return m


def bilinear_qcqp(n, seed):
    rnd = random.Random(9000 + 100 * n + seed)
    m = QModel()
    ub = [rnd.uniform(2, 10) for _ in range(n)]
    for j in range(n):
        m.var(0.0, ub[j])
    x0 = [rnd.uniform(0, u) for u in ub]

    def pairs(k):
        out = {}
        while len(out) < k:
            i, j = rnd.sample(range(n), 2)
            out[(min(i, j), max(i, j))] = rnd.choice((-1, 1)) * rnd.uniform(0.5, 3)
        return out

    m.objective({j: rnd.uniform(-5, 5) for j in range(n)}, pairs(max(2, n // 2)))
    for _ in range(max(2, n // 2)):
        lin = {j: rnd.uniform(-2, 2) for j in rnd.sample(range(n), 3)}
        quad = pairs(2)
        value = sum(v * x0[j] for j, v in lin.items())
        value += sum(v * x0[i] * x0[j] for (i, j), v in quad.items())
        m.row("L", value + rnd.uniform(0.5, 5), lin, quad)
    return m


def miqp_binary_products(n, seed):
    rnd = random.Random(11000 + 100 * n + seed)
    m = QModel()
    cap = 10.0
    z = [m.var(0, 1, "B") for _ in range(n)]
    y = [m.var(0, cap) for _ in range(n)]
    lin, quad = {}, {}
    for j in range(n):
        lin[z[j]] = rnd.uniform(5, 20)
        lin[y[j]] = rnd.uniform(1, 4)
    for _ in range(2 * n):
        i, j = rnd.randrange(n), rnd.randrange(n)
        quad[(z[i], y[j])] = quad.get((z[i], y[j]), 0.0) - rnd.uniform(0.1, 1.0)
    m.objective(lin, quad)
    m.row("G", 0.4 * cap * n, {v: 1.0 for v in y})
    for j in range(n):
        m.row("L", 0.0, {y[j]: 1.0, z[j]: -cap})
    m.row("L", float(max(1, (2 * n) // 3)), {v: 1.0 for v in z})
    return m


def convex_miqcp(n, seed):
    rnd = random.Random(13000 + 100 * n + seed)
    m = QModel()
    factors = 3
    k = max(2, n // 4)
    x = [m.var(0, 1) for _ in range(n)]
    z = [m.var(0, 1, "B") for _ in range(n)]
    mu = [rnd.uniform(0.02, 0.15) for _ in range(n)]
    fac = [[rnd.uniform(-0.3, 0.3) for _ in range(factors)] for _ in range(n)]
    diag = [rnd.uniform(0.01, 0.1) for _ in range(n)]

    def cov(i, j):
        c = sum(fac[i][f] * fac[j][f] for f in range(factors))
        return c + (diag[i] if i == j else 0.0)

    quad = {}
    for i in range(n):
        for j in range(i, n):
            quad[(x[i], x[j])] = cov(i, j) if i == j else 2.0 * cov(i, j)
    # Feasible by construction: the equal weights over the k columns of
    # least variance satisfy the risk row.
    best = sorted(range(n), key=lambda j: cov(j, j))[:k]
    w = 1.0 / k
    risk = sum(cov(i, j) * w * w for i in best for j in best)
    m.objective({x[j]: -mu[j] for j in range(n)})
    m.row("L", 1.2 * risk, None, quad)
    m.row("E", 1.0, {v: 1.0 for v in x})
    # A held asset takes at least a minimum share.
    for j in range(n):
        m.row("L", 0.0, {x[j]: 1.0, z[j]: -1.0})
        m.row("G", 0.0, {x[j]: 1.0, z[j]: -0.5 / k})
    m.row("L", float(k), {v: 1.0 for v in z})
    return m


def instances(families, seeds):
    """(family, name, model, known optimum or None, enumerate) tuples."""
    out = []
    if "boxqp" in families:
        for n in (10, 20, 40, 60):
            for s in seeds:
                out.append(("boxqp", "boxqp_n%d_s%d" % (n, s), boxqp(n, s), None, n <= 12))
    if "pooling" in families:
        for k in (1, 2, 3):
            out.append(("pooling", "haverly%d" % k, haverly(k), HAVERLY_OPTIMA[k], False))
        for s in seeds:
            out.append(("pooling", "pool_s%d" % s, random_pooling(s), None, False))
    if "bilinear" in families:
        for n in (8, 14, 20):
            for s in seeds:
                out.append(("bilinear", "bilin_n%d_s%d" % (n, s), bilinear_qcqp(n, s), None, False))
    if "miqp" in families:
        for n in (6, 12, 20):
            for s in seeds:
                out.append(("miqp", "miqp_n%d_s%d" % (n, s), miqp_binary_products(n, s), None,
                            False))
    if "miqcp" in families:
        for n in (20, 40, 60):
            for s in seeds:
                out.append(("miqcp", "miqcp_n%d_s%d" % (n, s), convex_miqcp(n, s), None, False))
    return out


# ---- runs ----

def parse_lines(text):
    r = {}
    for line in text.splitlines():
        mt = re.match(r"^([a-z]+): (.*)$", line.strip())
        if not mt:
            continue
        key, value = mt.group(1), mt.group(2).strip()
        if key in ("error", "status"):
            r[key] = value
            continue
        try:
            r[key] = float(value)
        except ValueError:
            r[key] = None
    if "status" in r:
        try:
            r["status"] = STATUS_WORDS.get(int(r["status"]), r["status"])
        except ValueError:
            pass
    return r


def run(argv, timeout):
    code, out, wall = run_process(["nice", "-n", "10"] + argv, timeout)
    r = parse_lines(out) if code is not None else {}
    r["proc_wall"] = wall
    if code is None:
        r["note"] = "timeout"
    elif code != 0 and "error" not in r and "status" not in r:
        r["note"] = "exit %d" % code
    return r


def fmt(v, spec="%.6g"):
    return "-" if v is None else spec % v


def shifted_geomean(values, shift):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return math.exp(sum(math.log(v + shift) for v in values) / len(values)) - shift


def within(a, b):
    return a <= b + REL_TOL * max(1.0, abs(b))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    ap.add_argument("--families", default=",".join(ALL_FAMILIES))
    ap.add_argument("--seeds", default="1,2,3")
    ap.add_argument("--time-limit", type=float, default=60.0)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--mip-gap", type=float, default=1e-6)
    ap.add_argument("--json")
    args = ap.parse_args(argv)
    families = [f for f in args.families.split(",") if f]
    for f in families:
        if f not in ALL_FAMILIES:
            ap.error("unknown family %s" % f)
    seeds = [int(s) for s in args.seeds.split(",") if s]
    ours_prog = os.path.join(args.build, "nonconvex_solve")
    bonmin_prog = os.path.join(args.build, "bonmin_host")
    if not os.path.exists(ours_prog):
        sys.exit("missing %s (ninja -C %s nonconvex_solve)" % (ours_prog, args.build))
    have_bonmin = os.path.exists(bonmin_prog)
    if not have_bonmin:
        print("bonmin_host not built: our side only")
    timeout = 2.0 * args.time_limit + 30.0
    results = []
    with tempfile.TemporaryDirectory(prefix="nonconvex_") as tmp:
        for family, name, model, known, enum in instances(families, seeds):
            path = os.path.join(tmp, name + ".qm")
            model.write(path)
            if enum:
                e = run([ours_prog, "--enumerate", path], timeout)
                known = e.get("enumerated")
            ours = run([ours_prog, path, "TimeLimit=%g" % args.time_limit,
                        "Threads=%d" % args.threads, "MIPGap=%g" % args.mip_gap], timeout)
            peer = run([bonmin_prog, path, "%g" % args.time_limit], timeout) if have_bonmin else {}
            results.append({"family": family, "name": name, "known": known, "ours": ours,
                            "bonmin": peer})
            print_row(results[-1])
            sys.stdout.flush()
    summary(results, have_bonmin, args.time_limit)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


HEADER_DONE = set()


def print_row(r):
    if r["family"] not in HEADER_DONE:
        HEADER_DONE.add(r["family"])
        print("\n%s" % r["family"])
        print("%-16s %-11s %14s %14s %14s %8s %8s %9s %9s | %-10s %14s %14s %8s %8s %9s %9s | %s" % (
            "model", "ours", "objective", "bound", "root", "nodes", "time", "viol", "intviol",
            "bonmin", "objective", "root", "nodes", "time", "viol", "intviol", "check"))
    o, b = r["ours"], r["bonmin"]
    ostat = "refused" if "error" in o else o.get("status") or o.get("note") or "-"
    bstat = b.get("status") or b.get("note") or "-"
    print("%-16s %-11s %14s %14s %14s %8s %8s %9s %9s | %-10s %14s %14s %8s %8s %9s %9s | %s" % (
        r["name"], ostat, fmt(o.get("objval")), fmt(o.get("objbound")), fmt(o.get("rootbound")),
        fmt(o.get("nodes"), "%.0f"), fmt(o.get("runtime"), "%.2f"), fmt(o.get("maxviol"), "%.1e"),
        fmt(o.get("intviol"), "%.1e"), bstat, fmt(b.get("objval")), fmt(b.get("rootbound")),
        fmt(b.get("nodes"), "%.0f"), fmt(b.get("runtime"), "%.2f"), fmt(b.get("maxviol"), "%.1e"),
        fmt(b.get("intviol"), "%.1e"), check(r)))
    if "error" in o:
        print("    ours: %s" % o["error"])


def check(r):
    o, b = r["ours"], r["bonmin"]
    notes = []
    ov, bv = o.get("objval"), b.get("objval")
    if r["known"] is not None:
        if ov is None:
            notes.append("known %.6g not reached" % r["known"])
        elif abs(ov - r["known"]) <= REL_TOL * max(1.0, abs(r["known"])):
            notes.append("known optimum")
        else:
            notes.append("known %.6g MISSED" % r["known"])
    if ov is not None and bv is not None:
        if r["family"] == "miqcp":
            notes.append("same" if abs(ov - bv) <= 1e-4 * max(1.0, abs(bv)) else "DIFFERENT")
        else:
            notes.append("<= bonmin" if within(ov, bv) else "ABOVE bonmin")
    return ", ".join(notes) or "-"


def summary(results, have_bonmin, time_limit):
    print("\nsummary")
    for family in ALL_FAMILIES:
        rs = [r for r in results if r["family"] == family]
        if not rs:
            continue
        solved = sum(1 for r in rs if r["ours"].get("objval") is not None)
        known = [r for r in rs if r["known"] is not None]
        reached = sum(1 for r in known if r["ours"].get("objval") is not None and
                      abs(r["ours"]["objval"] - r["known"]) <= REL_TOL * max(1.0, abs(r["known"])))
        line = "%-9s runs %d, ours with a solution %d" % (family, len(rs), solved)
        if known:
            line += ", known optima reached %d of %d" % (reached, len(known))
        if have_bonmin and family in NONCONVEX_FAMILIES:
            both = [r for r in rs if r["ours"].get("objval") is not None and
                    r["bonmin"].get("objval") is not None]
            ok = sum(1 for r in both if within(r["ours"]["objval"], r["bonmin"]["objval"]))
            line += ", no worse than Bonmin %d of %d" % (ok, len(both))
        print(line)
        if have_bonmin and family == "miqcp":
            # A run that ends without proving its optimum counts with the
            # time limit.
            def seconds(r):
                t = r.get("runtime")
                return t if r.get("status") == "optimal" and t is not None else time_limit
            t_ours = shifted_geomean([seconds(r["ours"]) for r in rs], TIME_SHIFT)
            t_peer = shifted_geomean([seconds(r["bonmin"]) for r in rs], TIME_SHIFT)
            if t_ours is not None and t_peer is not None and t_peer > 0:
                ratio = t_ours / t_peer
                print("          shifted geometric-mean time (shift %g s, unsolved at the limit) "
                      "over %d models: ours %.3f s, Bonmin %.3f s, ratio %.3f (goal <= %.1f: %s)" % (
                          TIME_SHIFT, len(rs), t_ours, t_peer, ratio, MIQCP_TIME_GOAL,
                          "met" if ratio <= MIQCP_TIME_GOAL else "not met"))

if __name__ == "__main__":
    main(sys.argv[1:])
