"""The --mip mode of bench/iis_compare.py: our IIS of infeasible MIPs against
a plain deletion filter run with CBC and against HiGHS's getIis().

Models:

  - NAME (each model of ../shared/data/miplib with an optimum in its
    optima.tsv): the model with the row c.x <= z* - max(1, 1e-3 |z*|)
    (>= z* + max(1, 1e-3 |z*|) for a maximization);
  - assign_sS_nN: tasks to workers, each task exactly once, capacities in
    hours; k + 1 tasks of 6 hours need a skill that only k workers of 11
    hours have (the other workers' variables for them are fixed at 0), so
    that the linear relaxation is feasible and the integer model is not;
    beside them regular tasks that the other workers have room for, and
    rows that hold;
  - knapsack_sS_nN: two knapsack rows with anti-correlated weights over k
    pairs of items (odd k) and the cardinality rows "at least one item of
    each pair": every integer choice overfills one knapsack, half of each
    pair fits both; beside them knapsack and cardinality rows that hold;
  - sched_sS_nN: jobs on one machine with release dates and deadlines as
    bounds of their starts and, for each pair, a binary ordering variable
    with two indicator rows (y = 1 -> s_i + p_i <= s_j, y = 0 -> s_j + p_j
    <= s_i); the windows of 3 + N jobs lie in an interval one unit shorter
    than their total processing time.

S is the seed (--seeds) and N the size (--sizes), 0 to 3 or more.

The elements are those of the library: every row and general constraint,
and the finite bounds of the variables, except the bounds 0 and 1 of a
binary (VType 'B'), which belong to its type (a binary without its lower
bound keeps 0, without its upper bound 1).  Ours reads the MIPLIB model
itself and the LP file of a generated one (indicators in its rows); CBC and
HiGHS read the MPS files the bench writes, with rows and columns named by
position.  Neither CBC 2.10.8 nor HiGHS's MPS reader takes indicator rows
(CBC reads "b = 1 -> ..." in an LP file as a column named '>', and stops
at an INDICATORS section of an MPS file), so both get each indicator as
its big-M row; its M is the smaller of the row's activity bound over the
bounds of the sub-model and a constant of the family for which every
sub-model of the family keeps its feasibility (the rows of sched are
differences of two starts, and a feasible system of such rows and bounds
has a solution within the sum of the absolute constants).

Peers, each with the time limit --timeout per model:

  - ours: KSMcomputeIIS through ctypes, in a process of its own per model
    (a crash or a hang of the library ends that model only), TimeLimit
    --timeout, Threads --threads (the library's default without it); the
    library's error code and message are shown; its log goes to a file.
    The share of the test time spent making the sub-models (their copies,
    bounds, deletions and updates) and the count of tests come from the
    library's totals of its subset tests, which only a build with
    bench/iis_times_hook.cpp shows: the bench links it with the objects'
    archive of the library's build folder (libkestrum_internal_archive.a
    beside libkestrum140.so) into bench/libkestrum140_iis_times.so there
    and runs ours on that; without the archive, or for a tree without the
    totals, both are '-';
  - filter: the plain deletion filter over the same elements, constraints
    first, then the bounds in column order (lower before upper): the set
    without one element is handed to `cbc FILE -sec 60 -solve`; an
    infeasible answer removes the element, a feasible one keeps it, and a
    time limit of CBC keeps it and makes the result not irreducible;
  - HiGHS: getIis() with iis_strategy 22 (from the LP, irreducible,
    relaxation for a MIP) of the npm package, without a solve before it,
    through bench/highs_iis.mjs; its rows and bounds are taken in the
    element space above (an equation with one side in its IIS counts as the
    row, a bound of a binary at 0 or 1 is not counted).

The checks use CBC (`-sec 60`, --jobs at a time): the result is
infeasible, and leaving out any one of its elements is feasible (for ours
when IISMinimal is 1, for the filter when every test was decided, for HiGHS
always); with --max-checks N an evenly spread N elements are left out and
the verdict is marked '~'; an undecided CBC verdict is '?'.

Per model the table gives the constraints and bounds of the model (its
elements), then for each peer the seconds (with '*' when the result is not
final: ours not minimal, the filter at its time limit or with an undecided
test), the tests (ours from the library's totals; '-' without them), the
constraints and bounds of the result and the two checks; for ours also
the copy share ('-' without the totals).  A peer without a result shows
why (ours: the error code, with the library's message on a line below).
The last line gives the shifted geometric means (shift 1 s): of ours and
the filter over the models both gave a result for, and of ours and HiGHS
over theirs; a peer with no model in common with ours gets its own mean.
"""

import concurrent.futures
import ctypes
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

import iis_compare as lp

INF = float("inf")
BIG = 1e30
FEAS_TOL = 1e-6
MIPLIB = os.path.join(lp.ROOT, "..", "shared", "data", "miplib")
FAMILIES = ("assign", "knapsack", "sched")
CBC_SECONDS = 60


# ---------------------------------------------------------------------------
# Models: columns, rows and indicator constraints, indexed by position.

