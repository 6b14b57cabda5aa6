#!/usr/bin/env python3
"""Models with exponential, logarithmic, trigonometric and power terms, solved
by us, by Bonmin and, through our piecewise-linear translation, by CBC.

Run by hand, not by ctest.  The script writes generated models in the MINLP
text form of bench/qmodel_file.h and solves each, one run at a time and side
by side, with

    minlp_solve FILE --form=F OBBT=k TimeLimit=T Threads=1 MIPGap=1e-6
                                       ours, for k in --obbt (0, -1, 3)
    bonmin_host FILE T                 Bonmin's B-BB (Debian's Bonmin 1.8.9)
    minlp_solve --write-translation OUT.mps FILE     our FuncNonlinear 0
    cbc OUT.mps -sec T -solve          translation (FuncPieceError 1e-4),
                                       presolved and written by KSMpresolvemodel
                                       and KSMwrite, solved by CBC (Debian's
                                       coinor-cbc); it brackets the optimum

The function families use the form "func" (one function constraint y = f(x)
per term, FuncNonlinear 1), the expression families the form "nl" (one
nonlinear constraint per row and a nonlinear objective; CBC does not run on
them: their expressions have no piecewise-linear translation).

Families (several seeds and sizes each):

    closed     the optima known in closed form: min sin x on [0, 10] (-1),
               x^4 - 2x^2 on [-2, 2] (-1), x^6 + x (-0.5823559), x^-2 on
               [0.5, 2] (0.25), 2 e^x on [0, 1] (2)
    facility   convex: facility location with exponential costs, open
               binaries z_i, supplies x_i <= U z_i meeting a demand, cost
               f_i z_i + c_i e^(a_i x_i)
    portfolio  convex: max the expected log utility sum_s p_s log(1 + r_s'x)
               of scenario returns, sum x = 1, at most K assets held
    sums       convex: sum of a e^(b x) - d log(x) + e x^1.5 + g / x over
               integer and continuous columns with a covering row
    sines      non-convex: sum of c sin(w x + phase column) with a budget row
    polys      non-convex: polynomials of degree 4 to 6 in each column
               (power terms), coupled by a row
    negpow     non-convex: sum of c x^-1 and c x^-2 with mixed signs on
               positive boxes, coupled by a row
    expprod    non-convex: products of exponentials c e^(x_i) e^(x_j) with
               mixed signs (form nl)
    shared     expressions with shared sub-expressions: sin(x_i + x_j) and
               e^(x_i + x_j) in the objective and in rows (form nl)

Recorded per run: status, objective, the root bound (log line "Root
relaxation: objective ..."), the final bound, nodes and time, and the largest
violation of the returned point (rows, bounds and function terms),
recomputed from the file.  Goals: every optimum known in closed form is
reached; on the convex families (where Bonmin is exact) our shifted
geometric-mean time (shift 1 s) is at most Bonmin's; with OBBT -1 fewer nodes
than with OBBT 0 on the product and function families.  On the non-convex
families Bonmin is a local method: its value bounds the optimum from above.

    apt-get -y -q install coinor-libbonmin-dev coinor-cbc
    ninja -C build/release minlp_solve bonmin_host
    bench/minlp_compare.py --seeds 1 --sizes 4 --time-limit 60
    bench/minlp_compare.py --families closed,facility --json out.json
"""

import argparse
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from nonconvex_compare import QModel, run, fmt, shifted_geomean  # noqa: E402

CONVEX = ("facility", "portfolio", "sums")
NONCONVEX = ("sines", "polys", "negpow", "expprod")
ALL_FAMILIES = ("closed",) + CONVEX + NONCONVEX + ("shared",)
NL_FORM = ("expprod", "shared")
REL_TOL = 1e-6
TIME_SHIFT = 1.0

EXP, LOG, SIN, COS, POW, EXPPROD = range(6)


