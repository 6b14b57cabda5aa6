#!/usr/bin/env python3
"""Models with general constraints against CBC and HiGHS, side by side.

The bench generates families of models with general constraints, each with
several seeds and sizes:

    minimax   fitting with integer coefficients: residuals r_i, e_i = ABS(r_i),
              z = MAX(e_1, ..., e_m), minimize z
    facility  capacitated facility location: open_j = 0 -> sum_i x_ij <= 0
              (INDICATOR), capacities and fixed costs as linear rows
    assign    assignment to machines with capacities, a cost for conflicting
              pairs on one machine and a bonus for friendly pairs (AND of the
              two assignments) and a fixed cost per machine used (OR of its
              assignments)
    pwlcost   transportation with concave piecewise-linear costs on the arcs
              (PWL constraints)
    separable nonlinear resource allocation: y_j = f_j(u_j) with f_j one of
              EXP, LOG, POW, SIN and POLY, u_j = (x_j + o_j)/4 for an integer
              x_j, knapsack rows, maximize sum w_j y_j; the function
              constraints carry FuncNonlinear 0, FuncPieces 1,
              FuncPieceLength 0.25 and FuncPieceRatio -1, so that they are
              approximated by interpolation on the grid of u's values
    norm1     the fitting of minimax on the 1-norm of the residuals (NORM 1)
    norminf   the same on their infinity norm (NORM infinity): the data of
              minimax, so that the two translations of one model stand side
              by side

and solves each model

    ours      mip_heur_trace MODEL.lp Threads=1 MIPGap=G TimeLimit=T
              (the LP file with its general-constraint section)
    cbc       cbc TEXTBOOK.mps -sec T -solve
    cbc-pre   cbc PRESOLVED.mps -sec T -solve, PRESOLVED.mps being our own
              presolved model (presolve_sizes MODEL.lp --write=...)
              (CBC takes no objective sense from an MPS file: a maximization
              gets -max; a CBC run that crashes is repeated without strong
              branching (-strong 0 -trust 0),
              with a note)
    highs     node bench/highs_mip.mjs TEXTBOOK.mps --time-limit T --gap G

where TEXTBOOK.mps is the formulation a modeller writes by hand for the
same model, with binaries and big-M rows (no SOS sets, which HiGHS does not
read): MAX and MIN by y >= x_i and y <= x_i + M(1 - z_i) with one z_i = 1;
ABS by x = p - n, y = p + n, p <= U b, n <= -L (1 - b); AND and OR by their
three standard inequalities; an indicator by its row relaxed by the
big-M of the row's activity bounds; PWL by convex-combination weights with
one binary per segment; a function by the same over the breakpoints our
interpolation uses (the grid L, L + 0.25, ..., U of its argument's
bounds); NORM 1 as the sum of ABS and NORM infinity as the MAX of ABS.
Every general constraint is written as the equation it is, both directions,
as a modeller who does not look at the objective writes it.

Per model the table gives, for each run, the status, objective, nodes and
seconds (wall-clock of the process for ours and CBC, from the start of the
read to the end of the solve measured inside node for HiGHS, whose
WebAssembly build runs on one thread); then it checks that the optimal
objectives agree within a relative 1e-6 (of max(1, |objective|)) and
marks any disagreement, of objectives or of the status (optimal beside
infeasible), with "DISAGREE"; the model's files are then copied to the
folder of --faults.  The summary gives, for ours against each peer, the
shifted geometric mean of the seconds (shift 1 s) over the models both
solve to optimality.  A family that ours refuses (a type whose translation
is not in the build) is skipped with a note.

Every run is given the relative gap G (--gap, 1e-6 by default; CBC's own
default is 0) so that optimal objectives can be compared to 1e-6.  Models
run one after the other unless --jobs N is given; each job then runs its
models on one core of its own (of the cores the bench may use, e.g. under
taskset -c 0-7).  Nothing is installed: CBC must be on the PATH (Debian's
coinor-cbc) and the npm package in bench/highs-js (npm ci there).

    ninja -C build/release mip_heur_trace presolve_sizes
    (cd bench/highs-js && npm ci)
    taskset -c 0-7 bench/genconstr_compare.py --jobs 4
    bench/genconstr_compare.py --families minimax,assign --seeds 1 --sizes 0
    bench/genconstr_compare.py --keep /tmp/gcmodels    # keep the written models
"""

import argparse
import math
import os
import queue
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.normpath(os.path.join(HERE, "..", "build", "release"))
INF = float("inf")

OUR_STATUS = {2: "optimal", 3: "infeasible", 4: "inf_or_unbd", 5: "unbounded", 7: "iter_limit",
              8: "node_limit", 9: "time_limit", 10: "sol_limit", 11: "interrupted"}
HIGHS_STATUS = {"Optimal": "optimal", "Infeasible": "infeasible", "Unbounded": "unbounded",
                "Primal infeasible or unbounded": "inf_or_unbd",
                "Time limit reached": "time_limit"}

# The options every function constraint of the separable family carries.
FUNC_OPTIONS = "( FuncPieces=1 FuncPieceLength=0.25 FuncPieceRatio=-1 FuncNonlinear=0 )"
FUNC_STEP = 0.25


# ---------------------------------------------------------------------------
# Models: columns, linear rows, an objective and general constraints.

class Model:
    def __init__(self, name, sense=1):
        self.name = name
        self.sense = sense          # 1 minimize, -1 maximize
        self.cols = {}              # name -> [lb, ub, kind] with kind 'C', 'I' or 'B'
        self.order = []
        self.rows = []              # (name, {col: coef}, sense '<' '>' '=', rhs)
        self.obj = {}
        self.gcs = []               # general constraints, see the writers

    def col(self, name, lb=0.0, ub=INF, kind="C"):
        if kind == "B":
            lb, ub = max(lb, 0.0), min(ub, 1.0)
        self.cols[name] = [float(lb), float(ub), kind]
        self.order.append(name)
        return name

    def row(self, name, terms, sense, rhs):
        self.rows.append((name, dict(terms), sense, float(rhs)))

    def lb(self, c):
        return self.cols[c][0]

    def ub(self, c):
        return self.cols[c][1]

    def activity(self, terms):
        lo = hi = 0.0
        for c, a in terms.items():
            l, u = self.lb(c), self.ub(c)
            lo += a * (l if a > 0 else u)
            hi += a * (u if a > 0 else l)
        return lo, hi


