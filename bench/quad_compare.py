#!/usr/bin/env python3
"""Our simplex in double and in extended (80-bit) precision on the netlib LPs.

Run by hand, not by ctest.  For every model of the netlib folder it runs

    quad_solve FILE Method=M Quad=Q          M = 1 (dual), 0 (primal); Q = 0, 1
    clp FILE -sec T -dualS                   (and -primalS)
    esolver -R T -O OUT.sol FILE.mps         QSopt_ex, rational arithmetic
    glpsol --exact --mps FILE.mps --tmlim T  GLPK's rational simplex

and prints per model and method the status, iterations and solve time of
Quad 0 and Quad 1 beside CLP's, the time ratio Quad 1 / Quad 0, ObjVal's
relative error against optima.tsv and against the exact optimum, and the
largest primal and dual residuals that quad_solve recomputes in long double
from X and Pi on the model as read.  The summary gives per method the
geometric mean of the time ratios over the models Quad 0 solves in at least
--min-time seconds and the worst ratios (goals: mean at most 3, no model
above 6), and whether Quad 1's error against the exact optimum is never
larger than Quad 0's and at most 1e-12 relative.

With --crossover (the default) it also runs Method 2 (barrier, then
crossover) under Quad 0 and 1 and prints per model the statuses, the time
of the push phases (quad_solve's push_time: from the crossover log's start
to "Push phase complete") under each and their ratio, and the relative
difference of the two ObjVals; the summary gives the geometric mean of the
push-time ratios over the models whose Quad 0 push phases take at least
--min-push-time seconds (goal: at most 3) and the models whose ObjVals
differ by more than 1e-9 (goal: none).

Then it solves row-scaled variants (each row and its right-hand side times
10^k, k uniform in -3..3, one variant per --seeds entry) under Quad 0, -1
and 1 and counts the statuses, how often Quad -1 switched ("Warning: switch
to quad precision") and where Quad -1 ended worse than Quad 0.

Every program runs under nice with a time limit; --jobs runs that many
timed processes at a time and --exact-jobs that many exact solvers (the machine is shared: times are noisier with more),
and --repeat N times each of our runs as the best of N.
Nothing is installed: CLP, esolver and glpsol come from Debian
(apt-get install -y -q coinor-clp qsopt-ex glpk-utils); a missing one is
skipped.

    bench/quad_compare.py                        # build/release/quad_solve
    bench/quad_compare.py --models afiro,sc50a --seeds 1
    bench/quad_compare.py --json out.json        # also the raw results
    bench/quad_compare.py --qp                   # convex QPs by the QP simplex only

With --qp it runs instead generated convex QPs (MPS with QUADOBJ) by the
QP simplex, Method 0 and 1 under Quad 0 and Quad 1, beside
clp FILE -sec T -primalS and clp FILE -sec T -barrier.
"""

import argparse
import concurrent.futures
import decimal
import fractions
import gzip
import json
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from clp_compare import (DEFAULT_DATA, fmt, geomean, model_name, parse_clp,  # noqa: E402
                         read_optima, run_process)

METHODS = (("dual", 1, "-dualS"), ("primal", 0, "-primalS"))
STATUS_WORDS = {2: "optimal", 3: "infeasible", 4: "inf_or_unbd", 5: "unbounded", 7: "iter_limit",
                9: "time_limit", 11: "interrupted", 12: "numeric", 13: "suboptimal",
                16: "work_limit"}
# Runs at least this long (seconds) are not repeated for --repeat.
REPEAT_BELOW = 1.0
# Goals of the comparison.
MEAN_RATIO_GOAL = 3.0
WORST_RATIO_GOAL = 6.0
EXACT_REL_GOAL = 1e-12
PUSH_RATIO_GOAL = 3.0
CROSSOVER_OBJ_GOAL = 1e-9


def nice(argv):
    return ["nice", "-n", "10"] + argv


def parse_quad_solve(text):
    """quad_solve's "key: value" lines; numbers where they parse."""
    r = {}
    for line in text.splitlines():
        m = re.match(r"^([a-z_]+): (.*)$", line.strip())
        if not m:
            continue
        key, value = m.group(1), m.group(2).strip()
        if key in ("status", "switches"):
            r[key] = int(value)
        elif key in ("objval", "objcalc", "runtime", "wall", "primal_res", "dual_res", "iters",
                     "push_time"):
            try:
                r[key] = float(value)
            except ValueError:
                r[key] = None
            if key == "objval" and value != "-":
                r["objval_text"] = value
        elif key == "error":
            r["error"] = value
    return r


