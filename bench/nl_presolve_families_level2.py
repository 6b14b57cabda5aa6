#!/usr/bin/env python3
"""Expression families with structure that the level-2 passes of the
nonlinear presolve rewrite, for bench/nl_presolve_compare.py.

Each generator takes (size, seed) and returns a model description with the
fields that script's Spec has (obj, lb, ub, nl_rows as (expr, sense, rhs),
nl_obj, rows, plain_rows, q, obj_con, sense, input_nodes): size function
constraints y_i = f_i(x) over columns x, y_i in [-1e3, 1e3], minimising the
sum of the y_i.  The families carry no plain form (plain = None): they stay
nonlinear and are solved globally.

    coefs      1000*(0.001*x_a)^2 + 1e-6*e^(x_b + 20)   (coefficient adjustment)
    logexp     log(5*x_a^2*x_b) + e^x_a*e^x_b*x_c        (flattening)
    signomial  x_a^0.5*x_b^1.5 + x_a^2*(3*x_a^2 + x_a + 5)   (signomials, expansion)
    trig       2*sin(x_a)^2 + 2*cos(x_a)^2 + sin(-2*x_b)     (sine and cosine)
    recognize  e^(2*log x_a) + 5/(2 + 6*e^x_b) + x_c*(x_c^2)^0.5   (recognition)

LEVEL2_FAMILIES maps each name to (generator, first size).  Run alone, the
file builds every family at a few small sizes and prints, with
KEST_PAR_PRENL 0 and 2, the presolve time (the presolve of a local solve,
which keeps expressions whole), the function constraints and graph nodes of
the presolved model, and the global solve time, status and objective:

    bench/nl_presolve_families_level2.py --sizes 4,8,16 --timeout 60
"""

import argparse
import ctypes
import os
import random
import shutil
import sys
import tempfile
import time
import types

CONST, VAR, PLUS, MINUS, MULT, DIV = 0, 1, 2, 3, 4, 5
SIN, COS, POW, EXP, LOG = 9, 10, 12, 13, 14
LEAVES = (CONST, VAR)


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


def _spec(n, m, lb, ub):
    return types.SimpleNamespace(
        obj=[0.0] * n + [1.0] * m, lb=[lb] * n + [-1e3] * m, ub=[ub] * n + [1e3] * m,
        nl_rows=[], nl_obj=None, rows=[], plain_rows=[], q={}, obj_con=0.0, sense=1,
        input_nodes=0, plain=None)


def _family(size, seed, lb, ub, term):
    """size constraints y_i = term(rng, a, b, c) over n = max(4, size) columns."""
    rng = random.Random(seed)
    m = size
    n = max(4, size)
    spec = _spec(n, m, lb, ub)
    for i in range(m):
        a, b, c = rng.sample(range(n), 3)
        expr = node(MINUS, V(n + i), term(a, b, c))
        spec.nl_rows.append((expr, '=', 0.0))
        spec.input_nodes += sum(1 for op in expr[0] if op not in LEAVES)
    return spec


def gen_coefs(size, seed):
    return _family(size, seed, -2.0, 3.0, lambda a, b, c: node(
        PLUS, node(MULT, C(1000), node(POW, node(MULT, C(0.001), V(a)), C(2))),
        node(MULT, C(1e-6), node(EXP, node(PLUS, V(b), C(20))))))


def gen_logexp(size, seed):
    return _family(size, seed, 1.0, 2.0, lambda a, b, c: node(
        PLUS, node(LOG, node(MULT, C(5), node(POW, V(a), C(2)), V(b))),
        node(MULT, node(EXP, V(a)), node(EXP, V(b)), V(c))))


def gen_signomial(size, seed):
    return _family(size, seed, 1.0, 2.0, lambda a, b, c: node(
        PLUS, node(MULT, node(POW, V(a), C(0.5)), node(POW, V(b), C(1.5))),
        node(MULT, node(POW, V(a), C(2)),
             node(PLUS, node(MULT, C(3), node(POW, V(a), C(2))), V(a), C(5)))))