def num(v):
    if v == INF:
        return "inf"
    if v == -INF:
        return "-inf"
    if v == int(v) and abs(v) < 1e15:
        return str(int(v))
    return repr(float(v))


def lp_terms(terms):
    out = []
    for c, a in terms.items():
        if a == 0.0:
            continue
        sign = "-" if a < 0 else "+"
        out.append("%s %s %s" % (sign, num(abs(a)), c))
    if not out:
        return "0 %s" % next(iter(terms)) if terms else "0"
    text = " ".join(out)
    return text[2:] if text.startswith("+ ") else text


LP_SENSE = {"<": "<=", ">": ">=", "=": "="}


def func_value(ftype, param, coefs, x):
    if ftype == "EXP":
        return math.exp(x)
    if ftype == "LOG":
        return math.log(x)
    if ftype == "POW":
        return x ** param
    if ftype == "SIN":
        return math.sin(x)
    if ftype == "POLY":
        v = 0.0
        for c in coefs:
            v = v * x + c
        return v
    raise ValueError(ftype)


def func_text(ftype, param, coefs, x):
    if ftype == "POW":
        return "POW ( %s ^ %s )" % (x, num(param))
    if ftype == "POLY":
        n = len(coefs)
        parts = []
        for k, c in enumerate(coefs):
            t = "%s %s ^ %d" % (num(abs(c)), x, n - 1 - k)
            parts.append(t if not parts and c >= 0 else ("- " if c < 0 else "+ ") + t)
        return "POLY ( %s )" % " ".join(parts)
    return "%s ( %s )" % (ftype, x)


def grid(lo, hi, step):
    """The interpolation breakpoints of a function on [lo, hi] at a fixed
    spacing: lo, lo + step, ... and hi, as our approximation lays them out."""
    n = int((hi - lo) / step)
    if hi - 2e-6 > lo + n * step:
        n += 1
    pts = [lo + k * step for k in range(n)] + [hi]
    return pts if len(pts) >= 2 else [lo, hi]


def write_lp(m, path):
    """The model as an LP file with indicators in its rows and the other
    general constraints in their own section."""
    out = ["Minimize" if m.sense == 1 else "Maximize"]
    out.append(" obj: " + (lp_terms(m.obj) if m.obj else "0 " + m.order[0]))
    out.append("Subject To")
    for name, terms, sense, rhs in m.rows:
        out.append(" %s: %s %s %s" % (name, lp_terms(terms), LP_SENSE[sense], num(rhs)))
    for g in m.gcs:
        if g[0] == "IND":
            _, name, b, val, terms, sense, rhs = g
            out.append(" %s: %s = %d -> %s %s %s" % (name, b, val, lp_terms(terms), LP_SENSE[sense],
                                                    num(rhs)))
    out.append("Bounds")
    for c in m.order:
        lb, ub, kind = m.cols[c]
        if kind == "B":
            continue
        if lb == -INF and ub == INF:
            out.append(" %s free" % c)
        elif lb == ub:
            out.append(" %s = %s" % (c, num(lb)))
        else:
            out.append(" %s <= %s <= %s" % ("-infinity" if lb == -INF else num(lb), c,
                                            "infinity" if ub == INF else num(ub)))
    for kind, header in (("B", "Binaries"), ("I", "Generals")):
        names = [c for c in m.order if m.cols[c][2] == kind]
        if names:
            out.append(header)
            for k in range(0, len(names), 10):
                out.append(" " + " ".join(names[k:k + 10]))
    lines = []
    for g in m.gcs:
        kind, name = g[0], g[1]
        if kind in ("MAX", "MIN"):
            _, _, y, xs, const = g
            ops = list(xs) + ([num(const)] if const is not None else [])
            lines.append(" %s: %s = %s ( %s )" % (name, y, kind, " , ".join(ops)))
        elif kind == "ABS":
            lines.append(" %s: %s = ABS ( %s )" % (name, g[2], g[3]))
        elif kind in ("AND", "OR"):
            lines.append(" %s: %s = %s ( %s )" % (name, g[2], kind, " , ".join(g[3])))
        elif kind == "NORM":
            _, _, p, y, xs = g
            lines.append(" %s: %s = NORM ( %s ) ( %s )" % (name, y, "Inf" if p == INF else num(p),
                                                         " , ".join(xs)))
        elif kind == "PWL":
            _, _, y, x, pts = g
            lines.append(" %s: %s = PWL ( %s ) : %s" % (
                name, y, x, " ".join("(%s, %s)" % (num(a), num(b)) for a, b in pts)))
        elif kind == "FUNC":
            _, _, ftype, y, x, param, coefs = g
            lines.append(" %s: %s %s = %s" % (name, FUNC_OPTIONS, y, func_text(ftype, param, coefs, x)))
    if lines:
        out.append("General Constraints")
        out.extend(lines)
    out.append("End")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


# ---------------------------------------------------------------------------
# The textbook formulation: every general constraint as binaries and rows.