def run_ours(program, path, settings, timeout, repeat=1):
    """One quad_solve run; with repeat > 1 the run of the least Runtime of
    up to that many (the solves are deterministic: only the times differ),
    repeated only while a run takes less than REPEAT_BELOW seconds, where
    the load of the machine weighs most."""
    best = None
    for _ in range(max(1, repeat)):
        code, out, wall = run_process(nice([program, path] + settings), timeout)
        r = parse_quad_solve(out) if code is not None else {}
        r["proc_wall"] = wall
        if code is None:
            r["note"] = "timeout"
        elif code != 0 and "status" not in r:
            r["note"] = r.get("error") or "exit %d" % code
        if r.get("runtime") is None:
            return r
        if best is None or r["runtime"] < best["runtime"]:
            best = r
        if r["runtime"] >= REPEAT_BELOW:
            break
    return best


def run_clp(clp, path, flag, limit, timeout):
    code, out, wall = run_process(nice([clp, path, "-sec", "%g" % limit, flag]), timeout)
    c = parse_clp(out) if code is not None and code >= 0 else None
    r = {"proc_wall": wall}
    if c is not None:
        r.update(status=c.status, objval=c.objective, iters=c.iterations, runtime=c.time)
    if code is None:
        r["status"] = "stopped"
        r["note"] = "timeout"
    return r


def unpacked(path, folder):
    """The model as a plain MPS file in folder (the exact solvers read no gzip)."""
    name = model_name(path)
    out = os.path.join(folder, name + ".mps")
    if not os.path.exists(out):
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rb") as src, open(out, "wb") as dst:
            shutil.copyfileobj(src, dst)
    return out


def mps_fields(line, section, fixed):
    """The fields of a data line: by whitespace, or by the columns of the
    fixed format where names hold spaces (their spaces become '_')."""
    if not fixed:
        return line.split()
    line = line.rstrip("\r\n")
    cols = ((1, 3), (4, 12), (14, 22), (24, 36), (39, 47), (49, 61))
    f = [line[a:b].strip() for a, b in cols]
    if section == "ROWS":
        f = f[:2]
    elif section == "BOUNDS":
        f = f[:4] if f[3] else f[:3]
    else:
        f = f[1:4] + (f[4:6] if f[4] else [])
    return [x.replace(" ", "_") for x in f]


def double_model(mps, folder):
    """A copy of the MPS file whose every number is the exact decimal
    expansion of the double it reads as, and the objective row's right-hand
    side (taken out: readers differ on its sign) as a Fraction.

    QSopt_ex reads decimals as rationals, so "0.1" would be 1/10, not the
    double our library solves; on this copy its optimum is the exact one of
    the model as read.  The copy is in free format: a file whose row names
    hold spaces is read by the fixed format's columns."""
    out = os.path.join(folder, model_name(mps) + ".dbl.mps")
    with open(mps) as src:
        lines = [ln for ln in src if ln.strip() and not ln.startswith("*")]
    section, fixed = None, False
    for line in lines:
        if not line[0].isspace():
            section = line.split()[0]
        elif section == "ROWS" and len(line.split()) > 2:
            fixed = True
            break
    section, objective, constant = None, None, fractions.Fraction(0)

    def exact(tok):
        # All the digits of the double, in the shortest exact form.
        d = decimal.Decimal(float(tok))
        return format(d.normalize(), "e") if d != 0 else "0"

    with open(out, "w") as dst:
        for line in lines:
            if not line[0].isspace():
                section = line.split()[0]
                dst.write(line.rstrip("\r\n") + "\n")
                continue
            f = mps_fields(line, section, fixed)
            if section == "ROWS" and f[0] == "N" and objective is None:
                objective = f[1]
            elif section in ("COLUMNS", "RHS", "RANGES") and "'MARKER'" not in f:
                first = len(f) % 2  # a set or column name before the pairs
                keep = f[:first]
                for k in range(first, len(f) - 1, 2):
                    if section == "RHS" and f[k] == objective:
                        constant = fractions.Fraction(float(f[k + 1]))
                        continue
                    keep += [f[k], exact(f[k + 1])]
                if len(keep) == first:
                    continue
                f = keep
            elif section == "BOUNDS" and len(f) == 4:
                f[3] = exact(f[3])
            dst.write(" " + "  ".join(f) + "\n")
    return out, constant


def run_esolver(esolver, mps, folder, limit, timeout):
    """QSopt_ex's optimum of the model (a double_model copy) without its
    objective constant, as a Fraction; None with a note."""
    sol = os.path.join(folder, model_name(mps) + ".qsx.sol")
    code, out, _ = run_process(nice([esolver, "-R", "%g" % limit, "-O", sol, mps]), timeout)
    if code is None:
        return None, "timeout"
    try:
        with open(sol) as f:
            text = f.read()
    except OSError:
        return None, "no solution (exit %s)" % code
    if not re.search(r"status\s*=?\s*OPTIMAL", text):
        m = re.search(r"status\s*=?\s*(\S+)", text)
        return None, "status " + (m.group(1) if m else "?")
    m = re.search(r"Value\s*=\s*([-+0-9/]+)", text)
    if not m:
        return None, "no value"
    return fractions.Fraction(m.group(1)), ""


