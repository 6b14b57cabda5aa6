#!/usr/bin/env python3
"""Models with several objectives: our hierarchical passes against lexicographic peers.

It generates bi- and tri-objective knapsack, assignment and facility-location
models (MIPs, and their LP relaxations with --lp), each objective with its own
priority and ObjNRelTol / ObjNAbsTol, and solves each one

    ours:  KSMoptimize on the model with NumObj objectives (ctypes on
           build/release/libkestrum140.so), Threads T;
    HiGHS: addLinearObjective per objective and one run (bench/highs_multiobj.mjs,
           npm package `highs` in bench/highs-js);
    CBC:   a loop of `cbc FILE -sec L -solve` runs, one per level, each adding
           the degradation row of the levels before it.

It prints per model the per-level values at the final point of ours and of
HiGHS, the value each level reached in its own pass for ours and the CBC loop,
their total times and nodes, and whether the levels agree within the
tolerances (final points against HiGHS, pass values against CBC; the CBC loop
applies ObjNRelTol to LP levels too, which our LP passes do not); the summary gives
the shifted geometric mean (shift 1 s) of the totals and our ratio to HiGHS.

    bench/multiobj_compare.py
    bench/multiobj_compare.py --sizes 1,2,3 --seeds 1,2,3 --threads 8 --lp
"""

import argparse
import ctypes
import json
import math
import os
import random
import re
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LIB = os.path.join(HERE, "..", "build", "release", "libkestrum140.so")


class Model:
    """Rows, bounds, types and objectives (each minimized) of one test model."""

    def __init__(self, name):
        self.name = name
        self.cols = []  # (lb, ub, type)
        self.rows = []  # ([(j, a)], sense, rhs)
        self.objs = []  # (dense coefficients, priority, reltol, abstol)

    def col(self, lb, ub, kind):
        self.cols.append((lb, ub, kind))
        return len(self.cols) - 1

    def objective(self, coef, priority, reltol, abstol):
        self.objs.append((coef, priority, reltol, abstol))

    def lp_text(self, objective=None, extra=()):
        # Every column on the objective line, in order: LP readers number
        # the columns as they first appear.
        obj = objective or [0.0] * len(self.cols)
        out = ["Minimize", " obj: " + " ".join(f"{'+' if a >= 0 else '-'} {abs(a)!r} x{j}" for j, a in enumerate(obj))]
        out.append("Subject To")
        for i, (t, s, r) in enumerate(list(self.rows) + list(extra)):
            out.append(f" c{i}: {terms(t, False)} {'<=' if s == '<' else '>=' if s == '>' else '='} {r!r}")
        out.append("Bounds")
        for j, (lb, ub, _) in enumerate(self.cols):
            out.append(f" {lb!r} <= x{j} <= {ub!r}")
        ints = [f"x{j}" for j, c in enumerate(self.cols) if c[2] != "C"]
        if ints:
            out.append("General")
            out.append(" " + " ".join(ints))
        out.append("End")
        return "\n".join(out) + "\n"


def terms(pairs, allow_empty):
    parts = [f"{'+' if a >= 0 else '-'} {abs(a)!r} x{j}" for j, a in pairs if a != 0.0]
    if not parts:
        return "0 x0" if allow_empty else "0 x0"
    return " ".join(parts)


def tolerances(rng, k):
    return (0.05, 0.0) if k % 2 == 0 else (0.0, 0.5 * rng.randint(0, 2))