class Textbook:
    def __init__(self, m):
        self.t = Model(m.name + "_tb", m.sense)
        for c in m.order:
            lb, ub, kind = m.cols[c]
            self.t.col(c, lb, ub, kind)
        for r in m.rows:
            self.t.row(*r)
        self.t.obj = dict(m.obj)
        self.n = 0

    def aux(self, stem, lb, ub, kind="C"):
        self.n += 1
        return self.t.col("%s%d" % (stem, self.n), lb, ub, kind)

    def row(self, name, terms, sense, rhs):
        self.n += 1
        self.t.row("%s%d" % (name, self.n), terms, sense, rhs)

    def maxmin(self, y, xs, const, is_max):
        t = self.t
        ops = [(x, t.lb(x), t.ub(x)) for x in xs]
        if const is not None:
            ops.append((None, const, const))
        top = max(u for _, _, u in ops) if is_max else min(l for _, l, _ in ops)
        zs = []
        for x, l, u in ops:
            z = self.aux("z", 0, 1, "B")
            zs.append(z)
            if is_max:
                big = top - l
                if x is None:
                    self.row("mx", {y: 1}, ">", const)
                    self.row("mx", {y: 1, z: big}, "<", const + big)
                else:
                    self.row("mx", {y: 1, x: -1}, ">", 0)
                    self.row("mx", {y: 1, x: -1, z: big}, "<", big)
            else:
                big = u - top
                if x is None:
                    self.row("mn", {y: 1}, "<", const)
                    self.row("mn", {y: 1, z: -big}, ">", const - big)
                else:
                    self.row("mn", {y: 1, x: -1}, "<", 0)
                    self.row("mn", {y: 1, x: -1, z: -big}, ">", -big)
        self.row("one", {z: 1 for z in zs}, "=", 1)

    def absval(self, y, x):
        t = self.t
        l, u = t.lb(x), t.ub(x)
        p = self.aux("p", 0, max(u, 0.0))
        n = self.aux("n", 0, max(-l, 0.0))
        b = self.aux("b", 0, 1, "B")
        self.row("ab", {x: 1, p: -1, n: 1}, "=", 0)
        self.row("ab", {y: 1, p: -1, n: -1}, "=", 0)
        self.row("ab", {p: 1, b: -max(u, 0.0)}, "<", 0)
        self.row("ab", {n: 1, b: max(-l, 0.0)}, "<", max(-l, 0.0))

    def logic(self, y, xs, is_and):
        for x in xs:
            self.row("lg", {y: 1, x: -1}, "<" if is_and else ">", 0)
        terms = {x: -1.0 for x in xs}
        terms[y] = 1.0
        if is_and:
            self.row("lg", terms, ">", -(len(xs) - 1))
        else:
            self.row("lg", terms, "<", 0)

    def indicator(self, b, val, terms, sense, rhs):
        lo, hi = self.t.activity(terms)
        for s in ("<", ">") if sense == "=" else (sense,):
            r = dict(terms)
            if s == "<":
                big = hi - rhs
                if big <= 0:
                    continue
                # b = val forces the row; the other value relaxes it by big.
                if val == 1:
                    r[b] = r.get(b, 0.0) + big
                    self.row("in", r, "<", rhs + big)
                else:
                    r[b] = r.get(b, 0.0) - big
                    self.row("in", r, "<", rhs)
            else:
                big = rhs - lo
                if big <= 0:
                    continue
                if val == 1:
                    r[b] = r.get(b, 0.0) - big
                    self.row("in", r, ">", rhs - big)
                else:
                    r[b] = r.get(b, 0.0) + big
                    self.row("in", r, ">", rhs)

    def pwl(self, y, x, pts):
        lam = [self.aux("l", 0, 1) for _ in pts]
        seg = [self.aux("s", 0, 1, "B") for _ in pts[1:]]
        self.row("pw", dict([(x, -1.0)] + [(lk, p[0]) for lk, p in zip(lam, pts)]), "=", 0)
        self.row("pw", dict([(y, -1.0)] + [(lk, p[1]) for lk, p in zip(lam, pts)]), "=", 0)
        self.row("pw", {lk: 1 for lk in lam}, "=", 1)
        self.row("pw", {s: 1 for s in seg}, "=", 1)
        for k, lk in enumerate(lam):
            terms = {lk: 1.0}
            if k > 0:
                terms[seg[k - 1]] = -1.0
            if k < len(seg):
                terms[seg[k]] = -1.0
            self.row("pw", terms, "<", 0)

    def build(self, m):
        for g in m.gcs:
            kind = g[0]
            if kind in ("MAX", "MIN"):
                self.maxmin(g[2], g[3], g[4], kind == "MAX")
            elif kind == "ABS":
                self.absval(g[2], g[3])
            elif kind in ("AND", "OR"):
                self.logic(g[2], g[3], kind == "AND")
            elif kind == "IND":
                self.indicator(*g[2:])
            elif kind == "PWL":
                self.pwl(g[2], g[3], g[4])
            elif kind == "FUNC":
                _, _, ftype, y, x, param, coefs = g
                xs = grid(self.t.lb(x), self.t.ub(x), FUNC_STEP)
                self.pwl(y, x, [(v, func_value(ftype, param, coefs, v)) for v in xs])
            elif kind == "NORM":
                _, _, p, y, xs = g
                absv = []
                for x in xs:
                    bound = max(abs(self.t.lb(x)), abs(self.t.ub(x)))
                    a = self.aux("a", 0, bound)
                    self.absval(a, x)
                    absv.append(a)
                if p == 1:
                    terms = {a: -1.0 for a in absv}
                    terms[y] = 1.0
                    self.row("n1", terms, "=", 0)
                else:
                    self.maxmin(y, absv, None, True)
            else:
                raise ValueError(kind)
        return self.t