def run_glpsol(glpsol, mps, folder, limit, timeout):
    """glpsol --exact's optimum of the model (a double_model copy) without
    its objective constant (15 digits: its solution file's precision)."""
    sol = os.path.join(folder, model_name(mps) + ".glp.sol")
    code, out, _ = run_process(nice([glpsol, "--exact", "--freemps", mps, "--tmlim", "%d" % limit,
                                     "-w", sol]), timeout)
    if code is None:
        return None, "timeout"
    try:
        with open(sol) as f:
            text = f.read()
    except OSError:
        return None, "no solution (exit %s)" % code
    m = re.search(r"^s bas \d+ \d+ (\S) (\S) (\S+)", text, re.M)
    if not m:
        return None, "no solution line"
    if m.group(1) != "f" or m.group(2) != "f" or "OPTIMAL" not in text:
        return None, "not optimal"
    return fractions.Fraction(m.group(3)), ""


def to_float(q):
    """A Fraction as a float, +-inf past the double range."""
    try:
        return float(q)
    except OverflowError:
        return float("inf") if q > 0 else float("-inf")


def rel_error(value_text, exact):
    """|value - exact| / max(1, |exact|), computed exactly from the double that
    ObjVal's 17 digits name (not from the decimal string itself, which lies
    up to half a unit of its last digit away from it)."""
    if value_text is None or exact is None:
        return None
    try:
        v = fractions.Fraction(float(value_text))
    except (ValueError, OverflowError):
        return None
    return to_float(abs(v - exact) / max(fractions.Fraction(1), abs(exact)))


def status_word(r):
    if "status" in r and isinstance(r["status"], int):
        return STATUS_WORDS.get(r["status"], "code%d" % r["status"])
    if "status" in r and r["status"]:
        return r["status"]
    return r.get("note") or "error"


def print_crossover(files, optima, get, raw, min_push):
    """The table and summary of the Method 2 runs."""
    print("\nMethod 2 (barrier, then crossover) under Quad 0 and 1; push: seconds of the push "
          "phases; q1/q0: their ratio; dobj: |ObjVal 1 - ObjVal 0| / max(1, |ObjVal 0|); opt: "
          "against optima.tsv")
    header = "%-9s | %-9s %8s %8s | %-9s %8s %8s | %6s | %8s | %8s %8s" % (
        "model", "quad0", "push", "t", "quad1", "push", "t", "q1/q0", "dobj", "opt0", "opt1")
    print(header)
    print("-" * len(header))
    ratios, all_ratios, differ, failed = [], [], [], []
    for f in files:
        name = model_name(f)
        q0, q1 = get((name, "crossover", 0)), get((name, "crossover", 1))
        raw.setdefault(name, {})["crossover"] = {"quad0": q0, "quad1": q1}
        ok0, ok1 = q0.get("status") == 2, q1.get("status") == 2
        if not ok1:
            failed.append(name)
        ratio = dobj = None
        p0, p1 = q0.get("push_time"), q1.get("push_time")
        if ok0 and ok1 and p0 is not None and p1 is not None:
            ratio = max(p1, 1e-5) / max(p0, 1e-5)
            all_ratios.append(ratio)
            if p0 >= min_push:
                ratios.append(ratio)
        if ok0 and ok1:
            dobj = abs(q1["objval"] - q0["objval"]) / max(1.0, abs(q0["objval"]))
            if dobj > CROSSOVER_OBJ_GOAL:
                differ.append(name)
        known = optima.get(name.lower())
        opt0 = opt1 = None
        if known is not None:
            fk = fractions.Fraction(known)
            opt0 = rel_error(q0.get("objval_text"), fk) if ok0 else None
            opt1 = rel_error(q1.get("objval_text"), fk) if ok1 else None
        print("%-9s | %-9s %8s %8s | %-9s %8s %8s | %6s | %8s | %8s %8s" % (
            name, status_word(q0), fmt(p0, ".4f"), fmt(q0.get("runtime"), ".3f"),
            status_word(q1), fmt(p1, ".4f"), fmt(q1.get("runtime"), ".3f"), fmt(ratio, ".2f"),
            fmt(dobj, ".1e"), fmt(opt0, ".1e"), fmt(opt1, ".1e")))
    print("-" * len(header))
    g = geomean(ratios)
    print("  push phases, Quad 1 / Quad 0: geometric mean %s over %d models with Quad 0 push "
          ">= %g s (goal %g: %s)" % (fmt(g, ".2f"), len(ratios), min_push, PUSH_RATIO_GOAL,
                                     "n/a" if g is None else
                                     "met" if g <= PUSH_RATIO_GOAL else "missed"))
    print("  push phases, Quad 1 / Quad 0 over all %d models: geometric mean %s" % (
        len(all_ratios), fmt(geomean(all_ratios), ".2f")))
    print("  ObjVal of Quad 1 against Quad 0 beyond %g: %d%s; Quad 1 not optimal: %d%s" % (
        CROSSOVER_OBJ_GOAL, len(differ), " (%s)" % ", ".join(differ) if differ else "",
        len(failed), " (%s)" % ", ".join(failed) if failed else ""))


