#!/usr/bin/env python3
"""Our IIS of infeasible linear programs against HiGHS's, run by hand.

Every Netlib model of the shared data is made infeasible by one objective
row c.x <= z* - 0.01 max(1, |z*|) (>= and + for a maximization), z* from
optima.tsv.  For each such model

  - ours: KSMcomputeIIS through the library (ctypes on
    build/release/libkestrum140.so), the time of the call, the rows and
    bounds of the IIS and IISMinimal;
  - HiGHS: getIis() with iis_strategy 6 from the npm package in
    bench/highs-js/ (npm ci there first) through bench/highs_iis.mjs, with
    a time limit;
  - the checks of our result by CLP (clp FILE -sec 60 -primals): the IIS
    sub-model (KSMiismodel) is infeasible, and, when minimal, each sub-model
    with one element left out is feasible.

    bench/iis_compare.py
    bench/iis_compare.py --models afiro,sc105 --no-highs --no-check
"""

import argparse
import ctypes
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


def load_library(path):
    lib = ctypes.CDLL(path)
    p = ctypes.c_void_p
    lib.KSMemptyenv.argtypes = [ctypes.POINTER(p)]
    lib.KSMstartenv.argtypes = [p]
    lib.KSMsetintparam.argtypes = [p, ctypes.c_char_p, ctypes.c_int]
    lib.KSMreadmodel.argtypes = [p, ctypes.c_char_p, ctypes.POINTER(p)]
    lib.KSMgetenv.argtypes = [p]
    lib.KSMgetenv.restype = p
    lib.KSMgetintattr.argtypes = [p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
    lib.KSMgetdblattr.argtypes = [p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_double)]
    lib.KSMgetdblattrarray.argtypes = [p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_double)]
    lib.KSMgetintattrarray.argtypes = [p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int)]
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
    return lib


def optima():
    out = {}
    with open(os.path.join(DATA, "optima.tsv")) as f:
        for line in f:
            parts = line.split("\t")
            try:
                out[parts[0]] = float(parts[1])
            except (IndexError, ValueError):
                pass
    return out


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


def make_infeasible(lib, env, name, z):
    m = ctypes.c_void_p()
    rc = lib.KSMreadmodel(env, os.path.join(DATA, name + ".mps.gz").encode(), ctypes.byref(m))
    if rc != 0:
        return None
    n = int_attr(lib, m, "NumVars")
    sense = int_attr(lib, m, "ModelSense")
    c = arr(lib, m, "Obj", n, ctypes.c_double)
    objcon = ctypes.c_double(0)
    lib.KSMgetdblattr(m, b"ObjCon", ctypes.byref(objcon))
    ind = [j for j in range(n) if c[j] != 0]
    d = 0.01 * max(1.0, abs(z))
    rhs = (z - d if sense == 1 else z + d) - objcon.value
    ia = (ctypes.c_int * max(len(ind), 1))(*ind)
    va = (ctypes.c_double * max(len(ind), 1))(*[c[j] for j in ind])
    lib.KSMaddconstr(m, len(ind), ia, va, b"<" if sense == 1 else b">", rhs, b"objrow")
    lib.KSMupdatemodel(m)
    return m


def clp_verdict(clp, lib, m, folder):
    path = os.path.join(folder, "check.mps")
    lib.KSMwrite(m, path.encode())
    try:
        out = subprocess.run([clp, path, "-sec", "60", "-primals"], capture_output=True,
                             text=True, timeout=120, cwd=folder).stdout
    except subprocess.TimeoutExpired:
        return None
    if "nfeasible" in out:
        return "infeasible"
    if "Optimal objective" in out:
        return "optimal"
    return None


def check_ours(clp, lib, model, folder):
    """(infeasible?, irreducible?) of our IIS by CLP; irreducible is None when
    the IIS is not marked minimal."""
    sub = ctypes.c_void_p()
    if lib.KSMiismodel(model, ctypes.byref(sub)) != 0:
        return False, None
    infeasible = clp_verdict(clp, lib, sub, folder) == "infeasible"
    irreducible = None
    if int_attr(lib, model, "IISMinimal") == 1:
        irreducible = True
        n = int_attr(lib, sub, "NumVars")
        m = int_attr(lib, sub, "NumConstrs")
        lb = arr(lib, sub, "LB", n, ctypes.c_double)
        ub = arr(lib, sub, "UB", n, ctypes.c_double)
        drops = [("row", i) for i in range(m)]
        drops += [("LB", j) for j in range(n) if lb[j] > -1e30]
        drops += [("UB", j) for j in range(n) if ub[j] < 1e30]
        for kind, k in drops:
            less = ctypes.c_void_p(lib.KSMcopymodel(sub))
            if kind == "row":
                lib.KSMdelconstrs(less, 1, (ctypes.c_int * 1)(k))
            else:
                lib.KSMsetdblattrelement(less, kind.encode(), k, -1e100 if kind == "LB" else 1e100)
            lib.KSMupdatemodel(less)
            if clp_verdict(clp, lib, less, folder) != "optimal":
                irreducible = False
            lib.KSMfreemodel(less)
            if not irreducible:
                break
    lib.KSMfreemodel(sub)
    return infeasible, irreducible