def gen_trig(size, seed):
    return _family(size, seed, -1.0, 1.0, lambda a, b, c: node(
        PLUS, node(MULT, C(2), node(POW, node(SIN, V(a)), C(2))),
        node(MULT, C(2), node(POW, node(COS, V(a)), C(2))),
        node(SIN, node(MULT, C(-2), V(b)))))


def gen_recognize(size, seed):
    return _family(size, seed, 0.5, 2.0, lambda a, b, c: node(
        PLUS, node(EXP, node(MULT, C(2), node(LOG, V(a)))),
        node(DIV, C(5), node(PLUS, C(2), node(MULT, C(6), node(EXP, V(b))))),
        node(MULT, V(c), node(POW, node(POW, V(c), C(2)), C(0.5)))))


LEVEL2_FAMILIES = {
    "coefs": (gen_coefs, 4),
    "logexp": (gen_logexp, 4),
    "signomial": (gen_signomial, 4),
    "trig": (gen_trig, 4),
    "recognize": (gen_recognize, 4),
}


def _run(lib, spec, prenl, timeout):
    """(presolve seconds, function constraints and graph nodes left, solve seconds,
    status, objective).  The presolve is that of a local solve, which keeps the
    expressions whole; the solve is global."""
    import nl_presolve_compare as cmp
    L = lib.lib
    L.KSMsetdblparam.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_double]
    model = cmp.build_nl_model(lib, spec)
    try:
        menv = L.KSMgetenv(model)
        lib.check(L.KSMsetintparam(menv, b"KEST_PAR_PRENL", prenl), "KEST_PAR_PRENL")
        lib.check(L.KSMsetdblparam(menv, b"TimeLimit", timeout), "TimeLimit")
        lib.check(L.KSMsetintparam(menv, b"OptimalityTarget", 1), "OptimalityTarget")
        pre = ctypes.c_void_p()
        t0 = time.perf_counter()
        lib.check(L.KSMpresolvemodel(model, ctypes.byref(pre)), "KSMpresolvemodel")
        t_pre = time.perf_counter() - t0
        folder = tempfile.mkdtemp(prefix="nl_level2_")
        try:
            nodes = lib.graph_nodes_after(pre, folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        funcs = "%d/%d" % (lib.function_constraints, nodes)
        L.KSMfreemodel(pre)
        lib.check(L.KSMsetintparam(menv, b"OptimalityTarget", 0), "OptimalityTarget")
        t0 = time.perf_counter()
        lib.check(L.KSMoptimize(model), "KSMoptimize")
        t_opt = time.perf_counter() - t0
        status = lib.int_attr(model, "Status")
        obj = lib.dbl_attr(model, "ObjVal") if status == 2 else float("nan")
        return t_pre, funcs, t_opt, status, obj
    finally:
        L.KSMfreemodel(model)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, here)
    import nl_presolve_compare as cmp
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--lib", default=os.path.join(os.path.dirname(here), "build", "release",
                                                  "libkestrum140.so"))
    ap.add_argument("--families", default=",".join(LEVEL2_FAMILIES))
    ap.add_argument("--sizes", default="4,8,16")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=60)
    args = ap.parse_args()
    lib = cmp.Library(args.lib, args.threads)
    head = "pre s, funcs/nodes, solve s, obj"
    print("%-10s %5s | %-40s | %-40s | %s" % ("family", "size", "PRENL 0: " + head,
                                            "PRENL 2: " + head, "solve 2/0"))
    for name in args.families.split(","):
        gen = LEVEL2_FAMILIES[name][0]
        for size in (int(s) for s in args.sizes.split(",")):
            spec = gen(size, args.seed)
            r0 = _run(lib, spec, 0, args.timeout)
            r2 = _run(lib, spec, 2, args.timeout)

            def cell(r):
                obj = "%.6g" % r[4] if r[3] == 2 else "st%d" % r[3]
                return "%7.4f %9s %8.3f %12s" % (r[0], r[1], r[2], obj)
            ratio = r2[2] / r0[2] if r0[2] > 0 else float("nan")
            print("%-10s %5d | %-40s | %-40s | %.2f" % (name, size, cell(r0), cell(r2), ratio))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