class MipModel:
    def __init__(self, name):
        self.name = name
        self.colname, self.lb, self.ub, self.vtype, self.obj = [], [], [], [], []
        self.rowname, self.rows = [], []      # rows: (ind, val, sense, rhs)
        self.inds = []                        # dicts: name b bval ind val sense rhs M
        self.col_of = {}

    def col(self, name, lb=0.0, ub=INF, vtype="C", obj=0.0):
        self.col_of[name] = len(self.colname)
        self.colname.append(name)
        self.lb.append(lb)
        self.ub.append(ub)
        self.vtype.append(vtype)
        self.obj.append(obj)
        return self.col_of[name]

    def row(self, name, terms, sense, rhs):
        self.rowname.append(name)
        self.rows.append(([self.col_of[c] for c in terms], [float(a) for a in terms.values()],
                          sense, float(rhs)))

    def indicator(self, name, b, bval, terms, sense, rhs):
        self.inds.append({"name": name, "b": self.col_of[b], "bval": bval,
                          "ind": [self.col_of[c] for c in terms],
                          "val": [float(a) for a in terms.values()], "sense": sense,
                          "rhs": float(rhs), "M": INF})

    def bound_elements(self, j):
        """The bound elements of column j: 'lb' and/or 'ub'."""
        out = []
        binary = self.vtype[j] == "B"
        if self.lb[j] > FEAS_TOL or (not binary and self.lb[j] > -BIG):
            out.append(("lb", j))
        if self.ub[j] < 1 - FEAS_TOL or (not binary and self.ub[j] < BIG):
            out.append(("ub", j))
        return out

    def elements(self):
        """Constraints first (rows, then general constraints), then bounds."""
        out = [("row", i) for i in range(len(self.rows))]
        out += [("gen", k) for k in range(len(self.inds))]
        for j in range(len(self.colname)):
            out += self.bound_elements(j)
        return out


def count(elements):
    cons = sum(1 for kind, _ in elements if kind in ("row", "gen"))
    return cons, len(elements) - cons


# ---------------------------------------------------------------------------
# Files.

def lp_terms(mm, ind, val):
    out = []
    for j, a in zip(ind, val):
        out.append("%s %s %s" % ("-" if a < 0 else "+", repr(abs(a)), mm.colname[j]))
    text = " ".join(out) if out else "0 " + mm.colname[0]
    return text[2:] if text.startswith("+ ") else text


def write_lp(mm, path):
    """The model as an LP file for the library, indicators in its rows."""
    sign = {"<": "<=", ">": ">=", "=": "="}
    out = ["Minimize", " obj: " + lp_terms(mm, [j for j in range(len(mm.obj)) if mm.obj[j]],
                                          [a for a in mm.obj if a]), "Subject To"]
    for name, (ind, val, sense, rhs) in zip(mm.rowname, mm.rows):
        out.append(" %s: %s %s %s" % (name, lp_terms(mm, ind, val), sign[sense], repr(rhs)))
    for g in mm.inds:
        out.append(" %s: %s = %d -> %s %s %s" % (g["name"], mm.colname[g["b"]], g["bval"],
                                                lp_terms(mm, g["ind"], g["val"]),
                                                sign[g["sense"]], repr(g["rhs"])))
    out.append("Bounds")
    for j, c in enumerate(mm.colname):
        lb, ub = mm.lb[j], mm.ub[j]
        if lb == -INF and ub == INF:
            out.append(" %s free" % c)
        elif lb == ub:
            out.append(" %s = %s" % (c, repr(lb)))
        else:
            out.append(" %s <= %s <= %s" % ("-infinity" if lb == -INF else repr(lb), c,
                                            "infinity" if ub == INF else repr(ub)))
    for kind, header in (("B", "Binaries"), ("I", "Generals")):
        cols = [c for j, c in enumerate(mm.colname) if mm.vtype[j] == kind]
        if cols:
            out.append(header)
            out += [" " + " ".join(cols[k:k + 10]) for k in range(0, len(cols), 10)]
    out.append("End")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def activity_bound(ind, val, lb, ub, upper):
    """The largest (upper) or smallest activity over the box."""
    total = 0.0
    for j, a in zip(ind, val):
        v = (ub[j] if (a > 0) == upper else lb[j])
        if abs(v) >= BIG:
            return INF if upper else -INF
        total += a * v
    return total


def indicator_rows(g, lb, ub):
    """The big-M row of an indicator over the box lb, ub: (ind, val, sense, rhs)."""
    ind, val = list(g["ind"]), list(g["val"])
    b, on = g["b"], g["bval"] == 1
    if g["sense"] == "<":
        big = min(g["M"], activity_bound(ind, val, lb, ub, True) - g["rhs"])
        if big <= 0:
            return ind, val, "<", g["rhs"]      # the row holds over the box either way
        # a.x + M b <= rhs + M when b = 1 forces the row; a.x - M b <= rhs when b = 0 does.
        return ind + [b], val + [big if on else -big], "<", g["rhs"] + (big if on else 0.0)
    big = min(g["M"], g["rhs"] - activity_bound(ind, val, lb, ub, False))
    if big <= 0:
        return ind, val, ">", g["rhs"]
    return ind + [b], val + [-big if on else big], ">", g["rhs"] - (big if on else 0.0)