def run_highs(model_mps, limit):
    script = os.path.join(HERE, "highs_iis.mjs")
    try:
        out = subprocess.run(["node", script, model_mps, "--time-limit", str(limit)],
                             capture_output=True, text=True, timeout=limit + 60).stdout
    except subprocess.TimeoutExpired:
        return None
    m = re.search(r"iis: ([0-9.]+)\s+rows: (\d+)\s+bounds: (\d+)", out)
    return (float(m.group(1)), int(m.group(2)), int(m.group(3))) if m else None


def sgm(values, shift=1.0):
    if not values:
        return float("nan")
    return math.exp(sum(math.log(v + shift) for v in values) / len(values)) - shift


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--models", help="comma-separated names (default: every one of optima.tsv)")
    ap.add_argument("--lib", default=os.path.join(ROOT, "build", "release", "libkestrum140.so"))
    ap.add_argument("--no-highs", action="store_true")
    ap.add_argument("--no-check", action="store_true")
    ap.add_argument("--timeout", type=int, default=60)
    args = ap.parse_args(argv)
    lib = load_library(args.lib)
    env = ctypes.c_void_p()
    lib.KSMemptyenv(ctypes.byref(env))
    lib.KSMsetintparam(env, b"OutputFlag", 0)
    lib.KSMstartenv(env)
    known = optima()
    names = args.models.split(",") if args.models else sorted(known)
    clp = shutil.which("clp")
    folder = tempfile.mkdtemp(prefix="iis_compare_")
    print(f"{'model':10} {'ours s':>8} {'rows':>6} {'bnds':>6} {'min':>3} {'infs':>5} {'irr':>5}"
          f" {'highs s':>8} {'rows':>6} {'bnds':>6}")
    ours_t, highs_t = [], []
    for name in names:
        if name not in known or not os.path.exists(os.path.join(DATA, name + ".mps.gz")):
            continue
        m = make_infeasible(lib, env, name, known[name])
        if m is None:
            print(f"{name:10} read failed")
            continue
        lib.KSMsetintparam(lib.KSMgetenv(m), b"OutputFlag", 0)
        t0 = time.perf_counter()
        rc = lib.KSMcomputeIIS(m)
        ours = time.perf_counter() - t0
        n = int_attr(lib, m, "NumVars")
        rows = sum(arr(lib, m, "IISConstr", int_attr(lib, m, "NumConstrs"), ctypes.c_int))
        bnds = sum(arr(lib, m, "IISLB", n, ctypes.c_int)) + sum(arr(lib, m, "IISUB", n, ctypes.c_int))
        minimal = int_attr(lib, m, "IISMinimal")
        infs = irr = "-"
        if rc == 0 and clp and not args.no_check:
            a, b = check_ours(clp, lib, m, folder)
            infs, irr = ("yes" if a else "NO"), ("-" if b is None else "yes" if b else "NO")
        h = None
        if not args.no_highs:
            mps = os.path.join(folder, name + ".mps")
            lib.KSMwrite(m, mps.encode())
            h = run_highs(mps, args.timeout)
        ht = f"{h[0]:8.3f} {h[1]:6d} {h[2]:6d}" if h else f"{'-':>8} {'-':>6} {'-':>6}"
        label = f"{ours:8.3f}" if rc == 0 else f"err{rc:5d}"
        print(f"{name:10} {label} {rows:6d} {bnds:6d} {minimal:3d} {infs:>5} {irr:>5} {ht}",
              flush=True)
        if rc == 0 and h:
            ours_t.append(ours)
            highs_t.append(h[0])
        lib.KSMfreemodel(m)
    if ours_t:
        print(f"\nshifted geometric mean (1 s) over {len(ours_t)} models both finished: "
              f"ours {sgm(ours_t):.4f} s, HiGHS {sgm(highs_t):.4f} s, "
              f"ratio {sgm(ours_t) / sgm(highs_t):.3f}")
    shutil.rmtree(folder, ignore_errors=True)
    lib.KSMfreeenv(env)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