class MinlpModel(QModel):
    """QModel with function terms v f(sum w x_j) in the objective and rows."""

    def __init__(self):
        super().__init__()
        self.obj_funcs = []
        self.row_funcs = []

    def func(self, kind, v, args, a=0.0):
        return (kind, v, a, list(args.items()))

    def objective_funcs(self, *terms):
        self.obj_funcs.extend(terms)

    def row(self, sense, rhs, lin=None, quad=None, funcs=()):
        super().row(sense, rhs, lin, quad)
        self.row_funcs.append(list(funcs))

    @staticmethod
    def _funcs_text(funcs):
        parts = [str(len(funcs))]
        for kind, v, a, args in funcs:
            parts.append("%d %.17g %.17g %d" % (kind, v, a, len(args)))
            parts += ["%d %.17g" % (j, w) for j, w in args]
        return " ".join(parts)

    def write(self, path):
        with open(path, "w") as f:
            f.write("MINLP\n%d %d\n" % (len(self.cols), len(self.rows)))
            for lb, ub, t in self.cols:
                f.write("%.17g %.17g %s\n" % (lb, ub, t))
            f.write("%.17g %s %s\n" % (self.obj_const, self._expr_text(self.obj),
                                      self._funcs_text(self.obj_funcs)))
            for (sense, rhs, expr), funcs in zip(self.rows, self.row_funcs):
                f.write("%s %.17g %s %s\n" % (sense, rhs, self._expr_text(expr),
                                              self._funcs_text(funcs)))


# ---- families ----

def closed_forms():
    out = []
    m = MinlpModel()
    x = m.var(0, 10)
    m.objective_funcs(m.func(SIN, 1.0, {x: 1.0}))
    out.append(("sin", m, -1.0))
    m = MinlpModel()
    x = m.var(-2, 2)
    m.objective_funcs(m.func(POW, 1.0, {x: 1.0}, 4.0), m.func(POW, -2.0, {x: 1.0}, 2.0))
    out.append(("quartic", m, -1.0))
    m = MinlpModel()
    x = m.var(-2, 2)
    m.objective(lin={x: 1.0})
    m.objective_funcs(m.func(POW, 1.0, {x: 1.0}, 6.0))
    out.append(("sextic", m, -0.5823559))
    m = MinlpModel()
    x = m.var(0.5, 2)
    m.objective_funcs(m.func(POW, 1.0, {x: 1.0}, -2.0))
    out.append(("negpow", m, 0.25))
    m = MinlpModel()
    x = m.var(0, 1)
    m.objective_funcs(m.func(EXP, 1.0, {x: 1.0}), m.func(EXP, 1.0, {x: 1.0}))
    out.append(("two_exp", m, 2.0))
    return out


def facility(n, seed):
    rnd = random.Random(seed)
    m = MinlpModel()
    cap = 10.0
    demand = 0.45 * n * cap
    z = [m.var(0, 1, "B") for _ in range(n)]
    x = [m.var(0, cap) for _ in range(n)]
    m.objective(lin={z[i]: rnd.uniform(5, 20) for i in range(n)})
    m.objective_funcs(*[m.func(EXP, rnd.uniform(0.5, 2.0), {x[i]: rnd.uniform(0.1, 0.3)})
                        for i in range(n)])
    m.row("G", demand, lin={x[i]: 1.0 for i in range(n)})
    for i in range(n):
        m.row("L", 0.0, lin={x[i]: 1.0, z[i]: -cap})
    return m