def write_mps(mm, keep, path, objective=False):
    """The sub-model of the element set `keep` as an MPS file for CBC and
    HiGHS (rows R0.., columns C0.. by position; an indicator as its big-M
    row; with no row at all an empty one, which CBC needs; fields apart by
    one space: CBC reads a line such as "    C0  OBJ  0.0" in fixed format
    and rejects it).  Returns the element of each written row."""
    lb, ub = list(mm.lb), list(mm.ub)
    for j in range(len(mm.colname)):
        binary = mm.vtype[j] == "B"
        for kind, _ in mm.bound_elements(j):
            if (kind, j) in keep:
                continue
            if kind == "lb":
                lb[j] = 0.0 if binary else -INF
            else:
                ub[j] = 1.0 if binary else INF
    rows, owner = [], []
    for i, r in enumerate(mm.rows):
        if ("row", i) in keep:
            rows.append(r)
            owner.append(("row", i))
    for k, g in enumerate(mm.inds):
        if ("gen", k) in keep:
            rows.append(indicator_rows(g, lb, ub))
            owner.append(("gen", k))
    code = {"<": "L", ">": "G", "=": "E"}
    out = ["NAME %s" % re.sub(r"\W", "_", mm.name), "ROWS", " N OBJ"]
    out += [" %s R%d" % (code[r[2]], i) for i, r in enumerate(rows)]
    if not rows:
        out.append(" L R0")
    bycol = [[] for _ in mm.colname]
    if objective:
        for j, a in enumerate(mm.obj):
            if a:
                bycol[j].append(("OBJ", a))
    for i, (ind, val, _, _) in enumerate(rows):
        for j, a in zip(ind, val):
            if a:
                bycol[j].append(("R%d" % i, a))
    out.append("COLUMNS")
    inside = False
    for j in range(len(mm.colname)):
        integer = mm.vtype[j] != "C"
        if integer != inside:
            out.append("    MARKER 'MARKER' '%s'" % ("INTORG" if integer else "INTEND"))
            inside = integer
        for r, a in bycol[j] or [("OBJ", 0.0)]:
            out.append("    C%d %s %s" % (j, r, repr(float(a))))
    if inside:
        out.append("    MARKER 'MARKER' 'INTEND'")
    out.append("RHS")
    out += ["    RHS R%d %s" % (i, repr(r[3])) for i, r in enumerate(rows) if r[3]]
    out.append("BOUNDS")
    for j in range(len(mm.colname)):
        lo, hi, c = lb[j], ub[j], "C%d" % j
        if lo == hi:
            out.append(" FX BND %s %s" % (c, repr(lo)))
        elif lo <= -BIG and hi >= BIG:
            out.append(" FR BND %s" % c)
        else:
            # The upper bound first: a negative one would make a lower bound of 0 -inf.
            out.append(" PL BND %s" % c if hi >= BIG else " UP BND %s %s" % (c, repr(hi)))
            out.append(" MI BND %s" % c if lo <= -BIG else " LO BND %s %s" % (c, repr(lo)))
    out.append("ENDATA")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    return owner


# ---------------------------------------------------------------------------
# The generated families.  Each takes a random generator and a size index.

