#!/usr/bin/env python3
"""The presolve of nonlinear parts against HiGHS on the plain form, run by hand.

The bench builds its models through the C interface of the library
(ctypes over build/release/libkestrum140.so) and times, per model,

    presolve  KSMpresolvemodel of the nonlinear model (wall clock around the
              call), with the sizes of the presolved model: columns, rows,
              quadratic constraints and function constraints left
    total     KSMoptimize of the nonlinear model (presolve included), its
              status and objective
    plain     KSMoptimize of the plain LP or QP written for the same model
    highs     HiGHS (the npm package `highs` in bench/highs-js, through
              bench/highs_mip.mjs) on that plain model, written as an LP file:
              its read and solve time measured inside node, with --timeout as its
              time limit

The families:

    lp     NL constraints that are linear in disguise: each row a sum of
           products of constants and a column, constant sums folded into a
           coefficient (MULTIPLY(PLUS(2, 3), x)), quotients by constants,
           negated products, and a constant term; a linear objective
    qp     an NL objective that is a convex quadratic in disguise:
           POW(x_j - t_j, 2), the squared difference (x_j - x_k)(x_j - x_k)
           written as a product of two equal sums, SQUARE(x_j + x_k) and a
           linear part, over rows that are NL constraints linear in disguise
    graph  large expression models kept nonlinear: columns x in [1, 2],
           shared sub-expressions S_k = exp(0.1 x_a x_b) written out again in
           every constraint y_i = S_k1 + ... + S_kT + log(S_k1 + S_k2); from
           about 1e4 to 1e6 nodes.  Optimize refuses what stays nonlinear, so
           only the presolve is timed; "before" is the count of operator
           nodes in the input, "after" the operator nodes of the presolved
           function constraints (one per univariate constraint), that is the
           graph's nodes after deduplication as it was written back

The expression families (--families expr, run by their own loop) have
structure that the rewrite passes of the expression graph simplify, one
kind per family, in blocks of a few columns each with y_i = f(x) and the
objective min sum y_i (FuncNonlinear 1, global):

    xoverx     x_a/x_a * x_b + x_c             (a quotient of a node by itself)
    explog     exp(log(x_a)) + x_a x_b on x > 0
    sincos     2 sin^2(x_a) + 2 cos^2(x_a) + x_a x_b
    scaled     3 (x_a + 2 x_b)^2 - 4 x_a        (scaling pulled into the sum)
    quotprod   (x_a/x_b)(x_c/x_d)               (quotients pulled out)
    factored   x_a^2 (3 x_a^2 + x_a - 2)        (a polynomial in factored form)
    signomial  x_a^0.5 x_b^1.5 - x_a x_b on x > 0

Each model is solved with KEST_PAR_PRENL 0 and 2 (the global solve, time
limit --timeout) and locally (OptimalityTarget 1) on the unsimplified
model; the table gives both global times, their ratio (the goal: at most
0.7 on these families) and whether the objectives agree.

Each family runs at sizes doubling from --base (the presolve time is the best
of --repeat runs, the others single runs); the summary gives, per
family, the ratio of the presolve times of successive sizes (the goal is at
most 2.2: linear growth) and, for lp and qp, our total time over HiGHS's
(the goal is at most 1.5).  Our runs use Threads=1
by default, as HiGHS's WebAssembly build runs on one thread.  HiGHS takes no
quadratic constraints, so the nonlinear constraints of the families are
linear in disguise and only the objective of qp is quadratic.

    bench/nl_presolve_compare.py
    bench/nl_presolve_compare.py --families graph --base 250 --steps 7
    bench/nl_presolve_compare.py --lib build/release/libkestrum140.so --threads 8
    bench/nl_presolve_compare.py --presolve-only --base 4000 --steps 5
    bench/nl_presolve_compare.py --families expr --base 2 --steps 3 --timeout 60
"""