def portfolio(n, seed, scenarios=8):
    rnd = random.Random(seed)
    m = MinlpModel()
    x = [m.var(0, 1) for _ in range(n)]
    z = [m.var(0, 1, "B") for _ in range(n)]
    one = m.var(1, 1)
    terms = []
    for _ in range(scenarios):
        args = {x[i]: rnd.uniform(-0.3, 0.5) for i in range(n)}
        args[one] = 1.0
        terms.append(m.func(LOG, -1.0 / scenarios, args))
    m.objective_funcs(*terms)
    m.row("E", 1.0, lin={x[i]: 1.0 for i in range(n)})
    m.row("L", max(2, n // 3), lin={z[i]: 1.0 for i in range(n)})
    for i in range(n):
        m.row("L", 0.0, lin={x[i]: 1.0, z[i]: -1.0})
    return m


def sums(n, seed):
    rnd = random.Random(seed)
    m = MinlpModel()
    x = [m.var(1, 10, "I" if j % 2 == 0 else "C") for j in range(n)]
    terms = []
    for j in range(n):
        terms.append(m.func(EXP, rnd.uniform(0.01, 0.1), {x[j]: rnd.uniform(0.2, 0.5)}))
        terms.append(m.func(LOG, -rnd.uniform(1, 3), {x[j]: 1.0}))
        terms.append(m.func(POW, rnd.uniform(0.05, 0.2), {x[j]: 1.0}, 1.5))
        terms.append(m.func(POW, rnd.uniform(0.5, 2.0), {x[j]: 1.0}, -1.0))
    m.objective_funcs(*terms)
    m.row("G", 3.0 * n, lin={x[j]: 1.0 for j in range(n)})
    return m


def sines(n, seed):
    rnd = random.Random(seed)
    m = MinlpModel()
    x = [m.var(0, 10) for _ in range(n)]
    m.objective(lin={x[j]: rnd.uniform(-0.2, 0.2) for j in range(n)})
    m.objective_funcs(*[m.func(SIN, rnd.uniform(0.5, 2.0), {x[j]: rnd.uniform(0.5, 2.0)})
                        for j in range(n)])
    m.row("L", 4.0 * n, lin={x[j]: 1.0 for j in range(n)})
    return m


def polys(n, seed):
    rnd = random.Random(seed)
    m = MinlpModel()
    x = [m.var(-2, 2) for _ in range(n)]
    terms = []
    lin = {}
    for j in range(n):
        degree = rnd.choice((4, 5, 6))
        terms.append(m.func(POW, 1.0 if degree % 2 == 0 else rnd.uniform(0.2, 0.5), {x[j]: 1.0},
                            float(degree)))
        if degree == 5:
            terms.append(m.func(POW, 1.0, {x[j]: 1.0}, 6.0))
        terms.append(m.func(POW, -rnd.uniform(1.0, 3.0), {x[j]: 1.0}, 2.0))
        terms.append(m.func(POW, rnd.uniform(-0.5, 0.5), {x[j]: 1.0}, 3.0))
        lin[x[j]] = rnd.uniform(-0.5, 0.5)
    m.objective(lin=lin)
    m.objective_funcs(*terms)
    m.row("L", 0.5 * n, lin={x[j]: 1.0 for j in range(n)})
    return m


def negpow(n, seed):
    rnd = random.Random(seed)
    m = MinlpModel()
    x = [m.var(0.2, 4) for _ in range(n)]
    terms = []
    for j in range(n):
        terms.append(m.func(POW, rnd.uniform(0.5, 1.5), {x[j]: 1.0}, -1.0))
        terms.append(m.func(POW, -rnd.uniform(0.05, 0.3), {x[j]: 1.0}, -2.0))
    m.objective(lin={x[j]: rnd.uniform(0.1, 0.5) for j in range(n)})
    m.objective_funcs(*terms)
    m.row("G", 1.5 * n, lin={x[j]: 1.0 for j in range(n)})
    return m


def expprod(n, seed):
    rnd = random.Random(seed)
    m = MinlpModel()
    x = [m.var(-1, 1) for _ in range(n)]
    terms = []
    for j in range(n):
        k = (j + 1) % n
        terms.append(m.func(EXPPROD, rnd.choice((-1, 1)) * rnd.uniform(0.5, 1.5),
                            {x[j]: 1.0, x[k]: rnd.uniform(0.5, 1.0)}))
    m.objective(lin={x[j]: rnd.uniform(-1, 1) for j in range(n)})
    m.objective_funcs(*terms)
    m.row("L", 0.5 * n, lin={x[j]: 1.0 for j in range(n)})
    return m


def shared(n, seed):
    rnd = random.Random(seed)
    m = MinlpModel()
    x = [m.var(-2, 2) for _ in range(n)]
    obj = []
    for j in range(n):
        k = (j + 1) % n
        s = {x[j]: 1.0, x[k]: 1.0}
        obj.append(m.func(SIN, rnd.uniform(0.5, 2.0), s))
        obj.append(m.func(EXP, rnd.uniform(0.1, 0.5), s))
        # the same sub-expressions again in a row
        m.row("L", 1.5, lin={x[j]: 0.1}, funcs=(m.func(SIN, 1.0, s), m.func(EXP, 0.2, s)))
    m.objective(lin={x[j]: rnd.uniform(-1, 1) for j in range(n)})
    m.objective_funcs(*obj)
    return m


GENERATORS = {"facility": facility, "portfolio": portfolio, "sums": sums, "sines": sines,
              "polys": polys, "negpow": negpow, "expprod": expprod, "shared": shared}


def instances(families, seeds, sizes):
    for family in families:
        if family == "closed":
            for name, model, known in closed_forms():
                yield family, "closed_" + name, model, known
            continue
        for n in sizes:
            for seed in seeds:
                yield family, "%s_n%d_s%d" % (family, n, seed), GENERATORS[family](n, seed), None


# ---- CBC ----

def run_cbc(cbc, path, time_limit, timeout):
    r = {}
    try:
        p = subprocess.run(["nice", "-n", "10", cbc, path, "-sec", "%g" % time_limit, "-solve"],
                           capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"note": "timeout"}
    out = p.stdout
    if "Result - Optimal solution found" in out:
        r["status"] = "optimal"
    elif "Result - Stopped on time limit" in out:
        r["status"] = "time_limit"
    elif "infeasible" in out.lower():
        r["status"] = "infeasible"
    mt = re.search(r"Objective value:\s+(\S+)", out)
    if mt:
        r["objval"] = float(mt.group(1))
    mt = re.search(r"Lower bound:\s+(\S+)", out)
    if mt:
        r["objbound"] = float(mt.group(1))
    mt = re.search(r"Enumerated nodes:\s+(\d+)", out)
    if mt:
        r["nodes"] = float(mt.group(1))
    mt = re.search(r"Total time \(CPU seconds\):\s+(\S+)", out)
    if mt:
        r["runtime"] = float(mt.group(1))
    return r


# ---- output ----

def ok_known(v, known):
    return v is not None and abs(v - known) <= 1e-5 * max(1.0, abs(known))


def print_row(r, obbts):
    o = r["ours"]
    cells = []
    for k in obbts:
        x = o[str(k)]
        stat = "refused" if "error" in x else x.get("status") or x.get("note") or "-"
        cells.append("%-8s %13s %13s %13s %7s %7s" % (
            stat[:8], fmt(x.get("objval")), fmt(x.get("rootbound")), fmt(x.get("objbound")),
            fmt(x.get("nodes"), "%.0f"), fmt(x.get("runtime"), "%.2f")))
    b, c = r["bonmin"], r["cbc"]
    line = "%-20s | %s | %-8s %13s %7s %7s | %-8s %13s %13s %7s" % (
        r["name"], " | ".join(cells), (b.get("status") or b.get("note") or "-")[:8],
        fmt(b.get("objval")), fmt(b.get("nodes"), "%.0f"), fmt(b.get("runtime"), "%.2f"),
        (c.get("status") or c.get("note") or "-")[:8], fmt(c.get("objval")),
        fmt(c.get("objbound")), fmt(c.get("runtime"), "%.2f"))
    if r["known"] is not None:
        line += " | known %.7g %s" % (r["known"], "reached" if ok_known(
            o[str(obbts[0])].get("objval"), r["known"]) else "MISSED")
    print(line)
    for k in obbts:
        if "error" in o[str(k)]:
            print("    ours OBBT %d: %s" % (k, o[str(k)]["error"]))


def summary(results, obbts, time_limit):
    print("\nsummary")
    for family in ALL_FAMILIES:
        rs = [r for r in results if r["family"] == family]
        if not rs:
            continue
        line = "%-10s runs %d" % (family, len(rs))
        known = [r for r in rs if r["known"] is not None]
        if known:
            reached = sum(1 for r in known if ok_known(r["ours"][str(obbts[0])].get("objval"),
                                                       r["known"]))
            line += ", known optima reached %d of %d" % (reached, len(known))

        def seconds(x):
            t = x.get("runtime")
            return t if x.get("status") == "optimal" and t is not None else time_limit
        for k in obbts:
            t = shifted_geomean([seconds(r["ours"][str(k)]) for r in rs], TIME_SHIFT)
            nodes = [r["ours"][str(k)].get("nodes") for r in rs]
            nodes = [v for v in nodes if v is not None]
            line += "; OBBT %d: time %s s, nodes %s" % (k, fmt(t, "%.3f"),
                                                        "%.0f" % sum(nodes) if nodes else "-")
        tb = shifted_geomean([seconds(r["bonmin"]) for r in rs if r["bonmin"]], TIME_SHIFT)
        if tb is not None:
            line += "; Bonmin time %.3f s" % tb
        print(line)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    ap.add_argument("--families", default=",".join(ALL_FAMILIES))
    ap.add_argument("--seeds", default="1,2,3")
    ap.add_argument("--sizes", default="4,8")
    ap.add_argument("--obbt", default="0,-1,3")
    ap.add_argument("--time-limit", type=float, default=300.0)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--mip-gap", type=float, default=1e-6)
    ap.add_argument("--cbc", default=shutil.which("cbc") or "")
    ap.add_argument("--json")
    args = ap.parse_args(argv)
    families = [f for f in args.families.split(",") if f]
    for f in families:
        if f not in ALL_FAMILIES:
            ap.error("unknown family %s" % f)
    seeds = [int(s) for s in args.seeds.split(",") if s]
    sizes = [int(s) for s in args.sizes.split(",") if s]
    obbts = [int(s) for s in args.obbt.split(",") if s]
    ours_prog = os.path.join(args.build, "minlp_solve")
    bonmin_prog = os.path.join(args.build, "bonmin_host")
    if not os.path.exists(ours_prog):
        sys.exit("missing %s (ninja -C %s minlp_solve)" % (ours_prog, args.build))
    have_bonmin = os.path.exists(bonmin_prog)
    if not have_bonmin:
        print("bonmin_host not built: no Bonmin runs")
    if not args.cbc:
        print("cbc not found: no CBC runs")
    timeout = 2.0 * args.time_limit + 30.0
    results = []
    print("%-20s | ours per OBBT %s: status objective root-bound bound nodes time | "
          "bonmin: status objective nodes time | cbc: status objective bound time" % (
              "model", ",".join(str(k) for k in obbts)))
    with tempfile.TemporaryDirectory(prefix="minlp_") as tmp:
        for family, name, model, known in instances(families, seeds, sizes):
            path = os.path.join(tmp, name + ".qm")
            model.write(path)
            form = "nl" if family in NL_FORM else "func"
            ours = {}
            for k in obbts:
                ours[str(k)] = run([ours_prog, path, "--form=" + form, "OBBT=%d" % k,
                                    "TimeLimit=%g" % args.time_limit, "Threads=%d" % args.threads,
                                    "MIPGap=%g" % args.mip_gap], timeout)
            peer = run([bonmin_prog, path, "%g" % args.time_limit], timeout) if have_bonmin else {}
            cbc = {}
            if args.cbc and form == "func":
                mps = os.path.join(tmp, name + ".mps")
                w = run([ours_prog, "--write-translation", mps, path], timeout)
                cbc = run_cbc(args.cbc, mps, args.time_limit, timeout) if "written" in w or \
                    os.path.exists(mps) else {"note": "no translation"}
            results.append({"family": family, "name": name, "known": known, "ours": ours,
                            "bonmin": peer, "cbc": cbc})
            print_row(results[-1], obbts)
            sys.stdout.flush()
    summary(results, obbts, args.time_limit)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main(sys.argv[1:])