def write_mps(m, path):
    """Free MPS with explicit bounds on every integer column and the
    objective sense on the line after OBJSENSE (CBC reads that form without
    an error, though it takes no sense from it)."""
    out = ["NAME %s" % m.name]
    if m.sense == -1:
        out += ["OBJSENSE", "    MAX"]
    out.append("ROWS")
    out.append(" N  obj")
    for name, _, sense, _ in m.rows:
        out.append(" %s  %s" % ({"<": "L", ">": "G", "=": "E"}[sense], name))
    bycol = {c: [] for c in m.order}
    for c, a in m.obj.items():
        bycol[c].append(("obj", a))
    for name, terms, _, _ in m.rows:
        for c, a in terms.items():
            if a != 0.0:
                bycol[c].append((name, a))
    out.append("COLUMNS")
    inside = False
    for c in m.order:
        integer = m.cols[c][2] != "C"
        if integer != inside:
            out.append("    M%d  'MARKER'  '%s'" % (len(out), "INTORG" if integer else "INTEND"))
            inside = integer
        entries = bycol[c] or [("obj", 0.0)]
        for r, a in entries:
            out.append("    %s  %s  %s" % (c, r, repr(float(a))))
    if inside:
        out.append("    M%d  'MARKER'  'INTEND'" % len(out))
    out.append("RHS")
    for name, _, _, rhs in m.rows:
        if rhs != 0.0:
            out.append("    rhs  %s  %s" % (name, repr(rhs)))
    out.append("BOUNDS")
    for c in m.order:
        lb, ub, kind = m.cols[c]
        if lb == ub:
            out.append(" FX bnd  %s  %s" % (c, repr(lb)))
            continue
        if lb == -INF and ub == INF:
            out.append(" FR bnd  %s" % c)
            continue
        if lb == -INF:
            out.append(" MI bnd  %s" % c)
        elif lb != 0.0 or kind != "C":
            out.append(" LO bnd  %s  %s" % (c, repr(lb)))
        if ub != INF:
            out.append(" UP bnd  %s  %s" % (c, repr(ub)))
        elif kind != "C":
            out.append(" PL bnd  %s" % c)
    out.append("ENDATA")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


# ---------------------------------------------------------------------------
# The families.  Each takes a random generator and a size index.

def gen_minimax(rng, size, norm=None):
    """Fits sum_k c_k/s t^k with integer c_k to noisy samples of a smooth
    function, minimizing the largest (or, with norm 1, the summed) absolute
    residual."""
    points, degree = [(30, 4), (60, 6), (120, 8), (200, 9)][size]
    scale, cmax = 8.0, 24
    m = Model("minimax", 1)
    a, b, w = rng.uniform(-1, 1), rng.uniform(0.5, 2), rng.uniform(1, 4)
    ts = sorted(rng.uniform(-1, 1) for _ in range(points))
    vs = [a + b * math.sin(w * t) + rng.gauss(0, 0.05) for t in ts]
    cs = [m.col("c%d" % k, -cmax, cmax, "I") for k in range(degree + 1)]
    rs, es = [], []
    for i, (t, v) in enumerate(zip(ts, vs)):
        terms = {c: t ** k / scale for k, c in enumerate(cs)}
        lo, hi = m.activity(terms)
        r = m.col("r%d" % i, v - hi, v - lo)
        terms[r] = 1.0
        m.row("fit%d" % i, terms, "=", v)
        rs.append(r)
    if norm is not None:
        top = max(max(abs(m.lb(r)), abs(m.ub(r))) for r in rs)
        y = m.col("y", 0, top * (len(rs) if norm == 1 else 1))
        m.gcs.append(("NORM", "nrm", norm, y, rs))
        m.obj[y] = 1.0
        return m
    for i, r in enumerate(rs):
        e = m.col("e%d" % i, 0, max(abs(m.lb(r)), abs(m.ub(r))))
        m.gcs.append(("ABS", "abs%d" % i, e, r))
        es.append(e)
    z = m.col("z", 0, max(m.ub(e) for e in es))
    m.gcs.append(("MAX", "max", z, es, None))
    m.obj[z] = 1.0
    return m


def gen_norm1(rng, size):
    return gen_minimax(rng, size, norm=1)


def gen_norminf(rng, size):
    return gen_minimax(rng, size, norm=INF)


def gen_facility(rng, size):
    """Capacitated facility location; a closed facility serves nobody, an
    indicator of its open binary."""
    nf, nc = [(15, 40), (25, 80), (30, 95), (30, 100)][size]
    m = Model("facility", 1)
    fac = [(rng.random(), rng.random()) for _ in range(nf)]
    cus = [(rng.random(), rng.random()) for _ in range(nc)]
    dem = [rng.randint(5, 35) for _ in range(nc)]
    total = sum(dem)
    caps = [rng.randint(int(1.0 * total / nf), int(2.2 * total / nf)) for _ in range(nf)]
    opens = [m.col("o%d" % j, 0, 1, "B") for j in range(nf)]
    for j, o in enumerate(opens):
        m.obj[o] = float(rng.randint(200, 600))
    x = {}
    for i in range(nc):
        for j in range(nf):
            x[i, j] = m.col("x%d_%d" % (i, j), 0, 1)
            d = math.hypot(cus[i][0] - fac[j][0], cus[i][1] - fac[j][1])
            m.obj[x[i, j]] = round(100.0 * d * dem[i]) / 10.0
    for i in range(nc):
        m.row("dem%d" % i, {x[i, j]: 1 for j in range(nf)}, "=", 1)
    for j in range(nf):
        m.row("cap%d" % j, {x[i, j]: float(dem[i]) for i in range(nc)}, "<", caps[j])
        m.gcs.append(("IND", "shut%d" % j, opens[j], 0, {x[i, j]: 1.0 for i in range(nc)}, "<", 0))
    return m