import argparse
import array
import ctypes
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Opcodes of expression nodes (kestrum_c.h).
CONST, VAR, PLUS, MINUS, MULT, DIV, UMINUS, SQUARE = 0, 1, 2, 3, 4, 5, 6, 7
SIN, COS, POW, EXP, LOG = 9, 10, 12, 13, 14
LEAVES = (CONST, VAR)

INFINITY = 1e100


# ----------------------------------------------------------------------------
# Expressions in prefix order: (opcode list, data list, parent list).

def C(v):
    return ([CONST], [float(v)], [-1])


def V(j):
    return ([VAR], [float(j)], [-1])


def node(op, *kids):
    ops, data, par = [op], [-1.0], [-1]
    for k_ops, k_data, k_par in kids:
        base = len(ops)
        ops.extend(k_ops)
        data.extend(k_data)
        par.extend(0 if p < 0 else p + base for p in k_par)
    return ops, data, par


def operator_nodes(expr):
    return sum(1 for op in expr[0] if op not in LEAVES)


# ----------------------------------------------------------------------------
# The library through ctypes.

class Library:
    def __init__(self, path, threads):
        self.lib = ctypes.CDLL(path)
        L = self.lib
        vp, ip, dp, cp = ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), \
            ctypes.POINTER(ctypes.c_double), ctypes.c_char_p
        L.KSMemptyenv.argtypes = [ctypes.POINTER(vp)]
        L.KSMstartenv.argtypes = [vp]
        L.KSMfreeenv.argtypes = [vp]
        L.KSMsetintparam.argtypes = [vp, cp, ctypes.c_int]
        L.KSMnewmodel.argtypes = [vp, ctypes.POINTER(vp), cp, ctypes.c_int, dp, dp, dp,
                                  cp, ctypes.c_void_p]
        L.KSMfreemodel.argtypes = [vp]
        L.KSMgetenv.argtypes = [vp]
        L.KSMgetenv.restype = vp
        L.KSMaddconstrs.argtypes = [vp, ctypes.c_int, ctypes.c_int, ip, ip, dp, cp, dp,
                                    ctypes.c_void_p]
        L.KSMaddqpterms.argtypes = [vp, ctypes.c_int, ip, ip, dp]
        L.KSMaddnlconstr.argtypes = [vp, ctypes.c_int, ip, dp, ip, ctypes.c_char,
                                     ctypes.c_double, cp]
        L.KSMsetnlobj.argtypes = [vp, ctypes.c_int, ip, dp, ip]
        L.KSMupdatemodel.argtypes = [vp]
        L.KSMoptimize.argtypes = [vp]
        L.KSMpresolvemodel.argtypes = [vp, ctypes.POINTER(vp)]
        L.KSMwrite.argtypes = [vp, cp]
        L.KSMgetintattr.argtypes = [vp, cp, ip]
        L.KSMgetdblattr.argtypes = [vp, cp, dp]
        L.KSMsetdblattr.argtypes = [vp, cp, ctypes.c_double]
        L.KSMgetgenconstrNL.argtypes = [vp, ctypes.c_int, ip, ip, ip, dp, ip]
        L.KSMgeterrormsg.argtypes = [vp]
        L.KSMgeterrormsg.restype = cp
        self.env = vp()
        self.check(L.KSMemptyenv(ctypes.byref(self.env)), "KSMemptyenv")
        self.check(L.KSMsetintparam(self.env, b"OutputFlag", 0), "OutputFlag")
        self.check(L.KSMsetintparam(self.env, b"Threads", threads), "Threads")
        self.check(L.KSMstartenv(self.env), "KSMstartenv")

    def check(self, rc, what):
        if rc != 0:
            msg = self.lib.KSMgeterrormsg(self.env) if self.env else b""
            raise RuntimeError("%s failed: %d %s" % (what, rc, (msg or b"").decode()))

    def new_model(self, obj, lb, ub):
        n = len(obj)
        m = ctypes.c_void_p()
        self.check(self.lib.KSMnewmodel(self.env, ctypes.byref(m), b"nl", n, dbl(obj), dbl(lb),
                                        dbl(ub), None, None), "KSMnewmodel")
        return m

    def add_rows(self, model, rows, sense, rhs):
        """rows: lists of (column, value)."""
        beg, ind, val = [], [], []
        for r in rows:
            beg.append(len(ind))
            for j, v in r:
                ind.append(j)
                val.append(v)
        senses = (sense * len(rows)).encode()
        self.check(self.lib.KSMaddconstrs(model, len(rows), len(ind), ints(beg), ints(ind),
                                          dbl(val), senses, dbl(rhs), None), "KSMaddconstrs")

    def add_q(self, model, q):
        """q: dict (i, j) -> value, the objective's x_i x_j terms."""
        if not q:
            return
        keys = sorted(q)
        self.check(self.lib.KSMaddqpterms(model, len(keys), ints([k[0] for k in keys]),
                                          ints([k[1] for k in keys]),
                                          dbl([q[k] for k in keys])), "KSMaddqpterms")

    def add_nl(self, model, expr, sense, rhs):
        ops, data, par = expr
        self.check(self.lib.KSMaddnlconstr(model, len(ops), ints(ops), dbl(data), ints(par),
                                           sense.encode(), rhs, None), "KSMaddnlconstr")

    def set_nl_obj(self, model, expr):
        ops, data, par = expr
        self.check(self.lib.KSMsetnlobj(model, len(ops), ints(ops), dbl(data), ints(par)),
                   "KSMsetnlobj")

    def int_attr(self, model, name):
        v = ctypes.c_int(0)
        rc = self.lib.KSMgetintattr(model, name.encode(), ctypes.byref(v))
        return v.value if rc == 0 else None

    def dbl_attr(self, model, name):
        v = ctypes.c_double(0.0)
        rc = self.lib.KSMgetdblattr(model, name.encode(), ctypes.byref(v))
        return v.value if rc == 0 else None

    def graph_nodes_after(self, model, folder):
        """The nodes of the expression graph as the presolved model holds
        them: the distinct node ids of the operator nodes of its NL function
        constraints (the write-back gives every operator node its graph id)
        and one node for every univariate function constraint, read from the
        model written as an LP file."""
        path = os.path.join(folder, "presolved.lp")
        self.check(self.lib.KSMwrite(model, path.encode()), "KSMwrite")
        ids, univariate = set(), 0
        self.function_constraints = 0
        with open(path) as f:
            text = f.read()
        os.remove(path)
        start = text.find("\nGeneral Constraints\n")
        if start < 0:
            return 0
        body = text[start:]
        end = re.search(r"\n(End|Bounds|Binaries|Generals|SOS)\b", body[1:])
        if end:
            body = body[:end.start() + 1]
        items = re.split(r"\n (?=\S+: \( FuncNonlinear=)", body)[1:]
        self.function_constraints = len(items)
        for item in items:
            if "= NL :" not in item:
                univariate += 1
                continue
            for op, data in NODE.findall(item):
                if op not in ("CONSTANT", "VARIABLE"):
                    ids.add(data.strip())
        return len(ids) + univariate