def write_convex_qp(path, n, m, seed):
    """Writes a random convex QP as MPS with a QUADOBJ section: min c x +
    0.5 x'Qx, Q = G G' + 0.1 I (G of n x 3), m '<' rows that the point 0.5
    satisfies with a slack of 1, 0 <= x <= 2."""
    import random
    rng = random.Random(seed)
    g = [[rng.uniform(-1.0, 1.0) for _ in range(3)] for _ in range(n)]
    rows = [[(j, round(rng.uniform(-1.0, 1.0), 4)) for j in sorted(rng.sample(range(n), min(n, 5)))]
            for _ in range(m)]
    cols = [[] for _ in range(n)]
    for i, row in enumerate(rows):
        for j, a in row:
            cols[j].append((i, a))
    with open(path, "w") as f:
        f.write("NAME          CQP\nROWS\n N  COST\n")
        for i in range(m):
            f.write(" L  R%d\n" % i)
        f.write("COLUMNS\n")
        for j in range(n):
            f.write("    X%-7d  COST      %12.6f\n" % (j, round(rng.uniform(-1.0, 1.0), 4)))
            for i, a in cols[j]:
                f.write("    X%-7d  R%-7d  %12.6f\n" % (j, i, a))
        f.write("RHS\n")
        for i, row in enumerate(rows):
            f.write("    RHS       R%-7d  %12.6f\n" % (i, sum(0.5 * a for _, a in row) + 1.0))
        f.write("BOUNDS\n")
        for j in range(n):
            f.write(" UP BND       X%-7d  %12.6f\n" % (j, 2.0))
        f.write("QUADOBJ\n")
        for j in range(n):
            for k in range(j, n):
                q = sum(g[j][t] * g[k][t] for t in range(3)) + (0.1 if j == k else 0.0)
                f.write("    X%-7d  X%-7d  %14.8f\n" % (j, k, q))
        f.write("ENDATA\n")