def gen_assign(rng, size):
    """Tasks to machines with capacities; a cost for each conflicting pair
    on one machine, a bonus for each friendly pair on one machine, a fixed
    cost for every machine used."""
    nt, nm, nconf, nfriend = [(12, 3, 18, 8), (18, 4, 30, 12), (30, 6, 60, 20), (36, 7, 80, 25)][size]
    m = Model("assign", 1)
    w = [rng.randint(2, 9) for _ in range(nt)]
    cap = int(1.4 * sum(w) / nm) + 1
    x = {}
    for i in range(nt):
        for j in range(nm):
            x[i, j] = m.col("x%d_%d" % (i, j), 0, 1, "B")
            m.obj[x[i, j]] = float(rng.randint(1, 20))
    for i in range(nt):
        m.row("one%d" % i, {x[i, j]: 1 for j in range(nm)}, "=", 1)
    for j in range(nm):
        m.row("cap%d" % j, {x[i, j]: float(w[i]) for i in range(nt)}, "<", cap)
    pairs = set()
    while len(pairs) < nconf + nfriend:
        i, k = rng.sample(range(nt), 2)
        pairs.add((min(i, k), max(i, k)))
    pairs = sorted(pairs)
    rng.shuffle(pairs)
    for n, (i, k) in enumerate(pairs):
        cost = float(rng.randint(5, 30)) if n < nconf else -float(rng.randint(3, 15))
        for j in range(nm):
            q = m.col("q%d_%d_%d" % (i, k, j), 0, 1, "B")
            m.gcs.append(("AND", "and%d_%d_%d" % (i, k, j), q, [x[i, j], x[k, j]]))
            m.obj[q] = cost
    for j in range(nm):
        u = m.col("u%d" % j, 0, 1, "B")
        m.gcs.append(("OR", "or%d" % j, u, [x[i, j] for i in range(nt)]))
        m.obj[u] = float(rng.randint(20, 60))
    return m


def gen_pwlcost(rng, size):
    """Transportation with a concave piecewise-linear cost on every arc."""
    ns, nd = [(6, 12), (8, 20), (10, 30), (12, 40)][size]
    m = Model("pwlcost", 1)
    dem = [rng.randint(10, 40) for _ in range(nd)]
    total = sum(dem)
    sup = [rng.uniform(0.9, 1.4) for _ in range(ns)]
    sup = [int(math.ceil(1.1 * total * v / sum(sup))) for v in sup]
    f = {}
    for s in range(ns):
        for d in range(nd):
            hi = float(min(sup[s], dem[d]))
            f[s, d] = m.col("f%d_%d" % (s, d), 0, hi)
            c = m.col("c%d_%d" % (s, d), -INF, INF)
            m.obj[c] = 1.0
            # A steep set-up piece, then decreasing marginal costs.
            slope = rng.uniform(30, 60)
            pts, xv, yv = [(0.0, 0.0)], 0.0, 0.0
            for frac in (0.05, 0.3, 0.6, 1.0):
                nx = round(hi * frac, 3)
                if nx <= xv:
                    continue
                yv += slope * (nx - xv)
                xv = nx
                pts.append((xv, round(yv, 4)))
                slope = slope * rng.uniform(0.3, 0.7) if len(pts) > 2 else rng.uniform(4, 12)
            m.gcs.append(("PWL", "pwl%d_%d" % (s, d), c, f[s, d], pts))
    for s in range(ns):
        m.row("sup%d" % s, {f[s, d]: 1 for d in range(nd)}, "<", sup[s])
    for d in range(nd):
        m.row("dem%d" % d, {f[s, d]: 1 for s in range(ns)}, "=", dem[d])
    return m


FUNC_KINDS = ["EXP", "LOG", "POW", "SIN", "POLY"]


def gen_separable(rng, size):
    """Nonlinear resource allocation: y_j = f_j(u_j), u_j = (x_j + o_j)/4
    with x_j integer in [0, 24], knapsack rows on x, maximize sum w_j y_j.
    At the integer points the interpolation equals f."""
    nvar, nknap = [(15, 2), (30, 3), (50, 4), (80, 5)][size]
    m = Model("separable", -1)
    xs = []
    for j in range(nvar):
        ftype = FUNC_KINDS[j % len(FUNC_KINDS)]
        param, coefs, off = 0.0, [], 0
        if ftype == "EXP":
            hi_x = 16
        else:
            hi_x = 24
        if ftype == "LOG":
            off = 1
        if ftype == "POW":
            param = rng.choice([0.5, 1.5, 2.0, 3.0])
        if ftype == "POLY":
            # A cubic with a maximum and a minimum inside [0, 6].
            r1, r2 = sorted((rng.uniform(0.5, 5.5), rng.uniform(0.5, 5.5)))
            c = rng.choice([-1.0, 1.0]) * rng.uniform(0.2, 1.0)
            coefs = [round(c / 3, 4), round(-c * (r1 + r2) / 2, 4), round(c * r1 * r2, 4), 0.0]
        x = m.col("x%d" % j, 0, hi_x, "I")
        u = m.col("u%d" % j, off / 4.0, (hi_x + off) / 4.0)
        m.row("arg%d" % j, {u: 1.0, x: -0.25}, "=", off / 4.0)
        vals = [func_value(ftype, param, coefs, v) for v in grid(m.lb(u), m.ub(u), FUNC_STEP)]
        lo, hi = min(vals), max(vals)
        y = m.col("y%d" % j, -INF, INF)
        m.gcs.append(("FUNC", "f%d" % j, ftype, y, u, param, coefs))
        m.obj[y] = round(rng.uniform(1, 10) / max(hi - lo, 1e-3), 6)
        xs.append(x)
    for k in range(nknap):
        a = {x: float(rng.randint(1, 20)) for x in xs}
        m.row("knap%d" % k, a, "<", round(0.3 * sum(a[x] * m.ub(x) for x in xs)))
    return m


FAMILIES = [("minimax", gen_minimax), ("facility", gen_facility), ("assign", gen_assign),
            ("pwlcost", gen_pwlcost), ("separable", gen_separable), ("norm1", gen_norm1),
            ("norminf", gen_norminf)]


# ---------------------------------------------------------------------------
# The check of a point in the model: its objective and its largest
# violation of bounds, integrality, rows and general constraints.

