#!/usr/bin/env python3
"""Our IIS of infeasible linear programs against HiGHS's, run by hand.

Models, from every Netlib model of the shared data:

  - NAME: made infeasible by one objective row c.x <= z* - 0.01 max(1, |z*|)
    (>= and + for a maximization), z* from optima.tsv;
  - NAME+shift (--shifted): two known groups of rows that conflict: three
    rows spread over the model (group A) and their copies with the sense
    turned round and the right-hand side shifted past the original by
    0.01 max(1, |b|) (group B), so that each row of A and its copy in B
    conflict.

For each model

  - ours: KSMcomputeIIS through the library (ctypes on
    build/release/libkestrum140.so) with TimeLimit --timeout, the time of
    the call, the rows and bounds of the IIS and IISMinimal;
  - HiGHS: getIis() with iis_strategy 6 (from the LP, made irreducible) from
    the npm package in bench/highs-js/ (npm ci there first) through
    bench/highs_iis.mjs, with time_limit --timeout;
  - the checks of both results by CLP (clp FILE -sec 60 -primals, --jobs at
    a time): the subsystem is infeasible, and each subsystem with one
    element left out is feasible (ours when IISMinimal is 1, HiGHS's always).
    A verdict of CLP against the expectation is asked again with its
    presolve off; a result that holds only by that second opinion is marked
    with a '*' and the count of such elements is given (2nd).  With
    --max-checks N, an evenly spread N elements of a larger result are left
    out, and the verdict is marked '~'.

The last line is the shifted geometric mean (shift 1 s) of the times over
the models both finished, and its ratio.

With --mip, the MIP models instead (the MIPLIB models of the shared data
made infeasible by an objective cut and generated families), ours against a
plain deletion filter run with CBC and against HiGHS; bench/iis_mip.py
describes that mode.

    bench/iis_compare.py
    bench/iis_compare.py --models afiro,sc105 --no-highs --no-check
    bench/iis_compare.py --mip --timeout 600 --max-checks 40
    bench/iis_compare.py --mip --no-miplib --families sched --sizes 0,1
"""

import argparse
import concurrent.futures
import ctypes
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATA = os.path.join(ROOT, "..", "shared", "data", "netlib")
INF = 1e100


def load_library(path):
    lib = ctypes.CDLL(path)
    p = ctypes.c_void_p
    lib.KSMemptyenv.argtypes = [ctypes.POINTER(p)]
    lib.KSMstartenv.argtypes = [p]
    lib.KSMsetintparam.argtypes = [p, ctypes.c_char_p, ctypes.c_int]
    lib.KSMsetdblparam.argtypes = [p, ctypes.c_char_p, ctypes.c_double]
    lib.KSMreadmodel.argtypes = [p, ctypes.c_char_p, ctypes.POINTER(p)]
    lib.KSMgetenv.argtypes = [p]
    lib.KSMgetenv.restype = p
    lib.KSMgetintattr.argtypes = [p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
    lib.KSMgetdblattr.argtypes = [p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_double)]
    lib.KSMgetdblattrarray.argtypes = [p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_double)]
    lib.KSMgetintattrarray.argtypes = [p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int)]
    lib.KSMgetcharattrarray.argtypes = [p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                                        ctypes.c_char_p]
    lib.KSMgetstrattrelement.argtypes = [p, ctypes.c_char_p, ctypes.c_int,
                                         ctypes.POINTER(ctypes.c_char_p)]
    lib.KSMgetconstrs.argtypes = [p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                  ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_double),
                                  ctypes.c_int, ctypes.c_int]
    lib.KSMaddconstr.argtypes = [p, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                 ctypes.POINTER(ctypes.c_double), ctypes.c_char, ctypes.c_double,
                                 ctypes.c_char_p]
    lib.KSMupdatemodel.argtypes = [p]
    lib.KSMcomputeIIS.argtypes = [p]
    lib.KSMiismodel.argtypes = [p, ctypes.POINTER(p)]
    lib.KSMwrite.argtypes = [p, ctypes.c_char_p]
    lib.KSMfreemodel.argtypes = [p]
    lib.KSMfreeenv.argtypes = [p]
    lib.KSMcopymodel.argtypes = [p]
    lib.KSMcopymodel.restype = p
    lib.KSMdelconstrs.argtypes = [p, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    lib.KSMsetdblattrelement.argtypes = [p, ctypes.c_char_p, ctypes.c_int, ctypes.c_double]
    lib.KSMsetdblattrarray.argtypes = [p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_double)]
    lib.KSMsetdblattr.argtypes = [p, ctypes.c_char_p, ctypes.c_double]
    lib.KSMsetcharattrelement.argtypes = [p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char]
    return lib