def qp_section(args):
    """Convex QPs by the QP simplex under Quad 0 and Quad 1 (Method 0 and
    1), beside CLP's primal simplex and barrier on the same files: status,
    time and objective per run, and per method the geometric mean of the
    time ratios Quad 1 / Quad 0 and the objectives that differ by more
    than CROSSOVER_OBJ_GOAL (goals: mean at most MEAN_RATIO_GOAL, none)."""
    clp = shutil.which("clp")
    limit = args.time_limit
    timeout = limit * 2 + 30
    tmp = tempfile.mkdtemp(prefix="quad_compare_qp.")
    sizes = [(int(a), int(b)) for a, b in (s.split("x") for s in args.qp_sizes.split(","))]
    ratios = {0: [], 1: []}
    differ = {0: 0, 1: 0}
    print("%-10s %-6s %10s %9s %10s %9s %7s %18s %10s %10s %s" % (
        "model", "method", "quad0", "t", "quad1", "t", "q1/q0", "rel diff", "clp", "clp bar",
        "clp agrees"))
    for k, (n, m) in enumerate(sizes):
        path = os.path.join(tmp, "cqp_%d_%d.mps" % (n, m))
        write_convex_qp(path, n, m, 115 + k)
        name = "cqp%dx%d" % (n, m)
        peers = {}
        if clp:
            peers = {flag: run_clp(clp, path, flag, limit, timeout)
                     for flag in ("-primalS", "-barrier")}
        for method in (0, 1):
            r = [run_ours(args.program, path, ["Threads=%s" % args.threads, "TimeLimit=%g" % limit,
                                              "Method=%d" % method, "Quad=%d" % q], timeout,
                          args.repeat) or {} for q in (0, 1)]
            t0, t1 = r[0].get("runtime"), r[1].get("runtime")
            ratio = t1 / t0 if t0 and t1 else None
            if ratio is not None:
                ratios[method].append(ratio)
            o0, o1 = r[0].get("objval"), r[1].get("objval")
            diff = abs(o1 - o0) / (1.0 + abs(o0)) if o0 is not None and o1 is not None else None
            if diff is None or diff > CROSSOVER_OBJ_GOAL:
                differ[method] += 1
            agree = []
            for flag in ("-primalS", "-barrier"):
                po = (peers.get(flag) or {}).get("objval")
                agree.append("-" if po is None or o0 is None else
                             ("yes" if abs(po - o0) <= 1e-6 * (1.0 + abs(o0)) else "NO"))
            print("%-10s %-6s %10s %9s %10s %9s %7s %18s %10s %10s %s" % (
                name, "primal" if method == 0 else "dual", status_word(r[0]), fmt(t0, ".3f"),
                status_word(r[1]), fmt(t1, ".3f"), fmt(ratio, ".2f"), fmt(diff, ".3e"),
                fmt((peers.get("-primalS") or {}).get("runtime"), ".3f"),
                fmt((peers.get("-barrier") or {}).get("runtime"), ".3f"), "/".join(agree)))
    for method in (0, 1):
        print("  Method %d: Quad 1 / Quad 0 geometric mean %s over %d QPs (goal <= %g); objectives "
              "differing by more than %g: %d" % (method, fmt(geomean(ratios[method]), ".2f"),
                                                len(ratios[method]), MEAN_RATIO_GOAL,
                                                CROSSOVER_OBJ_GOAL, differ[method]))
    shutil.rmtree(tmp, ignore_errors=True)
    return 0


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--data", default=DEFAULT_DATA, help="folder of *.mps.gz models (netlib)")
    ap.add_argument("--program", default=os.path.normpath(
        os.path.join(HERE, "..", "build", "release", "quad_solve")), help="the quad_solve program")
    ap.add_argument("--models", default=None, help="comma-separated model names to run")
    ap.add_argument("--time-limit", type=float, default=120.0,
                    help="TimeLimit of our runs and CLP's -sec (default 120)")
    ap.add_argument("--exact-limit", type=float, default=300.0,
                    help="time limit of esolver (default 300)")
    ap.add_argument("--glpsol-limit", type=float, default=60.0,
                    help="time limit of glpsol --exact, the second reference (default 60)")
    ap.add_argument("--exact-jobs", type=int, default=3,
                    help="exact-solver processes at a time (default 3)")
    ap.add_argument("--threads", default="1", help="our Threads parameter (default 1)")
    ap.add_argument("--min-time", type=float, default=0.05,
                    help="Quad 0 runtime from which a model counts in the mean ratio")
    ap.add_argument("--seeds", default="1,2", help="seeds of the row-scaled variants ('' for none)")
    ap.add_argument("--scaled-method", type=int, default=1,
                    help="Method of the row-scaled runs (default 1, the dual)")
    ap.add_argument("--repeat", type=int, default=1,
                    help="time each of our Quad 0 / Quad 1 runs under REPEAT_BELOW seconds as "
                         "the best of this many")
    ap.add_argument("--jobs", type=int, default=3,
                    help="timed processes (ours, CLP) at a time (default 3)")
    ap.add_argument("--json", default=None, help="write the raw results to this file")
    ap.add_argument("--no-exact", dest="exact", action="store_false",
                    help="leave out the exact solvers (QSopt_ex, glpsol --exact)")
    ap.add_argument("--no-crossover", dest="crossover", action="store_false",
                    help="leave out the Method 2 (barrier and crossover) runs")
    ap.add_argument("--min-push-time", type=float, default=0.01,
                    help="Quad 0 push-phase time from which a model counts in the mean ratio")
    ap.add_argument("--qp", action="store_true",
                    help="run only the convex QPs by the QP simplex (see qp_section)")
    ap.add_argument("--qp-sizes", default="50x20,100x40,200x80,400x150",
                    help="comma-separated NxM of the generated convex QPs")
    args = ap.parse_args(argv)

    if not os.path.exists(args.program):
        print("%s not found; build it: ninja -C build/release quad_solve" % args.program,
              file=sys.stderr)
        return 2
    if args.qp:
        return qp_section(args)
    files = sorted(f for f in os.listdir(args.data) if f.endswith(".mps.gz") or f.endswith(".mps"))
    if args.models:
        wanted = {m.strip().lower() for m in args.models.split(",") if m.strip()}
        files = [f for f in files if model_name(f).lower() in wanted]
    optima = read_optima(args.data)
    clp, esolver, glpsol = shutil.which("clp"), shutil.which("esolver"), shutil.which("glpsol")
    if not args.exact:
        esolver = glpsol = None
    for name, prog, pkg in (("clp", clp, "coinor-clp"), ("esolver", esolver, "qsopt-ex"),
                            ("glpsol", glpsol, "glpk-utils")):
        if prog is None and (args.exact or name == "clp"):
            print("%s not found (apt-get install -y -q %s); skipped" % (name, pkg), file=sys.stderr)
    seeds = [int(s) for s in args.seeds.split(",") if s.strip()]
    limit = args.time_limit
    timeout = limit * 2 + 30
    base = ["Threads=%s" % args.threads, "TimeLimit=%g" % limit]

    tmp = tempfile.mkdtemp(prefix="quad_compare.")
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs))
    # The exact solvers have their own processes, so that their long runs
    # do not hold up the timed ones; QSopt_ex's go first.
    exact_pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.exact_jobs))
    exact_jobs = []
    constants = {}  # objective constants (the objective rows' right-hand sides)
    jobs = {}
    for f in files:
        path = os.path.join(args.data, f)
        name = model_name(f)
        for label, method, flag in METHODS:
            for q in (0, 1):
                jobs[(name, label, q)] = pool.submit(
                    run_ours, args.program, path, base + ["Method=%d" % method, "Quad=%d" % q],
                    timeout, args.repeat)
            if clp:
                jobs[(name, label, "clp")] = pool.submit(run_clp, clp, path, flag, limit, timeout)
        if args.crossover:
            for q in (0, 1):
                jobs[(name, "crossover", q)] = pool.submit(
                    run_ours, args.program, path, base + ["Method=2", "Quad=%d" % q], timeout,
                    args.repeat)
        for seed in seeds:
            for q in (0, -1, 1):
                jobs[(name, "scaled", seed, q)] = pool.submit(
                    run_ours, args.program, path,
                    base + ["--rowscale=%d" % seed, "Method=%d" % args.scaled_method,
                            "Quad=%d" % q], timeout)
        if esolver or glpsol:
            mps, constants[name] = double_model(unpacked(path, tmp), tmp)
            if esolver:
                jobs[(name, "qsx")] = exact_pool.submit(
                    run_esolver, esolver, mps, tmp, args.exact_limit, args.exact_limit + 60)
            if glpsol:
                exact_jobs.append((name, mps))
    for name, mps in exact_jobs:
        jobs[(name, "glp")] = exact_pool.submit(
            run_glpsol, glpsol, mps, tmp, args.glpsol_limit, args.glpsol_limit + 60)

    def get(key):
        fut = jobs.get(key)
        return fut.result() if fut is not None else None

    raw = {}
    print("netlib, %d models; Threads=%s, time limit %g s; t: Runtime in seconds; q1/q0: time "
          "ratio; opt: |ObjVal - optima.tsv| / max(1, |opt|); exact: the same against the "
          "exact optimum (QSopt_ex, else glpsol --exact); pres/dres: largest primal/dual "
          "residual" % (len(files), args.threads, limit))
    header = ("%-9s %-6s | %-9s %6s %8s | %-9s %6s %8s | %6s | %-9s %6s %8s | %8s %8s | "
              "%8s %8s | %8s %8s %8s %8s" % (
                  "model", "method", "quad0", "iter", "t", "quad1", "iter", "t", "q1/q0", "clp",
                  "iter", "t", "opt0", "opt1", "exact0", "exact1", "pres0", "pres1", "dres0",
                  "dres1"))
    print(header)
    print("-" * len(header))
    ratios = {label: [] for label, _, _ in METHODS}
    worst = {label: [] for label, _, _ in METHODS}
    long_runs = {label: set() for label, _, _ in METHODS}
    exact_rows = {label: [] for label, _, _ in METHODS}
    exact_notes = {}
    nearest = {}  # the error of the double nearest the exact optimum
    decimal_models = []  # whose exact optimum is that of the decimal model
    for f in files:
        name = model_name(f)
        known = optima.get(name.lower())
        # The right-hand side of the objective row is minus the objective
        # constant, as our reader and optima.tsv take it.
        constant = constants.get(name, 0)
        q_res = get((name, "qsx"))
        g_res = get((name, "glp"))
        q_val = q_res[0] - constant if q_res and q_res[0] is not None else None
        g_val = g_res[0] - constant if g_res and g_res[0] is not None else None
        exact, used, rejected = None, "none", []
        for value, who in ((q_val, "qsopt_ex"), (g_val, "glpsol")):
            if value is None:
                continue
            if known is not None and abs(value - fractions.Fraction(known)) > 1e-6 * max(
                    1, abs(known)):
                rejected.append("%s %.10g against optima.tsv" % (who, to_float(value)))
                continue
            exact, used = value, who
            break
        if exact is None and rejected and esolver:
            # Rounding the numbers to doubles can change an LP whose
            # decimals balance exactly (an equality whose terms add up in
            # decimal only): its exact optimum moves away from the
            # tolerance-based one.  The decimal model's optimum stands in.
            d_res = run_esolver(esolver, os.path.join(tmp, name + ".mps"), tmp,
                                args.exact_limit, args.exact_limit + 60)
            if d_res[0] is not None:
                value = d_res[0] - constant
                if known is None or abs(value - fractions.Fraction(known)) <= 1e-6 * max(
                        1, abs(known)):
                    exact, used = value, "qsopt_ex on the decimal model"
        if exact is None and rejected:
            used = "none (%s)" % "; ".join(rejected)
        exact_notes[name] = {
            "qsopt_ex": str(q_val) if q_val is not None else (q_res[1] if q_res else None),
            "qsopt_ex_float": "%.17g" % to_float(q_val) if q_val is not None else None,
            "glpsol": str(g_val) if g_val is not None else (g_res[1] if g_res else None),
            "used": used}
        if used.startswith("qsopt_ex on"):
            decimal_models.append(name)
        raw[name] = {"exact": exact_notes[name]}
        for label, _, _ in METHODS:
            q0, q1 = get((name, label, 0)), get((name, label, 1))
            c = get((name, label, "clp")) or {}
            raw[name][label] = {"quad0": q0, "quad1": q1, "clp": c}
            ok0, ok1 = q0.get("status") == 2, q1.get("status") == 2
            ratio = None
            if ok0 and ok1 and q0.get("runtime") is not None and q1.get("runtime") is not None:
                ratio = max(q1["runtime"], 1e-4) / max(q0["runtime"], 1e-4)
                worst[label].append((ratio, name))
                if q0["runtime"] >= args.min_time:
                    ratios[label].append(ratio)
                    long_runs[label].add(name)
            opt0 = opt1 = None
            if known is not None:
                fk = fractions.Fraction(known)
                opt0 = rel_error(q0.get("objval_text"), fk) if ok0 else None
                opt1 = rel_error(q1.get("objval_text"), fk) if ok1 else None
            ex0 = rel_error(q0.get("objval_text"), exact) if ok0 else None
            ex1 = rel_error(q1.get("objval_text"), exact) if ok1 else None
            if exact is not None:
                exact_rows[label].append((name, ex0, ex1))
                nearest[name] = rel_error(repr(to_float(exact)), exact)
            print("%-9s %-6s | %-9s %6s %8s | %-9s %6s %8s | %6s | %-9s %6s %8s | %8s %8s | "
                  "%8s %8s | %8s %8s %8s %8s %s" % (
                      name, label, status_word(q0), fmt(q0.get("iters"), ".0f"),
                      fmt(q0.get("runtime"), ".3f"), status_word(q1), fmt(q1.get("iters"), ".0f"),
                      fmt(q1.get("runtime"), ".3f"), fmt(ratio, ".2f"), status_word(c) if c else "-",
                      fmt(c.get("iters"), "d"), fmt(c.get("runtime"), ".3f"), fmt(opt0, ".1e"),
                      fmt(opt1, ".1e"), fmt(ex0, ".1e"), fmt(ex1, ".1e"),
                      fmt(q0.get("primal_res"), ".1e"), fmt(q1.get("primal_res"), ".1e"),
                      fmt(q0.get("dual_res"), ".1e"), fmt(q1.get("dual_res"), ".1e"),
                      " ".join(x for x in (q0.get("note") and "q0 " + q0["note"],
                                           q1.get("note") and "q1 " + q1["note"]) if x)))
    print("-" * len(header))

    print("\nTime, Quad 1 / Quad 0 (goals: geometric mean <= %g over the models Quad 0 solves in "
          ">= %g s, no model above %g):" % (MEAN_RATIO_GOAL, args.min_time, WORST_RATIO_GOAL))
    for label, _, _ in METHODS:
        g = geomean(ratios[label])
        top = sorted(worst[label], reverse=True)[:5]
        above = [n for r, n in worst[label] if r > WORST_RATIO_GOAL]
        # Runs of a few milliseconds are mostly the machine's load: the
        # worst ratio is also given over the models of the mean.
        timed = [n for r, n in worst[label] if r > WORST_RATIO_GOAL and n in long_runs[label]]
        print("  %-6s geometric mean %s over %d models (goal %s); worst %s; above %g: %d%s, of "
              "them Quad 0 >= %g s: %d%s" % (
                  label, fmt(g, ".2f"), len(ratios[label]),
                  "n/a" if g is None else "met" if g <= MEAN_RATIO_GOAL else "missed",
                  ", ".join("%s %.2f" % (n, r) for r, n in top) or "-", WORST_RATIO_GOAL,
                  len(above), " (%s)" % ", ".join(above) if above else "", args.min_time,
                  len(timed), " (%s)" % ", ".join(timed) if timed else ""))
    print("\nObjective against the exact optimum (goal: Quad 1's error never above Quad 0's, "
          "at most %g):" % EXACT_REL_GOAL)
    have_exact = sum(1 for n in exact_notes.values() if not n["used"].startswith("none"))
    print("  exact optima for %d of %d models (QSopt_ex, glpsol --exact where it failed)"
          % (have_exact, len(files)))
    for label, _, _ in METHODS:
        rows = exact_rows[label]
        both = [(n, e0, e1) for n, e0, e1 in rows if e0 is not None and e1 is not None]
        # A double objective cannot come closer than the double nearest the
        # exact optimum: below that both are as good as they can be.
        larger = [n for n, e0, e1 in both if e1 > e0 and e1 > nearest[n]]
        above = [n for n, e0, e1 in rows if e1 is not None and e1 > EXACT_REL_GOAL]
        e1s = [e1 for _, _, e1 in rows if e1 is not None]
        e0s = [e0 for _, e0, _ in rows if e0 is not None]
        print("  %-6s Quad 1 error larger than Quad 0's: %d of %d%s; Quad 1 above %g: %d%s; "
              "largest error Quad 0 %s, Quad 1 %s" % (
                  label, len(larger), len(both), " (%s)" % ", ".join(larger) if larger else "",
                  EXACT_REL_GOAL, len(above), " (%s)" % ", ".join(above) if above else "",
                  fmt(max(e0s) if e0s else None, ".1e"), fmt(max(e1s) if e1s else None, ".1e")))
    if decimal_models:
        print("  exact optimum of the decimal model (that of the doubles disagrees with "
              "optima.tsv): %s" % ", ".join(decimal_models))
    missing = [n for n, v in exact_notes.items() if v["used"].startswith("none")]
    if missing:
        print("  no exact optimum: %s" % ", ".join(
            "%s (qsopt_ex: %s; glpsol: %s; %s)" % (
                n, exact_notes[n]["qsopt_ex_float"] or exact_notes[n]["qsopt_ex"],
                exact_notes[n]["glpsol"], exact_notes[n]["used"])
            for n in missing))
    disagree = []
    for n, v in exact_notes.items():
        try:
            a, b = fractions.Fraction(v["qsopt_ex"]), fractions.Fraction(v["glpsol"])
        except (TypeError, ValueError, ZeroDivisionError):
            continue
        if abs(a - b) > 1e-13 * max(1, abs(a)):
            disagree.append(n)
    print("  QSopt_ex and glpsol --exact disagree beyond glpsol's 15 digits on: %s"
          % (", ".join(disagree) or "none"))
    print("  (both solve copies whose numbers are the exact decimal values of the doubles the "
          "model reads as)")

    if args.crossover:
        print_crossover(files, optima, get, raw, args.min_push_time)

    if seeds:
        print("\nRow-scaled variants (rows and right-hand sides x 10^k, k uniform in -3..3; seeds "
              "%s; Method %d): statuses under Quad 0 / -1 / 1" % (args.seeds, args.scaled_method))
        counts = {0: {}, -1: {}, 1: {}}
        switched, switched_ok, worse, runs = 0, 0, [], 0
        lines = []
        for f in files:
            name = model_name(f)
            for seed in seeds:
                r = {q: get((name, "scaled", seed, q)) for q in (0, -1, 1)}
                raw[name]["scaled_%d" % seed] = r
                runs += 1
                for q in (0, -1, 1):
                    w = status_word(r[q])
                    counts[q][w] = counts[q].get(w, 0) + 1
                sw = r[-1].get("switches", 0)
                if sw:
                    switched += 1
                    switched_ok += r[-1].get("status") in (2, 13)
                if r[0].get("status") == 2 and r[-1].get("status") != 2:
                    worse.append("%s/%d" % (name, seed))
                if sw or len({status_word(r[q]) for q in (0, -1, 1)}) > 1:
                    lines.append("  %-9s seed %d: %s / %s / %s%s" % (
                        name, seed, status_word(r[0]), status_word(r[-1]), status_word(r[1]),
                        "  (Quad -1 switched %d time%s)" % (sw, "" if sw == 1 else "s")
                        if sw else ""))
        for line in lines:
            print(line)
        for q in (0, -1, 1):
            print("  Quad %2d: %s" % (q, ", ".join(
                "%s %d" % (w, n) for w, n in sorted(counts[q].items(), key=lambda x: -x[1]))))
        print("  Quad -1 switched on %d of %d runs (%d of them ended 2 or 13); ended worse than "
              "Quad 0 on %d%s" % (switched, runs, switched_ok, len(worse),
                                  " (%s)" % ", ".join(worse) if worse else ""))

    pool.shutdown()
    exact_pool.shutdown()
    shutil.rmtree(tmp, ignore_errors=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(raw, f, indent=1, default=str)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