def pwl_value(pts, x):
    """The value of a continuous piecewise-linear function at x in its
    domain (the generated functions have no jumps)."""
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        if x <= x1 or (x1, y1) == pts[-1]:
            return y0 if x1 == x0 else y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    return pts[-1][1]


def gc_violation(m, g, v):
    kind = g[0]
    if kind in ("MAX", "MIN"):
        ops = [v[x] for x in g[3]] + ([g[4]] if g[4] is not None else [])
        return abs(v[g[2]] - (max(ops) if kind == "MAX" else min(ops)))
    if kind == "ABS":
        return abs(v[g[2]] - abs(v[g[3]]))
    if kind in ("AND", "OR"):
        ops = [v[x] > 0.5 for x in g[3]]
        want = all(ops) if kind == "AND" else any(ops)
        return abs(v[g[2]] - (1.0 if want else 0.0))
    if kind == "NORM":
        vals = [abs(v[x]) for x in g[4]]
        return abs(v[g[3]] - (sum(vals) if g[2] == 1 else max(vals, default=0.0)))
    if kind == "IND":
        _, _, b, val, terms, sense, rhs = g
        if abs(v[b] - val) > 0.5:
            return 0.0
        act = sum(a * v[c] for c, a in terms.items())
        return max(0.0, act - rhs if sense in "<=" else 0.0, rhs - act if sense in ">=" else 0.0)
    if kind == "PWL":
        return abs(v[g[2]] - pwl_value(g[4], v[g[3]]))
    if kind == "FUNC":
        _, _, ftype, y, x, param, coefs = g
        pts = [(t, func_value(ftype, param, coefs, t)) for t in grid(m.lb(x), m.ub(x), FUNC_STEP)]
        return abs(v[y] - pwl_value(pts, v[x]))
    raise ValueError(kind)


def check_point(m, v):
    """(objective, largest violation, what it is) of the point v, a map of
    column names to values, in the model m."""
    worst, what = 0.0, "none"

    def see(amount, label):
        nonlocal worst, what
        if amount > worst:
            worst, what = amount, label

    for c in m.order:
        if c not in v:
            see(INF, "no value of " + c)
            continue
        lb, ub, kind = m.cols[c]
        see(lb - v[c], "bound of " + c)
        see(v[c] - ub, "bound of " + c)
        if kind != "C":
            see(abs(v[c] - round(v[c])), "integrality of " + c)
    if worst == INF:
        return None, worst, what
    for name, terms, sense, rhs in m.rows:
        act = sum(a * v[c] for c, a in terms.items())
        if sense in "<=":
            see(act - rhs, "row " + name)
        if sense in ">=":
            see(rhs - act, "row " + name)
    for g in m.gcs:
        see(gc_violation(m, g, v), "general constraint " + g[1])
    return sum(a * v[c] for c, a in m.obj.items()), worst, what


def read_mst(path):
    values = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2 and not line.startswith("#"):
                    values[parts[0]] = float(parts[1])
    return values


# ---------------------------------------------------------------------------
# Runs.

class Run:
    def __init__(self, status="-", objective=None, nodes=None, seconds=None, note=""):
        self.status = status
        self.objective = objective
        self.nodes = nodes
        self.seconds = seconds
        self.note = note


def run_process(argv, timeout, core):
    def pin():
        if core is not None:
            os.sched_setaffinity(0, {core})
    began = time.monotonic()
    try:
        proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout, preexec_fn=pin)
        return proc.returncode, proc.stdout.decode("utf-8", errors="replace"), \
            time.monotonic() - began
    except subprocess.TimeoutExpired:
        return None, "", time.monotonic() - began


def field(text, key):
    m = re.search(r"^%s: (\S+)" % key, text, re.M)
    return m.group(1) if m else None


def run_ours(program, path, limit, gap, extra, core, mst):
    argv = [program, path, "--write=" + mst, "Threads=1", "MIPGap=%g" % gap,
            "TimeLimit=%g" % limit] + extra
    code, text, secs = run_process(argv, limit + 60, core)
    if code is None:
        return Run("killed", seconds=secs)
    status = field(text, "status")
    if status is None:
        line = text.strip().splitlines()[-1] if text.strip() else "exit %s" % code
        return Run("error", seconds=secs, note=line)
    r = Run(OUR_STATUS.get(int(status), "status " + status), seconds=secs)
    obj = float(field(text, "objective"))
    r.objective = obj if abs(obj) < 1e100 else None
    r.nodes = int(field(text, "nodes"))
    return r


def maximizes(path):
    with open(path) as f:
        for line in f:
            if line.startswith("ROWS"):
                return False
            if re.match(r"\s*MAX\b", line) or re.match(r"OBJSENSE\s+MAX", line):
                return True
    return False


def run_cbc(path, limit, core):
    """CBC's default run; CBC ignores the objective sense of an MPS file, so
    a maximization is given -max.  When CBC crashes, the run is repeated
    with strong branching off (-strong 0 -trust 0: CBC 2.10.8 crashes in
    strong branching on SOS sets) and the note says so."""
    sense = ["-max"] if maximizes(path) else []
    r = cbc_once(path, limit, core, sense)
    if r.status == "crashed":
        r = cbc_once(path, limit, core, sense + ["-strong", "0", "-trust", "0"])
        r.note = "cbc crashed (signal); the figures are of -strong 0 -trust 0"
    return r