def library_path(given):
    for path in (given, os.path.join(given, "libkestrum140.so"),
                 os.path.join(given, "build", "release", "libkestrum140.so")):
        if os.path.isfile(path):
            return path
    sys.exit(f"no libkestrum140.so at {given}")


def optima(folder=DATA):
    """The known optima of the models of FOLDER, from its optima.tsv."""
    out = {}
    with open(os.path.join(folder, "optima.tsv")) as f:
        for line in f:
            parts = line.split("\t")
            try:
                out[parts[0]] = float(parts[1])
            except (IndexError, ValueError):
                pass
    return out


def quiet_env(lib):
    """A started environment of LIB that logs nothing."""
    env = ctypes.c_void_p()
    lib.KSMemptyenv(ctypes.byref(env))
    lib.KSMsetintparam(env, b"OutputFlag", 0)
    lib.KSMstartenv(env)
    return env


def int_attr(lib, m, name):
    v = ctypes.c_int(0)
    lib.KSMgetintattr(m, name.encode(), ctypes.byref(v))
    return v.value


def arr(lib, m, name, n, kind):
    buf = (kind * max(n, 1))()
    get = lib.KSMgetdblattrarray if kind is ctypes.c_double else lib.KSMgetintattrarray
    if n > 0:
        get(m, name.encode(), 0, n, buf)
    return list(buf)[:n]


def senses(lib, m, count):
    buf = ctypes.create_string_buffer(count + 1)
    if count > 0:
        lib.KSMgetcharattrarray(m, b"Sense", 0, count, buf)
    return buf.raw[:count].decode()


def names(lib, m, attr, count):
    out = []
    for k in range(count):
        c = ctypes.c_char_p()
        lib.KSMgetstrattrelement(m, attr, k, ctypes.byref(c))
        out.append(c.value.decode() if c.value else "")
    return out


def read(lib, env, name):
    m = ctypes.c_void_p()
    if lib.KSMreadmodel(env, os.path.join(DATA, name + ".mps.gz").encode(), ctypes.byref(m)):
        return None
    return m


def add_row(lib, m, ind, val, sense, rhs, label):
    ia = (ctypes.c_int * max(len(ind), 1))(*ind)
    va = (ctypes.c_double * max(len(ind), 1))(*val)
    lib.KSMaddconstr(m, len(ind), ia, va, sense.encode(), rhs, label.encode())


def objective_cut(lib, env, name, z):
    m = read(lib, env, name)
    if m is None:
        return None
    n = int_attr(lib, m, "NumVars")
    sense = int_attr(lib, m, "ModelSense")
    c = arr(lib, m, "Obj", n, ctypes.c_double)
    objcon = ctypes.c_double(0)
    lib.KSMgetdblattr(m, b"ObjCon", ctypes.byref(objcon))
    ind = [j for j in range(n) if c[j] != 0]
    d = 0.01 * max(1.0, abs(z))
    rhs = (z - d if sense == 1 else z + d) - objcon.value
    add_row(lib, m, ind, [c[j] for j in ind], "<" if sense == 1 else ">", rhs, "objrow")
    lib.KSMupdatemodel(m)
    return m


def constraint_matrix(lib, m, rows):
    """The first ROWS rows of M by rows: beg (rows + 1 entries), ind, val."""
    nz = ctypes.c_int(0)
    lib.KSMgetconstrs(m, ctypes.byref(nz), None, None, None, 0, rows)
    beg = (ctypes.c_int * (rows + 1))()
    ind = (ctypes.c_int * max(nz.value, 1))()
    val = (ctypes.c_double * max(nz.value, 1))()
    lib.KSMgetconstrs(m, ctypes.byref(nz), beg, ind, val, 0, rows)
    beg[rows] = nz.value
    return beg, ind, val