NODE = re.compile(r"\(\s*([A-Z_0-9]+)\s*,\s*([^,()]+?)\s*,\s*-?\d+\s*\)")


def ints(values):
    a = array.array("i", values)
    return (ctypes.c_int * max(len(a), 1)).from_buffer(a) if len(a) else None


def dbl(values):
    a = array.array("d", values)
    return (ctypes.c_double * max(len(a), 1)).from_buffer(a) if len(a) else None


# ----------------------------------------------------------------------------
# The models: each generator returns the nonlinear model's parts and the plain
# form (rows, quadratic objective terms, objective constant).

class Spec:
    def __init__(self):
        self.obj, self.lb, self.ub = [], [], []
        self.nl_rows = []      # (expr, sense, rhs)
        self.nl_obj = None
        self.rows = []         # plain rows of both models: (entries, rhs), sense '<'
        self.plain_rows = []   # the NL rows as they are: (entries, rhs), sense '<'
        self.q = {}            # plain objective's quadratic terms
        self.obj_con = 0.0
        self.sense = 1
        self.input_nodes = 0


def disguised_term(rng, j, a):
    """a * x_j written in one of several ways."""
    kind = rng.randrange(5)
    if kind == 0:
        return node(MULT, C(a), V(j))
    if kind == 1:
        h = round(rng.uniform(-1, 1), 3)
        return node(MULT, node(PLUS, C(h), C(a - h)), V(j))
    if kind == 2:
        return node(DIV, V(j), C(1.0 / a))
    if kind == 3:
        return node(UMINUS, node(MULT, C(-a), V(j)))
    return node(MULT, C(2.0), C(a / 2.0), V(j))