def cbc_once(path, limit, core, options):
    code, text, secs = run_process(["cbc", path, "-sec", "%g" % limit] + options + ["-solve"],
                                   limit + 60, core)
    if code is None:
        return Run("killed", seconds=secs)
    if code < 0:
        return Run("crashed", seconds=secs)
    r = Run(seconds=secs)
    for line in text.splitlines():
        if line.startswith("Result - Optimal solution found"):
            r.status = "optimal"
        elif line.startswith("Result - Stopped on time"):
            r.status = "time_limit"
        elif line.startswith("Result - Problem proven infeasible"):
            r.status = "infeasible"
        elif line.startswith("Result - "):
            r.status = line[len("Result - "):].strip()
        mm = re.match(r"Objective value:\s+([-+0-9.eE]+)", line)
        if mm:
            r.objective = float(mm.group(1))
        mm = re.match(r"Enumerated nodes:\s+(\d+)", line)
        if mm:
            r.nodes = int(mm.group(1))
        if "errors on input" in line or "Current model not valid" in line:
            r.status, r.note = "error", line.strip()
    if r.status == "-":
        r.status = "error"
    return r


def run_highs(path, limit, gap, core):
    script = os.path.join(HERE, "highs_mip.mjs")
    code, text, secs = run_process(["node", script, path, "--time-limit", "%g" % limit,
                                    "--gap", "%g" % gap], limit + 60, core)
    if code is None:
        return Run("killed", seconds=secs)
    status = field(text, "status")
    if code != 0 or status is None:
        return Run("error", seconds=secs, note=(field(text, "error") or "exit %s" % code))
    status = re.search(r"^status: (.*)$", text, re.M).group(1).strip()
    r = Run(HIGHS_STATUS.get(status, status.lower()))
    r.objective = float(field(text, "objective"))
    nodes = field(text, "nodes")
    r.nodes = int(nodes) if nodes and nodes.isdigit() else None
    r.seconds = float(field(text, "read")) + float(field(text, "solve"))
    return r


def cbc_mps(src, dst):
    """Our MPS with the objective sense on a line of its own: CBC reports
    errors on the rows of a file with "OBJSENSE MAX" on one line."""
    with open(src) as f:
        text = f.read()
    with open(dst, "w") as f:
        f.write(re.sub(r"^OBJSENSE\s+(MAX|MIN)\s*$", r"OBJSENSE\n    \1", text, flags=re.M))


# ---------------------------------------------------------------------------

def tolerance(a, b):
    return 1e-6 * max(1.0, abs(a), abs(b))


def agreement(runs):
    """None when the optimal runs agree (and no run claims infeasibility
    beside an optimal one); otherwise a text naming the disagreement."""
    opt = [(n, r) for n, r in runs if r.status == "optimal" and r.objective is not None]
    for n1, r1 in opt:
        for n2, r2 in opt:
            if abs(r1.objective - r2.objective) > tolerance(r1.objective, r2.objective):
                return "objectives: " + ", ".join("%s %.10g" % (n, r.objective) for n, r in opt)
    inf = [n for n, r in runs if r.status in ("infeasible", "inf_or_unbd", "unbounded")]
    if opt and inf:
        return "status: %s optimal, %s %s" % (",".join(n for n, _ in opt), ",".join(inf),
                                              "infeasible or unbounded")
    return None


def shifted_geomean(values, shift=1.0):
    if not values:
        return float("nan")
    return math.exp(sum(math.log(v + shift) for v in values) / len(values)) - shift


def cell(r):
    obj = "-" if r.objective is None else "%.9g" % r.objective
    nodes = "-" if r.nodes is None else str(r.nodes)
    secs = "-" if r.seconds is None else "%.2f" % r.seconds
    return "%-10s %15s %8s %7s" % (r.status[:10], obj, nodes, secs)


PEERS = ["cbc", "cbc-pre", "highs"]


def m_sense(model):
    return model.sense