def gen_assign(rng, size):
    workers, skilled = 4 + 2 * size, 2 + size
    special, regular = skilled + 1, 3 * (4 + 2 * size)
    mm = MipModel("assign")
    dur = [6] * special + [rng.randint(1, 3) for _ in range(regular)]
    # The other workers take every regular task with room to spare, so that the
    # linear relaxation is feasible: 6 (k + 1) hours of special tasks fit in 11 k.
    roomy = max(16, -(-sum(dur[special:]) // (workers - skilled)) + 3)
    for i in range(workers):
        for t in range(special + regular):
            fixed = (t < special and i >= skilled) or (t >= special and i < skilled and
                                                       rng.random() < 0.2)
            mm.col("x_%d_%d" % (i, t), 0.0, 0.0 if fixed else 1.0, "B", rng.randint(1, 9))
    for t in range(special + regular):
        mm.row("task%d" % t, {"x_%d_%d" % (i, t): 1 for i in range(workers)}, "=", 1)
    for i in range(workers):
        mm.row("cap%d" % i, {"x_%d_%d" % (i, t): dur[t] for t in range(special + regular)}, "<",
               11 if i < skilled else roomy)
        mm.row("most%d" % i, {"x_%d_%d" % (i, t): 1 for t in range(special + regular)}, "<",
               regular // 2 + 2)
        a, b = rng.sample(range(special, special + regular), 2)
        mm.row("apart%d" % i, {"x_%d_%d" % (i, a): 1, "x_%d_%d" % (i, b): 1}, "<", 1)
    return mm


def gen_knapsack(rng, size):
    pairs, others = 3 + 2 * size, 20 + 20 * size
    mm = MipModel("knapsack")
    core = []
    for k in range(pairs + 1):
        # The last pair is fixed out: two more bound elements that the conflict does not need.
        ub = 0.0 if k == pairs else 1.0
        core.append((mm.col("a%d" % k, 0.0, ub, "B", -rng.randint(5, 9)),
                     mm.col("b%d" % k, 0.0, ub, "B", -rng.randint(5, 9))))
    # Every seventh other item is fixed, alternately in and out: bound elements
    # that the dimension rows have room for.
    items = [mm.col("o%d" % k, 1.0 if k % 14 == 0 else 0.0, 0.0 if k % 14 == 7 else 1.0, "B",
                    -rng.randint(1, 9)) for k in range(others)]
    names = mm.colname
    # Weight 6 and volume 2 for a_k, the other way round for b_k: one of each pair
    # means k items and weight + volume 8k, and the capacities 4k each need a half.
    weight = {names[a]: 6 for a, _ in core}
    weight.update({names[b]: 2 for _, b in core})
    volume = {names[a]: 2 for a, _ in core}
    volume.update({names[b]: 6 for _, b in core})
    mm.row("weight", weight, "<", 4 * pairs)
    mm.row("volume", volume, "<", 4 * pairs)
    for k, (a, b) in enumerate(core[:pairs]):
        mm.row("pair%d" % k, {names[a]: 1, names[b]: 1}, ">", 1)
    for d in range(3 + 2 * size):
        w = {names[j]: rng.randint(1, 9) for j in items}
        mm.row("dim%d" % d, w, "<", sum(w.values()) // 2)
    groups = [items[k::3 + size] for k in range(3 + size)]
    for g, members in enumerate(groups):
        mm.row("atleast%d" % g, {names[j]: 1 for j in members}, ">", 2)
    mm.row("total", {names[j]: 1 for j in items}, "<", len(items) // 2 + 2)
    return mm


def gen_sched(rng, size):
    jobs, tight = 6 + 3 * size, 3 + size
    mm = MipModel("sched")
    p = [rng.randint(2, 6) for _ in range(jobs)]
    order = list(range(jobs))
    rng.shuffle(order)
    start, t = [0] * jobs, 0
    for j in order:
        t += rng.randint(0, 2)
        start[j] = t
        t += p[j]
    rel = [max(0, start[j] - rng.randint(0, 4)) for j in range(jobs)]
    dead = [start[j] + p[j] + rng.randint(0, 6) for j in range(jobs)]
    cluster = rng.sample(range(jobs), tight)
    a = rng.randint(0, t // 2)
    total = sum(p[j] for j in cluster)
    for j in cluster:
        rel[j], dead[j] = a, a + total - 1
    for j in range(jobs):
        mm.col("s%d" % j, float(rel[j]), float(dead[j] - p[j]), "C", 1.0)
    rest = [j for j in order if j not in cluster]
    for i, j in zip(rest, rest[1:]):
        if rng.random() < 0.3:
            mm.row("prec_%d_%d" % (i, j), {"s%d" % i: 1, "s%d" % j: -1}, "<", -p[i])
    for i in range(jobs):
        for j in range(i + 1, jobs):
            y = "y_%d_%d" % (i, j)
            mm.col(y, 0.0, 1.0, "B")
            mm.indicator("before_%d_%d" % (i, j), y, 1, {"s%d" % i: 1, "s%d" % j: -1}, "<", -p[i])
            mm.indicator("after_%d_%d" % (i, j), y, 0, {"s%d" % j: 1, "s%d" % i: -1}, "<", -p[j])
    # Every row is a difference of two starts and every bound a start's: a feasible
    # system of them has a solution within S = the sum of the absolute constants,
    # so M = 2 S + max p leaves every sub-model as feasible as its indicator form.
    consts = sum(abs(v) for v in mm.lb + mm.ub if abs(v) < BIG)
    consts += sum(abs(r[3]) for r in mm.rows) + sum(abs(g["rhs"]) for g in mm.inds)
    for g in mm.inds:
        g["M"] = 2 * consts + max(p) + 1
    return mm


GENERATORS = {"assign": gen_assign, "knapsack": gen_knapsack, "sched": gen_sched}


# ---------------------------------------------------------------------------
# Models through the library.

def from_library(lib, m, name):
    """A MipModel of the library's model, by position."""
    mm = MipModel(name)
    n = lp.int_attr(lib, m, "NumVars")
    rows = lp.int_attr(lib, m, "NumConstrs")
    vtype = ctypes.create_string_buffer(n + 1)
    if n:
        lib.KSMgetcharattrarray(m, b"VType", 0, n, vtype)
    mm.colname = lp.names(lib, m, b"VarName", n)
    mm.lb = [v if v > -BIG else -INF for v in lp.arr(lib, m, "LB", n, ctypes.c_double)]
    mm.ub = [v if v < BIG else INF for v in lp.arr(lib, m, "UB", n, ctypes.c_double)]
    mm.vtype = list(vtype.raw[:n].decode())
    mm.obj = lp.arr(lib, m, "Obj", n, ctypes.c_double)
    beg, ind, val = lp.constraint_matrix(lib, m, rows)
    rhs = lp.arr(lib, m, "RHS", rows, ctypes.c_double)
    sense = lp.senses(lib, m, rows)
    mm.rowname = lp.names(lib, m, b"ConstrName", rows)
    for i in range(rows):
        span = slice(beg[i], beg[i + 1])
        mm.rows.append((list(ind[span]), list(val[span]), sense[i], rhs[i]))
    return mm


def start(lib):
    """The prototypes the MIP side adds to LIB's, and a started environment
    that logs nothing."""
    lib.KSMsetstrparam.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
    lib.KSMgetmerrormsg.argtypes = [ctypes.c_void_p]
    lib.KSMgetmerrormsg.restype = ctypes.c_char_p
    return lp.quiet_env(lib)


def miplib_case(lib, env, name, z):
    """The library's model of NAME with its objective cut, and its MipModel."""
    m = ctypes.c_void_p()
    if lib.KSMreadmodel(env, os.path.join(MIPLIB, name + ".mps.gz").encode(), ctypes.byref(m)):
        return None, None
    n = lp.int_attr(lib, m, "NumVars")
    sense = lp.int_attr(lib, m, "ModelSense")
    c = lp.arr(lib, m, "Obj", n, ctypes.c_double)
    objcon = ctypes.c_double(0)
    lib.KSMgetdblattr(m, b"ObjCon", ctypes.byref(objcon))
    d = max(1.0, 1e-3 * abs(z))
    rhs = (z - d if sense == 1 else z + d) - objcon.value
    ind = [j for j in range(n) if c[j] != 0]
    lp.add_row(lib, m, ind, [c[j] for j in ind], "<" if sense == 1 else ">", rhs, "objcut")
    lib.KSMupdatemodel(m)
    return m, from_library(lib, m, name)


def generated_case(lib, env, family, seed, size, folder):
    """(the library's model read from the LP file of a generated model, its
    MipModel, None), or (None, the MipModel, why) when the library does not
    read the file or reads other counts from it."""
    mm = GENERATORS[family](random.Random(1000 * seed + size), size)
    mm.name = "%s_s%d_n%d" % (family, seed, size)
    path = os.path.join(folder, mm.name + ".lp")
    write_lp(mm, path)
    m = ctypes.c_void_p()
    if lib.KSMreadmodel(env, path.encode(), ctypes.byref(m)):
        return None, mm, "the library does not read " + path
    n = lp.int_attr(lib, m, "NumVars")
    rows = lp.int_attr(lib, m, "NumConstrs")
    gens = lp.int_attr(lib, m, "NumGenConstrs")
    if (n, rows, gens) != (len(mm.colname), len(mm.rows), len(mm.inds)):
        lib.KSMfreemodel(m)
        return None, mm, "the library reads other counts from " + path
    return m, mm, None


def library_maps(lib, m, mm):
    """Position maps of the library's columns, rows and general constraints."""
    n, rows, gens = len(mm.colname), len(mm.rows), len(mm.inds)
    col = [mm.col_of.get(s, j) for j, s in enumerate(lp.names(lib, m, b"VarName", n))]
    row_of = {s: i for i, s in enumerate(mm.rowname)}
    row = [row_of.get(s, i) for i, s in enumerate(lp.names(lib, m, b"ConstrName", rows))]
    gen_of = {g["name"]: k for k, g in enumerate(mm.inds)}
    gen = [gen_of.get(s, k) for k, s in enumerate(lp.names(lib, m, b"GenConstrName", gens))]
    return col, row, gen


# ---------------------------------------------------------------------------
# CBC as the judge of a set.

def cbc_verdict(path, seconds=CBC_SECONDS):
    """'infeasible', 'feasible', None (undecided) or 'error: ...'.  The
    files have no objective, so CBC's "infeasible or unbounded" is
    infeasible.  CBC 2.10.8 fails an assertion of CLP on some of these
    models (flugpl without some of its bounds): such a run is repeated with
    CBC's presolve off, then with its preprocessing off."""
    for options in ([], ["-presolve", "off"], ["-preprocess", "off"]):
        try:
            proc = subprocess.run(["cbc", path, "-sec", str(int(math.ceil(seconds)))] + options +
                                  ["-solve"], stdin=subprocess.DEVNULL, capture_output=True,
                                  text=True, timeout=seconds + 60)
        except subprocess.TimeoutExpired:
            return None
        out = proc.stdout
        if "errors on input" in out or "Current model not valid" in out:
            return "error: CBC does not read " + os.path.basename(path)
        if proc.returncode < 0 or "Assertion" in proc.stderr:
            continue
        if re.search(r"^Result - (Problem proven infeasible|Linear relaxation infeasible)", out,
                     re.M) or "Pre-processing says infeasible" in out \
                or "Problem is infeasible" in out:
            return "infeasible"
        if re.search(r"^Result - Optimal solution found", out, re.M):
            return "feasible"
        # A model without integers is solved as an LP, with no "Result" line.
        if not re.search(r"^Result - ", out, re.M) and re.search(r"^Optimal objective", out, re.M):
            return "feasible"
        return None
    return None


def verdict_of(mm, keep, folder, tag, seconds=CBC_SECONDS):
    path = os.path.join(folder, tag + ".mps")
    write_mps(mm, keep, path)
    v = cbc_verdict(path, seconds)
    os.remove(path)
    return v


def deletion_filter(mm, folder, limit):
    """The plain deletion filter: (seconds, tests, set, complete, note)."""
    began = time.perf_counter()
    keep = set(mm.elements())
    tests, undecided = 0, 0

    def left():
        return limit - (time.perf_counter() - began)

    v = verdict_of(mm, keep, folder, "filter", min(CBC_SECONDS, max(1.0, left())))
    tests += 1
    if v != "infeasible":
        note = v if v and v.startswith("error") else "the whole set is %s" % (v or "undecided")
        return time.perf_counter() - began, tests, None, False, note
    for e in mm.elements():
        if left() <= 0:
            return time.perf_counter() - began, tests, keep, False, "time limit"
        keep.discard(e)
        v = verdict_of(mm, keep, folder, "filter", min(CBC_SECONDS, max(1.0, left())))
        tests += 1
        if v != "infeasible":
            keep.add(e)
            if v is None:
                undecided += 1
            elif v.startswith("error"):
                return time.perf_counter() - began, tests, None, False, v
    note = "%d undecided" % undecided if undecided else ""
    return time.perf_counter() - began, tests, keep, undecided == 0, note


def check(mm, keep, irreducible, pool, folder, tag, most):
    """(infeasible, irreducible) as table text."""
    v = verdict_of(mm, keep, folder, tag)
    infs = {"infeasible": "yes", "feasible": "NO"}.get(v, "?")
    if not irreducible or infs != "yes":
        return infs, "-"
    drops = sorted(keep)
    sampled = 0 < most < len(drops)
    if sampled:
        drops = [drops[k * len(drops) // most] for k in range(most)]
    jobs = [pool.submit(verdict_of, mm, keep - {e}, folder, "%s_%d" % (tag, t))
            for t, e in enumerate(drops)]
    verdicts = [f.result() for f in jobs]
    if any(x == "infeasible" for x in verdicts):
        irr = "NO"
    elif all(x == "feasible" for x in verdicts):
        irr = "yes"
    else:
        irr = "?"
    return infs, irr + ("~" if sampled and irr != "NO" else "")


# ---------------------------------------------------------------------------
# Ours and HiGHS.

HOOK = os.path.join(lp.HERE, "iis_times_hook.cpp")


def source_tree(folder):
    """The source tree of the CMake build folder, or None."""
    try:
        with open(os.path.join(folder, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_HOME_DIRECTORY:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


def times_library(lib_path):
    """(library to run ours on, note): lib_path when it is such a build
    already; else the build of bench/iis_times_hook.cpp with the objects'
    archive of lib_path's build folder, made when older than the archive or
    the hook; lib_path itself with the reason when that is not possible."""
    if hasattr(ctypes.CDLL(lib_path), "ksm_bench_iis_times"):
        return lib_path, ""
    folder = os.path.dirname(os.path.abspath(lib_path))
    archive = os.path.join(folder, "libkestrum_internal_archive.a")
    tree = source_tree(folder)
    if not os.path.isfile(archive) or tree is None or not shutil.which("g++"):
        return lib_path, "no objects' archive (or no g++) beside " + lib_path
    out = os.path.join(folder, "bench", "libkestrum140_iis_times.so")
    newest = max(os.path.getmtime(archive), os.path.getmtime(HOOK))
    if os.path.isfile(out) and os.path.getmtime(out) >= newest:
        return out, ""
    os.makedirs(os.path.dirname(out), exist_ok=True)
    partial = out + ".part"
    cmd = ["g++", "-std=c++20", "-O2", "-shared", "-fPIC", "-fvisibility=hidden",
           "-I", os.path.join(tree, "src"), "-I", os.path.join(tree, "include"), HOOK,
           "-o", partial, "-Wl,--no-undefined", "-Wl,--whole-archive", archive,
           "-Wl,--no-whole-archive", "-lz", "-lpthread", "-ldl"]
    made = subprocess.run(cmd, capture_output=True, text=True)
    if made.returncode != 0:
        tail = (made.stderr.strip().splitlines() or [""])[-1]
        return lib_path, "the test-times build failed: " + tail
    os.replace(partial, out)
    return out, ""


def test_times(lib):
    """(copy share in %, tests) of the last computation from the library's
    totals, or (None, None) when the library has none."""
    try:
        get = lib.ksm_bench_iis_times
    except AttributeError:
        return None, None
    get.argtypes = [ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_double),
                    ctypes.POINTER(ctypes.c_int64)]
    build, test, tests = ctypes.c_double(), ctypes.c_double(), ctypes.c_int64()
    if not get(ctypes.byref(build), ctypes.byref(test), ctypes.byref(tests)):
        return None, None
    share = 100.0 * build.value / test.value if test.value > 0 else None
    return share, tests.value


def ours_here(lib, m, maps, timeout, threads, folder):
    """KSMcomputeIIS on the library's model m in this process."""
    menv = lib.KSMgetenv(m)
    logpath = os.path.join(folder, "ours.log")
    lib.KSMsetintparam(menv, b"LogToConsole", 0)
    lib.KSMsetintparam(menv, b"OutputFlag", 1)
    lib.KSMsetstrparam(menv, b"LogFile", logpath.encode())
    lib.KSMsetdblparam(menv, b"TimeLimit", float(timeout))
    if threads is not None:
        lib.KSMsetintparam(menv, b"Threads", threads)
    t0 = time.perf_counter()
    rc = lib.KSMcomputeIIS(m)
    seconds = time.perf_counter() - t0
    msg = lib.KSMgetmerrormsg(m) if rc else None
    lib.KSMsetstrparam(menv, b"LogFile", b"")
    share, tests = test_times(lib)
    out = {"rc": rc, "seconds": seconds, "set": None, "minimal": 0, "share": share,
           "tests": tests, "note": ""}
    if rc:
        out["note"] = "error %d: %s" % (rc, msg.decode(errors="replace") if msg else "")
        return out
    status = lp.int_attr(lib, m, "Status")
    if status != 3:
        out["note"] = "status %d, no IIS" % status
        return out
    col, row, gen = maps
    n, rows, gens = len(col), len(row), len(gen)
    keep = set()
    for i, v in enumerate(lp.arr(lib, m, "IISConstr", rows, ctypes.c_int)):
        if v:
            keep.add(("row", row[i]))
    if gens:
        for k, v in enumerate(lp.arr(lib, m, "IISGenConstr", gens, ctypes.c_int)):
            if v:
                keep.add(("gen", gen[k]))
    for kind, attr in (("lb", "IISLB"), ("ub", "IISUB")):
        for j, v in enumerate(lp.arr(lib, m, attr, n, ctypes.c_int)):
            if v:
                keep.add((kind, col[j]))
    out["set"] = keep
    out["minimal"] = lp.int_attr(lib, m, "IISMinimal")
    if not out["minimal"]:
        out["note"] = "not minimal"
    return out


def run_ours(spec, args, folder):
    """Ours in a process of its own (bench/iis_mip.py --child), so that a
    crash or a hang of the library ends that model only."""
    spec = dict(spec, lib=args.lib_path, timeout=args.timeout, threads=args.threads,
                folder=folder)
    out = {"rc": 0, "seconds": None, "set": None, "minimal": 0, "share": None, "tests": None}
    try:
        proc = subprocess.run([sys.executable, "-B", os.path.abspath(__file__), "--child",
                               json.dumps(spec)], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=args.timeout + 120)
    except subprocess.TimeoutExpired:
        return dict(out, note="killed %d s after its time limit" % 120, failed="killed")
    found = re.search(r"^result: (.*)$", proc.stdout, re.M)
    if proc.returncode or not found:
        why = ("crashed (signal %d)" % -proc.returncode if proc.returncode < 0 else
               "exit %d" % proc.returncode)
        tail = (proc.stderr.strip().splitlines() or [""])[-1]
        return dict(out, note=why + (": " + tail if tail else ""), failed=why.split(" (")[0])
    got = json.loads(found.group(1))
    if got["set"] is not None:
        got["set"] = {(kind, k) for kind, k in got["set"]}
    return got


def child(spec):
    """The --child side of run_ours: prints "result: JSON"."""
    lib = lp.load_library(spec["lib"])
    env = start(lib)
    if spec["kind"] == "miplib":
        m, mm = miplib_case(lib, env, spec["name"], spec["z"])
        note = "the library does not read it" if m is None else None
        maps = None if m is None else (list(range(len(mm.colname))), list(range(len(mm.rows))),
                                       [])
    else:
        m, mm, note = generated_case(lib, env, spec["family"], spec["seed"], spec["size"],
                                     spec["folder"])
        maps = None if m is None else library_maps(lib, m, mm)
    if m is None:
        out = {"rc": 0, "seconds": None, "set": None, "minimal": 0, "share": None,
               "tests": None, "note": note, "failed": "not read"}
    else:
        out = ours_here(lib, m, maps, spec["timeout"], spec["threads"], spec["folder"])
        lib.KSMfreemodel(m)
    if out["set"] is not None:
        out["set"] = sorted(out["set"])
    lib.KSMfreeenv(env)
    print("result: " + json.dumps(out), flush=True)
    return 0


def run_highs(mm, folder, limit):
    """HiGHS's IIS in our element space: (seconds, set, note)."""
    path = os.path.join(folder, "highs.mps")
    owner = write_mps(mm, set(mm.elements()), path, objective=True)
    script = os.path.join(lp.HERE, "highs_iis.mjs")
    try:
        out = subprocess.run(["node", script, path, "--time-limit", str(limit), "--strategy", "22",
                              "--no-run"], capture_output=True, text=True,
                             timeout=limit + 60).stdout
    except subprocess.TimeoutExpired:
        return None, None, "killed at the time limit"
    found = re.search(r"iis: ([0-9.]+)\s+rows: (\d+)\s+bounds: (\d+)", out)
    members = re.search(r"members: (.*)", out)
    if not found or not members:
        err = re.search(r"error: (.*)", out)
        return None, None, err.group(1) if err else "no answer"
    seconds = float(found.group(1))
    got = json.loads(members.group(1))
    if not got["rows"] and not got["cols"]:
        return seconds, None, "no IIS found"
    keep = set()
    for _, _, i in got["rows"]:
        if i < len(owner):
            keep.add(owner[i])
    for _, code, j in got["cols"]:
        mine = set(mm.bound_elements(j))
        if code in (2, 4) and ("lb", j) in mine:
            keep.add(("lb", j))
        if code in (3, 4) and ("ub", j) in mine:
            keep.add(("ub", j))
    return seconds, keep, ""


# ---------------------------------------------------------------------------

def cases(lib, env, args):
    """(label, how ours makes the model, MipModel or None, note) per model."""
    if not args.no_miplib:
        known = lp.optima(MIPLIB)
        wanted = args.models.split(",") if args.models else sorted(known)
        for name in wanted:
            if name not in known or not os.path.exists(os.path.join(MIPLIB, name + ".mps.gz")):
                continue
            m, mm = miplib_case(lib, env, name, known[name])
            if m is None:
                yield name, None, None, "not read"
                continue
            lib.KSMfreemodel(m)
            yield name, {"kind": "miplib", "name": name, "z": known[name]}, mm, ""
    families = args.families.split(",") if args.families else list(FAMILIES)
    for family in families:
        if family not in GENERATORS:
            continue
        for seed in (int(s) for s in args.seeds.split(",")):
            for size in (int(s) for s in args.sizes.split(",")):
                mm = GENERATORS[family](random.Random(1000 * seed + size), size)
                mm.name = "%s_s%d_n%d" % (family, seed, size)
                yield mm.name, {"kind": "generated", "family": family, "seed": seed,
                                "size": size}, mm, ""


def cell(seconds, tests, keep, mark):
    """Seconds (with '*' when the result is not final), tests, constraints
    and bounds of one peer's result; with no result its note in their place."""
    if keep is None:
        return "%-28s" % (mark or "-")[:28]
    c, b = count(keep)
    return "%8.2f%s %6s %5d %5d" % (seconds, "*" if mark else " ", "-" if tests is None else tests,
                                    c, b)


def main(args, lib):
    env = start(lib)
    if not shutil.which("cbc"):
        print("cbc is not on the PATH (Debian's coinor-cbc)")
        return 1
    args.lib_path, why = times_library(args.lib_path)
    if why:
        print("ours without its test times (copy% and tests '-'): " + why)
    pool = concurrent.futures.ThreadPoolExecutor(args.jobs)
    root = tempfile.mkdtemp(prefix="iis_mip_")
    head = "%8s  %6s %5s %5s %4s %4s" % ("s", "tests", "cons", "bnds", "infs", "irr")
    print("%-18s %5s %5s | ours %s %5s | filter %s | highs %s"
          % ("model", "cons", "bnds", head, "copy%", head, head))
    times = []
    for label, spec, mm, note in cases(lib, env, args):
        if spec is None:
            print("%-18s %s" % (label, note), flush=True)
            continue
        folder = tempfile.mkdtemp(dir=root)
        c0, b0 = count(mm.elements())
        ours = run_ours(spec, args, folder)
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            write_lp(mm, os.path.join(args.keep, label + ".lp"))
            write_mps(mm, set(mm.elements()), os.path.join(args.keep, label + ".mps"), True)
        fil = (None, None, None, False, "not run")
        if not args.no_filter:
            fil = deletion_filter(mm, folder, args.timeout)
        hs, hset, hnote = None, None, "not run"
        if not args.no_highs:
            hs, hset, hnote = run_highs(mm, folder, args.timeout)
        chk = {"ours": ("-", "-"), "filter": ("-", "-"), "highs": ("-", "-")}
        if not args.no_check:
            if ours["set"] is not None:
                chk["ours"] = check(mm, ours["set"], ours["minimal"] == 1, pool, folder, "ours",
                                    args.max_checks)
            if fil[2] is not None:
                chk["filter"] = check(mm, fil[2], fil[3], pool, folder, "filter", args.max_checks)
            if hset is not None:
                chk["highs"] = check(mm, hset, True, pool, folder, "highs", args.max_checks)
        oset = ours["set"]
        # Two decimals below 10 %: on models whose tests are long searches
        # the share is a small fraction of a percent.
        share = ("%5s" % "-" if ours["share"] is None else
                 "%5.2f" % ours["share"] if ours["share"] < 10 else "%5.1f" % ours["share"])
        ours_mark = ("rc %d" % ours["rc"] if ours["rc"] else ours.get("failed", "no IIS")) \
            if oset is None else ("" if ours["minimal"] else "*")
        fil_mark = ("" if fil[3] else "*") if fil[2] is not None else fil[4]
        print("%-18s %5d %5d | ours %s %4s %4s %s | filter %s %4s %4s | highs %s %4s %4s"
              % (label, c0, b0, cell(ours["seconds"], ours["tests"], oset, ours_mark),
                 chk["ours"][0], chk["ours"][1], share,
                 cell(fil[0], fil[1], fil[2], fil_mark), chk["filter"][0], chk["filter"][1],
                 cell(hs, None, hset, "" if hset is not None else hnote), chk["highs"][0],
                 chk["highs"][1]), flush=True)
        for who, text in (("ours", ours["note"]), ("filter", fil[4]), ("highs", hnote)):
            if text and text != "not run":
                print("    %s: %s" % (who, text), flush=True)
        times.append({"ours": ours["seconds"] if oset is not None else None,
                      "filter": fil[0] if fil[2] is not None else None,
                      "filter_final": fil[3], "highs": hs if hset is not None else None})
        shutil.rmtree(folder, ignore_errors=True)
    pool.shutdown()
    shutil.rmtree(root, ignore_errors=True)
    lib.KSMfreeenv(env)
    print()
    print(summary(times))
    return 0


def summary(times):
    """The last line: the shifted geometric means (shift 1 s) of ours and the
    filter over the models both gave a result for, and of HiGHS and ours
    over theirs; a peer without a common model with ours gets its own mean
    over the models it finished."""
    sgm = lp.sgm
    parts = []
    for peer, name in (("filter", "the CBC deletion filter"), ("highs", "HiGHS")):
        both = [t for t in times if t["ours"] is not None and t[peer] is not None]
        alone = [t[peer] for t in times if t[peer] is not None]
        if both:
            o, p = sgm([t["ours"] for t in both]), sgm([t[peer] for t in both])
            text = "ours %.3f s against %s %.3f s, ratio %.3f, over %d models" % (
                o, name, p, o / p, len(both))
            if peer == "filter":
                text += " (%d not final for the filter)" % sum(1 for t in both
                                                              if not t["filter_final"])
        elif alone:
            text = "%s %.3f s over the %d models it gave a result for, none with one of ours" % (
                name, sgm(alone), len(alone))
        else:
            text = "%s: no result" % name
        parts.append(text)
    return "shifted geometric mean (1 s): " + "; ".join(parts)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--child":
        sys.exit(child(json.loads(sys.argv[2])))
    sys.exit("run bench/iis_compare.py --mip")