def disguised_rows(rng, spec, n, m, per_row):
    """m rows a x <= b, feasible at a random point of the box, as NL
    constraints PLUS(terms, c0) <= b + c0 and as plain rows."""
    x0 = [rng.uniform(spec.lb[j], spec.ub[j]) for j in range(n)]
    for _ in range(m):
        cols = rng.sample(range(n), per_row)
        entries = [(j, float(rng.choice([-3, -2, -1, 1, 2, 3, 4]))) for j in cols]
        b = sum(a * x0[j] for j, a in entries) + rng.uniform(0.0, 5.0)
        c0 = float(rng.randrange(-5, 6))
        expr = node(PLUS, *[disguised_term(rng, j, a) for j, a in entries], C(c0))
        spec.nl_rows.append((expr, '<', b + c0))
        spec.plain_rows.append((sorted(entries), b))
        spec.input_nodes += operator_nodes(expr)


def gen_lp(size, seed):
    rng = random.Random(seed)
    n = size
    spec = Spec()
    spec.lb, spec.ub = [0.0] * n, [10.0] * n
    spec.obj = [round(rng.uniform(-1, 1), 3) for _ in range(n)]
    disguised_rows(rng, spec, n, n, 5)
    return spec


def gen_qp(size, seed):
    rng = random.Random(seed)
    n = size
    spec = Spec()
    spec.lb, spec.ub = [-10.0] * n, [10.0] * n
    spec.obj = [0.0] * n
    terms = []
    q = {}

    def addq(i, j, v):
        key = (min(i, j), max(i, j))
        q[key] = q.get(key, 0.0) + v

    lin = [0.0] * n
    for j in range(n):
        t = float(rng.randrange(-5, 6))
        terms.append(node(POW, node(MINUS, V(j), C(t)), C(2.0)))  # (x_j - t)^2
        addq(j, j, 1.0)
        lin[j] += -2.0 * t
        spec.obj_con += t * t
        k = (j + 1) % n
        if k == j:
            continue
        d = node(MINUS, V(j), V(k))
        terms.append(node(MULT, C(0.5), d, d))  # 0.5 (x_j - x_k)(x_j - x_k)
        addq(j, j, 0.5)
        addq(k, k, 0.5)
        addq(j, k, -1.0)
        if j % 3 == 0:
            k2 = (j + 7) % n
            if k2 != j:
                terms.append(node(SQUARE, node(PLUS, V(j), V(k2))))  # (x_j + x_k2)^2
                addq(j, j, 1.0)
                addq(k2, k2, 1.0)
                addq(j, k2, 2.0)
        c = round(rng.uniform(-1, 1), 3)
        terms.append(node(MULT, C(c), V(j)))
        lin[j] += c
    spec.nl_obj = node(PLUS, *terms)
    spec.input_nodes += operator_nodes(spec.nl_obj)
    spec.q = q
    spec.plain_obj = lin
    disguised_rows(rng, spec, n, max(1, n // 2), 4)
    return spec


def gen_graph(size, seed):
    """size constraints, each with T shared sub-expressions written out."""
    rng = random.Random(seed)
    m = size
    n = max(8, m // 4)
    K = max(4, m)  # distinct sub-expressions
    T = 10
    spec = Spec()
    spec.lb = [1.0] * n + [-1e3] * m
    spec.ub = [2.0] * n + [1e3] * m
    spec.obj = [0.0] * n + [1.0] * m
    pairs = [tuple(rng.sample(range(n), 2)) for _ in range(K)]

    def S(k):
        a, b = pairs[k]
        return node(EXP, node(MULT, C(0.1), V(a), V(b)))

    for i in range(m):
        ks = [rng.randrange(K) for _ in range(T)]
        expr = node(MINUS, V(n + i),
                    node(PLUS, *[S(k) for k in ks], node(LOG, node(PLUS, S(ks[0]), S(ks[1])))))
        spec.nl_rows.append((expr, '=', 0.0))
        spec.input_nodes += operator_nodes(expr)
    return spec


FAMILIES = {"lp": (gen_lp, 2000), "qp": (gen_qp, 2000), "graph": (gen_graph, 250)}


# ----------------------------------------------------------------------------
# Expression families with rewritable structure, solved globally.

def expr_block(kind, rng, j):
    """The columns (lb, ub) of one block starting at column j and its
    expression over them."""
    if kind == "xoverx":
        return [(1, 2), (-1, 1), (-1, 1)], node(PLUS, node(MULT, node(DIV, V(j), V(j)), V(j + 1)),
                                                 V(j + 2))
    if kind == "explog":
        return [(0.5, 2), (-1, 1)], node(PLUS, node(EXP, node(LOG, V(j))),
                                          node(MULT, V(j), V(j + 1)))
    if kind == "sincos":
        s2 = node(POW, node(SIN, V(j)), C(2))
        c2 = node(POW, node(COS, V(j)), C(2))
        return [(0, 3), (-1, 1)], node(PLUS, node(MULT, C(2), s2), node(MULT, C(2), c2),
                                        node(MULT, V(j), V(j + 1)))
    if kind == "scaled":
        inner = node(PLUS, V(j), node(MULT, C(2), V(j + 1)))
        return [(-1, 1), (-1, 1)], node(PLUS, node(MULT, C(3), node(POW, inner, C(2))),
                                         node(MULT, C(-4), V(j)))
    if kind == "quotprod":
        return [(-1, 1), (1, 2), (-1, 1), (1, 2)], node(MULT, node(DIV, V(j), V(j + 1)),
                                                         node(DIV, V(j + 2), V(j + 3)))
    if kind == "factored":
        poly = node(PLUS, node(MULT, C(3), node(POW, V(j), C(2))), V(j), C(-2))
        return [(-1, 1)], node(MULT, node(POW, V(j), C(2)), poly)
    if kind == "signomial":
        return [(0.5, 2), (0.5, 2)], node(PLUS, node(MULT, node(POW, V(j), C(0.5)),
                                                      node(POW, V(j + 1), C(1.5))),
                                           node(MULT, C(-1), V(j), V(j + 1)))
    raise ValueError(kind)


EXPR_FAMILIES = ["xoverx", "explog", "sincos", "scaled", "quotprod", "factored", "signomial"]


def build_expr_model(lib, kind, blocks, seed):
    """blocks blocks of the kind, y_i = f_i(x) as NL constraints
    f_i(x) - y_i = 0, min sum y_i."""
    rng = random.Random(seed)
    lb, ub, exprs = [], [], []
    for _ in range(blocks):
        cols, expr = expr_block(kind, rng, len(lb))
        for lo, hi in cols:
            lb.append(float(lo))
            ub.append(float(hi))
        exprs.append(expr)
    n = len(lb)
    lb += [-1e3] * blocks
    ub += [1e3] * blocks
    obj = [0.0] * n + [1.0] * blocks
    m = lib.new_model(obj, lb, ub)
    for i, expr in enumerate(exprs):
        lib.add_nl(m, node(MINUS, expr, V(n + i)), '=', 0.0)
    lib.check(lib.lib.KSMupdatemodel(m), "KSMupdatemodel")
    return m


def solve_expr(lib, kind, blocks, seed, params, timeout):
    m = build_expr_model(lib, kind, blocks, seed)
    menv = lib.lib.KSMgetenv(m)
    lib.lib.KSMsetdblparam.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_double]
    lib.check(lib.lib.KSMsetdblparam(menv, b"TimeLimit", timeout), "TimeLimit")
    for name, value in params:
        lib.check(lib.lib.KSMsetintparam(menv, name.encode(), value), name)
    r = optimize(lib, m)
    lib.lib.KSMfreemodel(m)
    return r


def run_expr_families(lib, base, steps, seed, timeout):
    print("\n== expression families (global, FuncNonlinear 1)")
    print("%-10s %6s | %-5s %9s %14s | %-5s %9s %14s | %6s %5s | %-5s %9s"
          % ("family", "blocks", "pre0", "time", "obj", "pre2", "time", "obj", "2/0", "agree",
             "local", "time"))
    ratios = {}
    for kind in EXPR_FAMILIES:
        blocks = base
        for _ in range(steps):
            base_params = [("FuncNonlinear", 1)]
            r0 = solve_expr(lib, kind, blocks, seed, base_params + [("KEST_PAR_PRENL", 0)], timeout)
            r2 = solve_expr(lib, kind, blocks, seed, base_params + [("KEST_PAR_PRENL", 2)], timeout)
            loc = solve_expr(lib, kind, blocks, seed,
                             base_params + [("KEST_PAR_PRENL", 0), ("OptimalityTarget", 1)],
                             timeout)
            agree = "-"
            if r0["obj"] is not None and r2["obj"] is not None:
                agree = "yes" if abs(r0["obj"] - r2["obj"]) <= 1e-4 * max(1.0, abs(r0["obj"])) \
                    else "NO"
            ratio = r2["time"] / r0["time"] if r0["time"] > 0 else None
            ratios.setdefault(kind, []).append(ratio)
            print("%-10s %6d | %-5s %9.3f %14s | %-5s %9.3f %14s | %6s %5s | %-5s %9.3f"
                  % (kind, blocks, r0["status"], r0["time"], fmt(r0["obj"], "%.6f"),
                     r2["status"], r2["time"], fmt(r2["obj"], "%.6f"), fmt(ratio, "%.2f"), agree,
                     loc["status"], loc["time"]))
            sys.stdout.flush()
            blocks *= 2
    print("time with KEST_PAR_PRENL 2 / 0 per family (goal <= 0.7):")
    for kind in EXPR_FAMILIES:
        print("  %-10s %s" % (kind, " ".join(fmt(r, "%.2f") for r in ratios[kind])))


# ----------------------------------------------------------------------------
# Runs.

def build_nl_model(lib, spec):
    m = lib.new_model(spec.obj, spec.lb, spec.ub)
    if spec.rows:
        lib.add_rows(m, [r for r, _ in spec.rows], '<', [b for _, b in spec.rows])
    for expr, sense, rhs in spec.nl_rows:
        lib.add_nl(m, expr, sense, rhs)
    if spec.nl_obj is not None:
        lib.set_nl_obj(m, spec.nl_obj)
    lib.check(lib.lib.KSMupdatemodel(m), "KSMupdatemodel")
    return m


def build_plain_model(lib, spec):
    obj = getattr(spec, "plain_obj", spec.obj)
    m = lib.new_model(obj, spec.lb, spec.ub)
    rows = spec.rows + spec.plain_rows
    lib.add_rows(m, [r for r, _ in rows], '<', [b for _, b in rows])
    lib.add_q(m, spec.q)
    if spec.obj_con != 0.0:
        lib.check(lib.lib.KSMsetdblattr(m, b"ObjCon", spec.obj_con), "ObjCon")
    lib.check(lib.lib.KSMupdatemodel(m), "KSMupdatemodel")
    return m


STATUS = {1: "loaded", 2: "opt", 3: "inf", 4: "iou", 5: "unb"}


def optimize(lib, model):
    t = time.perf_counter()
    rc = lib.lib.KSMoptimize(model)
    wall = time.perf_counter() - t
    if rc != 0:
        return {"status": "err%d" % rc, "time": wall, "obj": None}
    st = lib.int_attr(model, "Status")
    return {"status": STATUS.get(st, str(st)), "time": wall, "obj": lib.dbl_attr(model, "ObjVal")}


def run_highs(path, timeout):
    script = os.path.join(HERE, "highs_mip.mjs")
    try:
        p = subprocess.run(["node", script, path, "--time-limit", str(timeout)],
                           capture_output=True, text=True, timeout=timeout + 60)
    except subprocess.TimeoutExpired:
        return {"status": "timeout", "time": None, "obj": None}
    out = {"status": "err", "time": None, "obj": None}
    read = solve = None
    for line in p.stdout.splitlines():
        key, _, value = line.partition(":")
        value = value.strip()
        if key == "status":
            out["status"] = {"Optimal": "opt", "Time limit reached": "tlim"}.get(value, value)
        elif key == "objective":
            try:
                out["obj"] = float(value)
            except ValueError:
                pass
        elif key == "read":
            read = float(value)
        elif key == "solve":
            solve = float(value)
    if read is not None and solve is not None:
        out["time"] = read + solve
    if out["status"] == "err":
        out["status"] = "rc%d" % p.returncode
        lines = p.stderr.strip().splitlines()
        if lines:
            print("        HiGHS: %s" % lines[-1][:100])
    return out


def fmt(v, spec="%.3f"):
    return "-" if v is None else spec % v


def run_family(lib, name, base, steps, seed, folder, highs, timeout, presolve_only=False,
               repeat=3):
    gen, _ = FAMILIES[name]
    results = []
    size = base
    print("\n== %s" % name)
    head = ("%7s %9s %8s %8s | %9s %6s %6s %5s %5s | %9s %9s | %-5s %9s %-5s %9s %-5s %9s %7s"
            % ("size", "nodes", "g.after", "", "presolve", "cols", "rows", "qc", "fc",
               "pre/nd us", "", "ours", "total", "plain", "time", "highs", "time", "t/h"))
    print(head)
    for _ in range(steps):
        spec = gen(size, seed)
        model = build_nl_model(lib, spec)
        pre = ctypes.c_void_p()
        pre_time = None
        for _ in range(repeat):
            if pre:
                lib.lib.KSMfreemodel(pre)
                pre = ctypes.c_void_p()
            t = time.perf_counter()
            rc = lib.lib.KSMpresolvemodel(model, ctypes.byref(pre))
            elapsed = time.perf_counter() - t
            pre_time = elapsed if pre_time is None else min(pre_time, elapsed)
        row = {"size": size, "nodes": spec.input_nodes, "presolve": pre_time}
        if rc != 0:
            row["sizes"] = "err%d" % rc
        elif pre:
            row["cols"] = lib.int_attr(pre, "NumVars")
            row["rows"] = lib.int_attr(pre, "NumConstrs")
            row["qc"] = lib.int_attr(pre, "NumQConstrs")
            row["after"] = lib.graph_nodes_after(pre, folder)
            row["fc"] = lib.function_constraints
            lib.lib.KSMfreemodel(pre)
        row["ours"] = None
        row["plain"] = row["highs"] = None
        if name != "graph" and not presolve_only:
            row["ours"] = optimize(lib, model)
            plain = build_plain_model(lib, spec)
            path = os.path.join(folder, "%s_%d.lp" % (name, size))
            lib.check(lib.lib.KSMwrite(plain, path.encode()), "KSMwrite")
            row["plain"] = optimize(lib, plain)
            lib.lib.KSMfreemodel(plain)
            if highs:
                row["highs"] = run_highs(path, timeout)
        lib.lib.KSMfreemodel(model)
        o, p, h = row["ours"] or {}, row["plain"] or {}, row["highs"] or {}
        ratio = (o["time"] / h["time"]) if o.get("time") and h.get("time") else None
        row["ratio"] = ratio
        print("%7d %9d %8s %8s | %9.3f %6s %6s %5s %5s | %9.3f %9s | %-5s %9s %-5s %9s %-5s %9s %7s"
              % (size, spec.input_nodes, fmt(row.get("after"), "%d"), "",
                 pre_time, fmt(row.get("cols"), "%d"), fmt(row.get("rows"), "%d"),
                 fmt(row.get("qc"), "%d"), fmt(row.get("fc"), "%d"),
                 1e6 * pre_time / max(spec.input_nodes, 1), "",
                 o.get("status", "-"), fmt(o.get("time")), p.get("status", "-"),
                 fmt(p.get("time")), h.get("status", "-"), fmt(h.get("time")), fmt(ratio, "%.2f")))
        for label, r in (("ours", o), ("plain", p), ("highs", h)):
            if r.get("obj") is not None and o.get("obj") is not None and label != "ours":
                if abs(r["obj"] - o["obj"]) > 1e-6 * max(1.0, abs(o["obj"])):
                    print("        DISAGREE: ours %.9g, %s %.9g" % (o["obj"], label, r["obj"]))
        sys.stdout.flush()
        results.append(row)
        size *= 2
    growth = [results[i + 1]["presolve"] / results[i]["presolve"]
              for i in range(len(results) - 1) if results[i]["presolve"] > 0]
    print("presolve growth per doubling: %s (goal <= 2.2)"
          % " ".join("%.2f" % g for g in growth))
    ratios = [r["ratio"] for r in results if r["ratio"] is not None]
    if ratios:
        print("total / HiGHS: %s (goal <= 1.5)" % " ".join("%.2f" % r for r in ratios))
    return results


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--lib", default=os.path.join(ROOT, "build", "release", "libkestrum140.so"))
    ap.add_argument("--families", default="lp,qp,graph,expr")
    ap.add_argument("--base", type=int, default=0, help="first size (default per family)")
    ap.add_argument("--steps", type=int, default=4)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--no-highs", action="store_true")
    ap.add_argument("--presolve-only", action="store_true", help="time the presolve alone")
    ap.add_argument("--repeat", type=int, default=3, help="presolve runs, the best one counts")
    ap.add_argument("--folder", default=None,
                    help="where the plain LP files go and stay (default: a temporary folder)")
    args = ap.parse_args()
    highs = not args.no_highs
    if highs and not os.path.isdir(os.path.join(HERE, "highs-js", "node_modules")):
        print("bench/highs-js/node_modules missing (cd bench/highs-js && npm ci): no HiGHS runs")
        highs = False
    for name in args.families.split(","):
        if name not in FAMILIES and name != "expr":
            sys.exit("unknown family %s" % name)
    lib = Library(args.lib, args.threads)
    folder = args.folder or tempfile.mkdtemp(prefix="nl_presolve_")
    try:
        for name in args.families.split(","):
            if name == "expr":
                run_expr_families(lib, args.base or 2, args.steps, args.seed, args.timeout)
                continue
            base = args.base or FAMILIES[name][1]
            run_family(lib, name, base, args.steps, args.seed, folder, highs, args.timeout,
                       args.presolve_only, max(1, args.repeat))
    finally:
        if args.folder is None:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