def solve_model(args, fam, seed, size, core, scratch):
    gen = dict(FAMILIES)[fam]
    model = gen(random.Random(1000 * seed + size), size)
    stem = "%s_s%d_n%d" % (fam, seed, size)
    base = os.path.join(scratch, stem)
    write_lp(model, base + ".lp")
    tb = Textbook(model).build(model)
    write_mps(tb, base + "_tb.mps")
    info = "%d cols, %d rows, %d gencons; textbook %d cols, %d rows" % (
        len(model.order), len(model.rows), len(model.gcs), len(tb.order), len(tb.rows))
    runs = {}
    runs["ours"] = run_ours(args.program, base + ".lp", args.time_limit, args.gap, args.extra, core,
                            base + ".mst")
    if runs["ours"].status == "error" and "not available" in runs["ours"].note:
        return stem, info, runs, "skipped: " + runs["ours"].note
    point = None
    if os.path.exists(base + ".mst"):
        point = check_point(model, read_mst(base + ".mst"))
    runs["cbc"] = run_cbc(base + "_tb.mps", args.time_limit, core)
    code, text, _ = run_process([args.presolve, base + ".lp", "--repeat=1",
                                 "--write=" + base + "_pre.mps"] + args.extra, 600, core)
    if code == 0 and os.path.exists(base + "_pre.mps"):
        cbc_mps(base + "_pre.mps", base + "_pre_cbc.mps")
        runs["cbc-pre"] = run_cbc(base + "_pre_cbc.mps", args.time_limit, core)
    elif code == 0 and "presolved: none" in text:
        runs["cbc-pre"] = Run("presolved", note="presolve decided the model")
    else:
        runs["cbc-pre"] = Run("error", note="presolve_sizes: " + (text.strip().splitlines() or ["?"])[-1])
    if not args.no_highs:
        runs["highs"] = run_highs(base + "_tb.mps", args.time_limit, args.gap, core)
    fault = agreement(list(runs.items()))
    ours = runs["ours"]
    if point is not None:
        obj, worst, what = point
        if worst > 1e-6:
            bad = "ours' point violates %s by %.3g" % (what, worst)
            fault = bad if fault is None else fault + "; " + bad
        elif fault is not None:
            # The point of ours is feasible: a peer above it (minimizing) did
            # not reach the optimum; a peer below it is the one to trust.
            better = [n for n, r in runs.items() if n != "ours" and r.status == "optimal" and
                      r.objective is not None and m_sense(model) * (obj - r.objective) <
                      -tolerance(obj, r.objective)]
            worse = [n for n, r in runs.items() if n != "ours" and r.status == "optimal" and
                     r.objective is not None and m_sense(model) * (obj - r.objective) >
                     tolerance(obj, r.objective)]
            fault += "; ours' point is feasible with objective %.10g" % obj
            if better:
                fault += ", better than the optimum of " + ",".join(better)
            if worse:
                fault += ", WORSE than the optimum of " + ",".join(worse)
    elif ours.status == "optimal":
        fault = (fault + "; " if fault else "") + "ours wrote no point"
    if fault is not None:
        os.makedirs(args.faults, exist_ok=True)
        for suffix in (".lp", "_tb.mps", "_pre.mps", ".mst"):
            if os.path.exists(base + suffix):
                shutil.copy(base + suffix, os.path.join(args.faults, stem + suffix))
    return stem, info, runs, fault


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=os.path.join(BUILD, "mip_heur_trace"))
    ap.add_argument("--presolve", default=os.path.join(BUILD, "presolve_sizes"))
    ap.add_argument("--families", default=",".join(f for f, _ in FAMILIES))
    ap.add_argument("--seeds", type=int, default=3, help="seeds 1..N of every family and size")
    ap.add_argument("--sizes", default="0,1,2,3", help="size indices (0 to 3)")
    ap.add_argument("--time-limit", type=float, default=300.0)
    ap.add_argument("--gap", type=float, default=1e-6, help="relative MIP gap of ours and HiGHS")
    ap.add_argument("--extra", action="append", default=[], help="NAME=VALUE for ours")
    ap.add_argument("--jobs", type=int, default=1, help="models solved at once, each on a core")
    ap.add_argument("--no-highs", action="store_true")
    ap.add_argument("--keep", default=None, help="folder to write the models into and keep")
    ap.add_argument("--faults", default=os.path.join(os.getcwd(), "genconstr_faults"),
                    help="folder the files of disagreeing models are copied to")
    args = ap.parse_args()
    for p in (args.program, args.presolve):
        if not os.path.exists(p):
            sys.exit("no program at %s (ninja -C build/release mip_heur_trace presolve_sizes)" % p)
    if shutil.which("cbc") is None:
        sys.exit("cbc is not on the PATH (apt-get install coinor-cbc)")
    if not args.no_highs and not os.path.isdir(os.path.join(HERE, "highs-js", "node_modules", "highs")):
        sys.exit("no HiGHS package: (cd bench/highs-js && npm ci), or --no-highs")
    families = [f for f in args.families.split(",") if f]
    for f in families:
        if f not in dict(FAMILIES):
            sys.exit("unknown family %s" % f)
    sizes = [int(s) for s in args.sizes.split(",") if s]
    scratch = args.keep or tempfile.mkdtemp(prefix="gccmp")
    os.makedirs(scratch, exist_ok=True)
    tasks = [(f, seed, size) for f in families for size in sizes for seed in range(1, args.seeds + 1)]

    cores = sorted(os.sched_getaffinity(0))
    free = queue.Queue()
    for c in cores[:max(1, args.jobs)]:
        free.put(c if args.jobs > 1 else None)
    results = {}
    lock = threading.Lock()

    def worker(task):
        core = free.get()
        try:
            out = solve_model(args, task[0], task[1], task[2], core, scratch)
        finally:
            free.put(core)
        with lock:
            results[task] = out
            print("done %s in order %d/%d" % (out[0], len(results), len(tasks)), file=sys.stderr,
                  flush=True)

    began = time.monotonic()
    threads = []
    pending = list(tasks)
    while pending or threads:
        threads = [t for t in threads if t.is_alive()]
        while pending and len(threads) < max(1, args.jobs):
            t = threading.Thread(target=worker, args=(pending.pop(0),))
            t.start()
            threads.append(t)
        time.sleep(0.05)

    names = ["ours"] + [p for p in PEERS if not (p == "highs" and args.no_highs)]
    head = "%-22s | " % "model" + " | ".join("%-43s" % n for n in names)
    print(head)
    print("%-22s | " % "" + " | ".join("%-10s %15s %8s %7s" % ("status", "objective", "nodes", "seconds")
                                       for _ in names))
    times = {p: ([], []) for p in names[1:]}
    faults, skipped = [], []
    for task in tasks:
        stem, info, runs, fault = results[task]
        if fault is not None and fault.startswith("skipped"):
            skipped.append("%s (%s)" % (stem, fault))
            continue
        print("%-22s | " % stem + " | ".join(cell(runs.get(n, Run())) for n in names))
        for n in names:
            if runs.get(n) is not None and runs[n].note:
                print("%-22s   %s: %s" % ("", n, runs[n].note))
        if fault is not None:
            print("%-22s   DISAGREE %s" % ("", fault))
            faults.append((stem, fault))
        ours = runs["ours"]
        for p in names[1:]:
            r = runs.get(p)
            if r is not None and ours.status == "optimal" and r.status == "optimal":
                times[p][0].append(ours.seconds)
                times[p][1].append(r.seconds)
    print()
    for p in names[1:]:
        o, q = times[p]
        print("both solved with %-8s %3d models: shifted geometric mean (1 s) ours %.3f s, %s %.3f s,"
              " ratio %.2f" % (p + ":", len(o), shifted_geomean(o), p, shifted_geomean(q),
                               shifted_geomean(o) / shifted_geomean(q) if q else float("nan")))
    for s in skipped:
        print("skipped %s" % s)
    print("wall time of the bench %.0f s" % (time.monotonic() - began))
    if faults:
        print()
        print("!" * 78)
        for stem, fault in faults:
            print("DISAGREEMENT on %s: %s (files in %s)" % (stem, fault, args.faults))
        print("!" * 78)
    if args.keep is None:
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