def shifted_groups(lib, env, name, count=3):
    """Group A: count rows of at least two entries spread over the model;
    group B: their copies with the sense turned round, shifted past them."""
    m = read(lib, env, name)
    if m is None:
        return None
    rows = int_attr(lib, m, "NumConstrs")
    beg, ind, val = constraint_matrix(lib, m, rows)
    rhs = arr(lib, m, "RHS", rows, ctypes.c_double)
    sense = senses(lib, m, rows)
    wide = [i for i in range(rows) if beg[i + 1] - beg[i] >= 2]
    if len(wide) < count:
        lib.KSMfreemodel(m)
        return None
    for k in range(count):
        i = wide[(2 * k + 1) * len(wide) // (2 * count)]
        d = 0.01 * max(1.0, abs(rhs[i]))
        turned, b = (">", rhs[i] + d) if sense[i] in "<=" else ("<", rhs[i] - d)
        add_row(lib, m, list(ind[beg[i]:beg[i + 1]]), list(val[beg[i]:beg[i + 1]]), turned, b,
                f"shift{k}")
    lib.KSMupdatemodel(m)
    return m


def subsystem_ours(lib, model):
    sub = ctypes.c_void_p()
    return sub if lib.KSMiismodel(model, ctypes.byref(sub)) == 0 else None


def subsystem_highs(lib, model, members):
    """HiGHS's IIS as a model of ours: its rows (an equation with one side in
    the IIS turned into that inequality) and its bounds, every other bound
    infinite and every other row gone."""
    n = int_attr(lib, model, "NumVars")
    rows = int_attr(lib, model, "NumConstrs")
    col_of = {s: j for j, s in enumerate(names(lib, model, b"VarName", n))}
    row_of = {s: i for i, s in enumerate(names(lib, model, b"ConstrName", rows))}
    sub = ctypes.c_void_p(lib.KSMcopymodel(model))
    zero = (ctypes.c_double * max(n, 1))()
    lib.KSMsetdblattrarray(sub, b"Obj", 0, n, zero)
    lib.KSMsetdblattr(sub, b"ObjCon", 0.0)
    lb = arr(lib, model, "LB", n, ctypes.c_double)
    ub = arr(lib, model, "UB", n, ctypes.c_double)
    keep = {}
    # By name; a name the reader changed (a duplicate, say) by position.
    for name, code, index in members["cols"]:
        keep[col_of.get(name, index)] = code
    for j in range(n):
        code = keep.get(j, 1)
        lib.KSMsetdblattrelement(sub, b"LB", j, lb[j] if code in (2, 4) else -INF)
        lib.KSMsetdblattrelement(sub, b"UB", j, ub[j] if code in (3, 4) else INF)
    sense = senses(lib, model, rows)
    in_iis = {}
    for name, code, index in members["rows"]:
        in_iis[row_of.get(name, index)] = code
    for i, code in in_iis.items():
        if sense[i] == "=" and code in (2, 3):
            lib.KSMsetcharattrelement(sub, b"Sense", i, b">" if code == 2 else b"<")
    gone = [i for i in range(rows) if i not in in_iis]
    if gone:
        lib.KSMdelconstrs(sub, len(gone), (ctypes.c_int * len(gone))(*gone))
    lib.KSMupdatemodel(sub)
    return sub


def elements(lib, sub):
    n = int_attr(lib, sub, "NumVars")
    rows = int_attr(lib, sub, "NumConstrs")
    lb = arr(lib, sub, "LB", n, ctypes.c_double)
    ub = arr(lib, sub, "UB", n, ctypes.c_double)
    drops = [("row", i) for i in range(rows)]
    drops += [("LB", j) for j in range(n) if lb[j] > -1e30]
    drops += [("UB", j) for j in range(n) if ub[j] < 1e30]
    return drops


def write_without(lib, sub, drop, path):
    kind, k = drop
    less = ctypes.c_void_p(lib.KSMcopymodel(sub))
    if kind == "row":
        lib.KSMdelconstrs(less, 1, (ctypes.c_int * 1)(k))
    else:
        lib.KSMsetdblattrelement(less, kind.encode(), k, -INF if kind == "LB" else INF)
    lib.KSMupdatemodel(less)
    lib.KSMwrite(less, path.encode())
    lib.KSMfreemodel(less)


def clp_verdict(clp, path, extra=()):
    try:
        out = subprocess.run([clp, path, "-sec", "60", *extra, "-primals"], capture_output=True,
                             text=True, timeout=120, cwd=os.path.dirname(path)).stdout
    except subprocess.TimeoutExpired:
        return None
    if "Primal infeasible" in out or "PrimalInfeasible" in out:
        return "infeasible"
    if "Optimal objective" in out:
        return "optimal"
    return None


def expect(clp, path, wanted):
    """0: CLP agrees; 1: only with its presolve off; 2: not at all."""
    if clp_verdict(clp, path) == wanted:
        return 0
    return 1 if clp_verdict(clp, path, ("-presolve", "off")) == wanted else 2


def check(clp, pool, lib, sub, folder, tag, irreducible, most):
    """(infeasible, irreducible or '-', second opinions) as table text.  The
    files of the subsystems with one element left out are written one at a
    time as CLP takes them, and removed after its verdict; with more than
    `most` elements (most > 0) an evenly spread `most` of them are tested
    and the verdict is marked '~'."""
    whole = os.path.join(folder, f"{tag}.mps")
    lib.KSMwrite(sub, whole.encode())
    a = expect(clp, whole, "infeasible")
    os.remove(whole)
    infs = "yes" if a == 0 else "yes*" if a == 1 else "NO"
    if not irreducible:
        return infs, "-", int(a == 1)
    drops = elements(lib, sub)
    sampled = 0 < most < len(drops)
    if sampled:
        drops = [drops[k * len(drops) // most] for k in range(most)]

    def one(path):
        v = expect(clp, path, "optimal")
        os.remove(path)
        return v

    pending, verdicts = [], []
    for t, drop in enumerate(drops):
        path = os.path.join(folder, f"{tag}_{t}.mps")
        write_without(lib, sub, drop, path)
        pending.append(pool.submit(one, path))
        if len(pending) >= 2 * pool._max_workers:
            verdicts.append(pending.pop(0).result())
    verdicts += [f.result() for f in pending]
    worst = max(verdicts, default=0)
    irr = "yes" if worst == 0 else "yes*" if worst == 1 else "NO"
    if sampled and worst < 2:
        irr += "~"
    return infs, irr, int(a == 1) + sum(1 for v in verdicts if v == 1)


def run_highs(model_mps, limit):
    script = os.path.join(HERE, "highs_iis.mjs")
    try:
        out = subprocess.run(["node", script, model_mps, "--time-limit", str(limit)],
                             capture_output=True, text=True, timeout=limit + 60).stdout
    except subprocess.TimeoutExpired:
        return None
    m = re.search(r"iis: ([0-9.]+)\s+rows: (\d+)\s+bounds: (\d+)", out)
    members = re.search(r"members: (.*)", out)
    if not m or not members:
        return None
    rows, bounds = int(m.group(2)), int(m.group(3))
    if rows + bounds == 0:
        return None
    return float(m.group(1)), rows, bounds, json.loads(members.group(1))


def sgm(values, shift=1.0):
    if not values:
        return float("nan")
    return math.exp(sum(math.log(v + shift) for v in values) / len(values)) - shift


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--models", help="comma-separated names (default: every one of optima.tsv)")
    ap.add_argument("--lib", default=ROOT,
                    help="the library: the file, its folder or a source tree with it in "
                    "build/release (default: this tree's)")
    ap.add_argument("--no-highs", action="store_true")
    ap.add_argument("--no-check", action="store_true")
    ap.add_argument("--no-shifted", action="store_true", help="leave out the NAME+shift models")
    ap.add_argument("--timeout", type=int, default=None,
                    help="time limit per model and solver (60 s; 600 s with --mip)")
    ap.add_argument("--jobs", type=int, default=6, help="CLP (CBC with --mip) checks run at a time")
    ap.add_argument("--max-checks", type=int, default=0,
                    help="elements left out per result at most, evenly spread (0: all)")
    mip = ap.add_argument_group("the MIP models (--mip)")
    mip.add_argument("--mip", action="store_true", help="the MIP models (--models: MIPLIB names)")
    mip.add_argument("--no-miplib", action="store_true", help="only the generated families")
    mip.add_argument("--families", help="comma-separated, of assign, knapsack, sched "
                     "(default: all; 'none' for none)")
    mip.add_argument("--seeds", default="1", help="comma-separated seeds of the families")
    mip.add_argument("--sizes", default="0,1,2", help="comma-separated sizes of the families")
    mip.add_argument("--no-filter", action="store_true", help="leave out the CBC deletion filter")
    mip.add_argument("--threads", type=int, help="Threads of ours (the library's default without)")
    mip.add_argument("--keep", help="write each model (LP for ours, MPS for the peers) to this folder")
    args = ap.parse_args(argv)
    args.lib_path = library_path(args.lib)
    lib = load_library(args.lib_path)
    if args.mip:
        sys.dont_write_bytecode = True
        import iis_mip
        if args.timeout is None:
            args.timeout = 600
        return iis_mip.main(args, lib)
    if args.timeout is None:
        args.timeout = 60
    env = quiet_env(lib)
    known = optima()
    names_ = args.models.split(",") if args.models else sorted(known)
    clp = shutil.which("clp")
    pool = concurrent.futures.ThreadPoolExecutor(args.jobs)
    print(f"{'model':14} {'ours s':>8} {'rows':>5} {'bnds':>5} {'min':>3} {'infs':>4} {'irr':>4}"
          f" {'highs s':>8} {'rows':>5} {'bnds':>5} {'infs':>4} {'irr':>4} {'2nd':>3}")
    ours_t, highs_t = [], []
    cases = []
    for name in names_:
        if name not in known or not os.path.exists(os.path.join(DATA, name + ".mps.gz")):
            continue
        cases.append((name, lambda name=name: objective_cut(lib, env, name, known[name])))
        if not args.no_shifted:
            cases.append((name + "+shift", lambda name=name: shifted_groups(lib, env, name)))
    for label, make in cases:
        folder = tempfile.mkdtemp(prefix="iis_compare_")
        m = make()
        if m is None:
            print(f"{label:14} not made")
            continue
        menv = lib.KSMgetenv(m)
        lib.KSMsetintparam(menv, b"OutputFlag", 0)
        lib.KSMsetdblparam(menv, b"TimeLimit", float(args.timeout))
        t0 = time.perf_counter()
        rc = lib.KSMcomputeIIS(m)
        ours = time.perf_counter() - t0
        found = rc == 0 and int_attr(lib, m, "Status") == 3
        n = int_attr(lib, m, "NumVars")
        rows = bnds = minimal = 0
        if found:
            rows = sum(arr(lib, m, "IISConstr", int_attr(lib, m, "NumConstrs"), ctypes.c_int))
            bnds = sum(arr(lib, m, "IISLB", n, ctypes.c_int))
            bnds += sum(arr(lib, m, "IISUB", n, ctypes.c_int))
            minimal = int_attr(lib, m, "IISMinimal")
        h = None
        if not args.no_highs:
            mps = os.path.join(folder, "model.mps")
            lib.KSMwrite(m, mps.encode())
            h = run_highs(mps, args.timeout)
        second = 0
        ours_chk = ("-", "-")
        highs_chk = ("-", "-")
        if clp and not args.no_check:
            if found:
                sub = subsystem_ours(lib, m)
                i, r, s = check(clp, pool, lib, sub, folder, "ours", minimal == 1,
                                args.max_checks)
                ours_chk, second = (i, r), second + s
                lib.KSMfreemodel(sub)
            if h:
                sub = subsystem_highs(lib, m, h[3])
                i, r, s = check(clp, pool, lib, sub, folder, "highs", True, args.max_checks)
                highs_chk, second = (i, r), second + s
                lib.KSMfreemodel(sub)
        label_t = f"{ours:8.3f}" if found else f"{'rc' + str(rc) if rc else 'st' + str(int_attr(lib, m, 'Status')):>8}"
        ht = f"{h[0]:8.3f} {h[1]:5d} {h[2]:5d}" if h else f"{'-':>8} {'-':>5} {'-':>5}"
        print(f"{label:14} {label_t} {rows:5d} {bnds:5d} {minimal:3d} {ours_chk[0]:>4} "
              f"{ours_chk[1]:>4} {ht} {highs_chk[0]:>4} {highs_chk[1]:>4} {second:3d}", flush=True)
        if found and h:
            ours_t.append(ours)
            highs_t.append(h[0])
        lib.KSMfreemodel(m)
        shutil.rmtree(folder, ignore_errors=True)
    if ours_t:
        print(f"\nshifted geometric mean (1 s) over {len(ours_t)} models both finished: "
              f"ours {sgm(ours_t):.4f} s, HiGHS {sgm(highs_t):.4f} s, "
              f"ratio {sgm(ours_t) / sgm(highs_t):.3f}")
    pool.shutdown()
    lib.KSMfreeenv(env)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