def knapsack(rng, size, levels):
    n = 30 * size
    m = Model(f"knap{size}")
    for _ in range(n):
        m.col(0.0, 1.0, "B")
    for _ in range(2):
        w = [rng.randint(5, 40) for _ in range(n)]
        m.rows.append((list(enumerate(map(float, w))), "<", float(sum(w) // 3)))
    for k in range(levels):
        rel, ab = tolerances(rng, k)
        m.objective([-float(rng.randint(1, 60)) for _ in range(n)], levels - k, rel, ab)
    return m


def assignment(rng, size, levels):
    a, t = 6 * size, 3 * size
    m = Model(f"assign{size}")
    x = [[m.col(0.0, 1.0, "B") for _ in range(t)] for _ in range(a)]
    for i in range(a):
        m.rows.append(([(x[i][j], 1.0) for j in range(t)], "=", 1.0))
    for j in range(t):
        load = [rng.randint(2, 9) for _ in range(a)]
        m.rows.append(([(x[i][j], float(load[i])) for i in range(a)], "<", float(sum(load) * 2 // t)))
    for k in range(levels):
        rel, ab = tolerances(rng, k)
        m.objective([float(rng.randint(1, 30)) for _ in range(a * t)], levels - k, rel, ab)
    return m


def facility(rng, size, levels):
    f, c = 4 * size, 12 * size
    m = Model(f"facility{size}")
    y = [m.col(0.0, 1.0, "B") for _ in range(f)]
    x = [[m.col(0.0, 1.0, "C") for _ in range(c)] for _ in range(f)]
    demand = [rng.randint(1, 10) for _ in range(c)]
    for j in range(c):
        m.rows.append(([(x[i][j], 1.0) for i in range(f)], "=", 1.0))
    cap = sum(demand) * 2 // f + 1
    for i in range(f):
        m.rows.append(([(x[i][j], float(demand[j])) for j in range(c)] + [(y[i], -float(cap))], "<", 0.0))
    for k in range(levels):
        rel, ab = tolerances(rng, k)
        coef = [float(rng.randint(20, 80)) for _ in range(f)]
        coef += [float(rng.randint(1, 20)) for _ in range(f * c)]
        if k > 0:
            coef = [-v if rng.random() < 0.5 else v for v in coef]
        m.objective(coef, levels - k, rel, ab)
    return m


def relaxed(m):
    r = Model(m.name + "-lp")
    r.cols = [(lb, ub, "C") for lb, ub, _ in m.cols]
    r.rows, r.objs = m.rows, m.objs
    return r


def value(coef, x):
    return sum(c * v for c, v in zip(coef, x))


def load_library():
    lib = ctypes.CDLL(LIB)
    p, i, d, s = ctypes.c_void_p, ctypes.c_int, ctypes.c_double, ctypes.c_char_p
    ip, dp = ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_double)
    sig = {
        "KSMemptyenv": [ctypes.POINTER(p)], "KSMstartenv": [p], "KSMfreeenv": [p],
        "KSMsetintparam": [p, s, i], "KSMsetdblparam": [p, s, d],
        "KSMnewmodel": [p, ctypes.POINTER(p), s, i, dp, dp, dp, s, ctypes.POINTER(s)],
        "KSMaddvar": [p, i, ip, dp, d, d, d, ctypes.c_char, s],
        "KSMaddconstr": [p, i, ip, dp, ctypes.c_char, d, s],
        "KSMsetintattr": [p, s, i], "KSMsetdblattr": [p, s, d],
        "KSMsetdblattrarray": [p, s, i, i, dp], "KSMupdatemodel": [p], "KSMoptimize": [p],
        "KSMgetdblattr": [p, s, dp], "KSMgetintattr": [p, s, ip], "KSMgetenv": [p],
        "KSMgetdblattrarray": [p, s, i, i, dp], "KSMfreemodel": [p],
    }
    for name, argtypes in sig.items():
        getattr(lib, name).argtypes = argtypes
    lib.KSMgetenv.restype = p
    return lib


def run_ours(lib, m, threads, time_limit):
    env = ctypes.c_void_p()
    lib.KSMemptyenv(ctypes.byref(env))
    lib.KSMsetintparam(env, b"OutputFlag", 0)
    lib.KSMstartenv(env)
    model = ctypes.c_void_p()
    lib.KSMnewmodel(env, ctypes.byref(model), m.name.encode(), 0, None, None, None, None, None)
    for lb, ub, kind in m.cols:
        lib.KSMaddvar(model, 0, None, None, 0.0, lb, ub, b"C" if kind == "C" else b"B" if kind == "B" else b"I", None)
    for t, sense, rhs in m.rows:
        ind = (ctypes.c_int * len(t))(*[j for j, _ in t])
        val = (ctypes.c_double * len(t))(*[a for _, a in t])
        lib.KSMaddconstr(model, len(t), ind, val, sense.encode(), rhs, None)
    menv = lib.KSMgetenv(model)
    lib.KSMsetintparam(menv, b"Threads", threads)
    lib.KSMsetdblparam(menv, b"TimeLimit", time_limit)
    lib.KSMsetintattr(model, b"NumObj", len(m.objs))
    n = len(m.cols)
    for k, (coef, prio, rel, ab) in enumerate(m.objs):
        lib.KSMsetintparam(menv, b"ObjNumber", k)
        lib.KSMsetdblattrarray(model, b"ObjN", 0, n, (ctypes.c_double * n)(*coef))
        lib.KSMsetintattr(model, b"ObjNPriority", prio)
        lib.KSMsetdblattr(model, b"ObjNRelTol", rel)
        lib.KSMsetdblattr(model, b"ObjNAbsTol", ab)
    lib.KSMupdatemodel(model)
    t0 = time.perf_counter()
    lib.KSMoptimize(model)
    seconds = time.perf_counter() - t0
    status, nodes = ctypes.c_int(), ctypes.c_double()
    lib.KSMgetintattr(model, b"Status", ctypes.byref(status))
    lib.KSMgetdblattr(model, b"NodeCount", ctypes.byref(nodes))
    x = (ctypes.c_double * n)()
    levels = passes = None
    if lib.KSMgetdblattrarray(model, b"X", 0, n, x) == 0:
        levels = [value(o[0], x) for o in m.objs]
        # The value each level reached in its own pass, by objective.
        passes = [0.0] * len(m.objs)
        for k in range(len(m.objs)):
            lib.KSMsetintparam(menv, b"ObjNumber", k)
            at, v = ctypes.c_int(), ctypes.c_double()
            lib.KSMgetintattr(model, b"ObjNPass", ctypes.byref(at))
            lib.KSMsetintparam(menv, b"ObjPassNumber", at.value)
            lib.KSMgetdblattr(model, b"ObjPassNObjVal", ctypes.byref(v))
            passes[k] = v.value
    lib.KSMfreemodel(model)
    lib.KSMfreeenv(env)
    return status.value, levels, seconds, nodes.value, passes


def run_highs(m, tmp, time_limit):
    lp = os.path.join(tmp, m.name + ".lp")
    js = os.path.join(tmp, m.name + ".json")
    with open(lp, "w") as f:
        f.write(m.lp_text())
    with open(js, "w") as f:
        json.dump([{"coefficients": c, "priority": p, "relativeTolerance": r, "absoluteTolerance": a}
                   for c, p, r, a in m.objs], f)
    t0 = time.perf_counter()
    out = subprocess.run(["node", os.path.join(HERE, "highs_multiobj.mjs"), lp, js, "--time-limit",
                          str(time_limit)], capture_output=True, text=True, timeout=time_limit * 4 + 60).stdout
    seconds = time.perf_counter() - t0
    got = dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)
    if "x" not in got:
        return got.get("status", got.get("error", "?")), None, seconds, 0
    x = [float(v) for v in got["x"].split()]
    return got["status"], [value(o[0], x) for o in m.objs], float(got.get("solve", seconds)), float(got.get("nodes", 0))


def run_cbc(m, tmp, time_limit):
    rows, levels, total, nodes = [], [], 0.0, 0.0
    for coef, _, rel, ab in sorted(m.objs, key=lambda o: -o[1]):
        lp = os.path.join(tmp, f"{m.name}-cbc.lp")
        with open(lp, "w") as f:
            f.write(m.lp_text(coef, rows))
        t0 = time.perf_counter()
        out = subprocess.run(["cbc", lp, "-sec", str(time_limit), "-solve"], capture_output=True,
                             text=True, timeout=time_limit * 2 + 60).stdout
        total += time.perf_counter() - t0
        got = re.search(r"Objective value:\s+(\S+)", out) or re.search(r"Optimal - objective value\s+(\S+)", out)
        nd = re.search(r"Enumerated nodes:\s+(\d+)", out)
        nodes += float(nd.group(1)) if nd else 0.0
        if got is None:
            return "failed", None, total, nodes
        v = float(got.group(1))
        levels.append(v)
        rows.append((list(enumerate(coef)), "<", v + max(ab, rel * abs(v))))
    order = sorted(range(len(m.objs)), key=lambda k: -m.objs[k][1])
    per = [0.0] * len(m.objs)
    for pos, k in enumerate(order):
        per[k] = levels[pos]
    return "ok", per, total, nodes


def agree(a, b, m):
    """Every level within its tolerance (and the default relative MIP gap 1e-4) of the peer's."""
    if a is None or b is None:
        return False
    for k, (_, _, rel, ab) in enumerate(m.objs):
        tol = max(ab, rel * abs(b[k])) + 1e-4 * max(1.0, abs(b[k]))
        if abs(a[k] - b[k]) > tol:
            return False
    return True


def sgm(values, shift=1.0):
    if not values:
        return float("nan")
    return math.exp(sum(math.log(v + shift) for v in values) / len(values)) - shift


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", default="1,2")
    ap.add_argument("--seeds", default="1,2")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--time-limit", type=float, default=300.0)
    ap.add_argument("--lp", action="store_true", help="also the LP relaxations")
    ap.add_argument("--no-cbc", action="store_true")
    args = ap.parse_args()
    lib = load_library()
    ours_t, highs_t, cbc_t = [], [], []
    fmt = lambda v: "-" if v is None else " ".join(f"{x:.6g}" for x in v)
    with tempfile.TemporaryDirectory() as tmp:
        for size in map(int, args.sizes.split(",")):
            for seed in map(int, args.seeds.split(",")):
                for gen in (knapsack, assignment, facility):
                    for levels in (2, 3):
                        rng = random.Random(seed * 1000 + size * 10 + levels)
                        base = gen(rng, size, levels)
                        base.name += f"-s{seed}-L{levels}"
                        for m in [base] + ([relaxed(base)] if args.lp else []):
                            o = run_ours(lib, m, args.threads, args.time_limit)
                            h = run_highs(m, tmp, args.time_limit)
                            c = None if args.no_cbc else run_cbc(m, tmp, args.time_limit)
                            ours_t.append(o[2])
                            highs_t.append(h[2])
                            if c:
                                cbc_t.append(c[2])
                            print(f"{m.name:24s} ours st {o[0]:2d} {o[2]:7.2f}s {o[3]:8.0f}n [{fmt(o[1])}] "
                                  f"passes [{fmt(o[4])}]")
                            print(f"{'':24s} highs {h[0]:>8s} {h[2]:7.2f}s {h[3]:8.0f}n [{fmt(h[1])}] "
                                  f"agree {agree(o[1], h[1], m)}")
                            if c:
                                print(f"{'':24s} cbc   {c[0]:>8s} {c[2]:7.2f}s {c[3]:8.0f}n passes [{fmt(c[1])}] "
                                      f"agree {agree(o[4], c[1], m)}")
    print()
    print(f"shifted geometric mean (1 s): ours {sgm(ours_t):.3f}s  HiGHS {sgm(highs_t):.3f}s"
          + ("" if args.no_cbc else f"  CBC loop {sgm(cbc_t):.3f}s"))
    print(f"ours / HiGHS: {sgm(ours_t) / sgm(highs_t):.3f}")


if __name__ == "__main__":
    main()
