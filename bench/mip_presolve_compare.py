#!/usr/bin/env python3
"""Our MIP presolve with and without its SOS, piecewise-linear, quadratic, one-row and solution-based passes, against CBC.

The models are those of the MIPLIB folder (with optima.tsv) and the
generated ones of bench/mip_presolve_models.py: SOS1 supplier choice, SOS2
concave production costs, concave piecewise-linear transport costs (PWLOBJ
for ours, the same costs as SOS2 weights for CBC) and small knapsacks (one
'<' row, one '=' row over bounded integers, four equality rows).  For
every model it runs, each with at most --threads threads and --time-limit
seconds (the process is stopped 60 s after that),

    presolve_sizes FILE --repeat=N --write=P.mps <on>   our presolve, all passes on
    presolve_sizes FILE --repeat=N <off>                our presolve, those passes off
    mip_heur_trace FILE Threads=T TimeLimit=L <on>      our whole solve, passes on
    mip_heur_trace FILE Threads=T TimeLimit=L <off>     our whole solve, passes off
    cbc FILE -preprocess on ... -maxNodes 0 -solve      CBC's preprocessing
    cbc FILE -sec L -threads T -solve                   CBC's whole solve
    cbc P.mps -sec L -solve                             CBC on our presolved model (a check)

<on> is the setting of the whole-data test (tests/optimize/
presolve_all_passes_miplib_test.cpp): Presolve 2, the largest SOS big-M
(1e10), big-M rows into SOS1 sets from a ratio of 10, bound rows for
two-member SOS1 sets, the quadratic passes on at their strongest, the
solution-based reductions and the one-row model on.  <off> is Presolve 2
with the SOS big-M reformulation (and with it the SOS presolve), the
big-M rows into SOS1 sets, the SOS1 bound rows, the quadratic passes and
the solution-based reductions and one-row model off.  The reductions of
piecewise-linear objectives have no switch: they run in both.

Per model three lines, ours on, ours off and CBC, with the presolved
rows, columns and nonzeros, the presolve time (ours: best of N
KSMpresolvemodel calls; CBC: the wall time between its "Continuous
objective value is" and "processed model" lines, read from a
pseudo-terminal), the whole solve's status, objective, nodes and seconds,
and the root gap closed, (root bound - LP bound) / (optimum - LP bound)
in percent, with the LP bound CBC's continuous objective of the model and
the optimum from optima.tsv or, for a generated model, the best objective
of the runs that finished.  Ours takes its root bound from
mip_heur_trace's first progress report after the root, CBC from its first
"After 0 nodes" line.  A wrong objective or two finished runs that
disagree are named in the note.  The summary gives shifted geometric means
(1 s) of the solve seconds and nodes over the models all three solved, and
the sums of presolve time and presolved sizes.  With --tsv FILE the table
is also written tab-separated.  Nothing is installed: CBC must be on the
PATH (Debian's coinor-cbc).

    ninja -C build/release presolve_sizes mip_heur_trace
    bench/mip_presolve_compare.py
    bench/mip_presolve_compare.py --models p0033,sos1_a --time-limit 30 --jobs 1
    bench/mip_presolve_compare.py --no-generated --tsv mip.tsv
"""

import argparse
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

# The host program's output and the process runner are those of the LP
# presolve comparison beside this script.
from concurrent.futures import ThreadPoolExecutor

from mip_compare import read_optima, run_cbc, run_ours, shifted_geomean
from mip_presolve_models import write_models
from presolve_compare import fmt_ms, parse_ours, run_process
from table_format import fmt_sizes

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DATA = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "data", "miplib"))
BUILD = os.path.normpath(os.path.join(HERE, "..", "build", "release"))

# The passes of the SOS, piecewise-linear, quadratic, one-row and
# solution-based reductions at their most active setting, as the whole-data
# test sets them, and switched off.
PASSES_ON = ["Presolve=2", "PreSOS1BigM=1e10", "PreSOS2BigM=1e10", "KEST_PAR_PREBIGMSOS1=10",
             "KEST_PAR_PRESOS1VUB=2", "PreQLinearize=2", "KEST_PAR_QPREDUCE=1",
             "KEST_PAR_PREPARTOBJ=1", "KEST_PAR_PREQTOCONVEX=1", "KEST_PAR_PROBEQUAD=5",
             "KEST_PAR_PREQSUBST=2", "KEST_PAR_PREQOBJPROBE=1", "KEST_PAR_SOLREDUCTION=1"]
PASSES_OFF = ["Presolve=2", "PreSOS1BigM=0", "PreSOS2BigM=0", "KEST_PAR_PREBIGMSOS1=1e100",
              "KEST_PAR_PRESOS1VUB=0", "PreQLinearize=0", "KEST_PAR_QPREDUCE=0",
              "KEST_PAR_PREPARTOBJ=0", "KEST_PAR_PREQTOCONVEX=0", "KEST_PAR_PROBEQUAD=0",
              "KEST_PAR_PREQSUBST=0", "KEST_PAR_PREQOBJPROBE=0", "KEST_PAR_SOLREDUCTION=0"]

ORIGINAL = re.compile(r"Problem .* has (\d+) rows, (\d+) columns and (\d+) elements")
START = re.compile(r"Continuous objective value is\s+([-+0-9.eE]+)")
PROCESSED = re.compile(r"processed model has (\d+) rows, (\d+) columns .*?and (\d+) elements")
DECIDED = re.compile(r"[Pp]re-?processing says infeasible|Problem is infeasible|"
                     r"infeasible or unbounded", re.IGNORECASE)


class CbcResult:
    def __init__(self):
        self.original = None   # (rows, columns, nonzeros)
        self.presolved = None  # sizes; "none" when decided; "=" when left as it was
        self.time = None       # seconds of the preprocessing
        self.lp = None         # the continuous objective of the model
        self.note = ""


def timed_lines(argv, timeout):
    """Runs argv on a pseudo-terminal; returns (exit code or None on timeout,
    [(seconds since start, line)])."""
    master, slave = pty.openpty()
    began = time.monotonic()
    try:
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                                close_fds=True)
    except OSError as exc:
        os.close(master)
        os.close(slave)
        return -1, [(0.0, str(exc))]
    os.close(slave)
    lines, pending = [], b""
    code = None
    while True:
        left = timeout - (time.monotonic() - began)
        if left <= 0:
            proc.kill()
            proc.wait()
            break
        ready, _, _ = select.select([master], [], [], min(left, 1.0))
        if not ready:
            if proc.poll() is not None:
                code = proc.returncode
                break
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal closes when the process ends
            chunk = b""
        now = time.monotonic() - began
        if not chunk:
            code = proc.wait()
            break
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            lines.append((now, line.decode("utf-8", errors="replace").rstrip("\r")))
    if pending:
        lines.append((time.monotonic() - began, pending.decode("utf-8", errors="replace")))
    os.close(master)
    return code, lines


def cbc_run(cbc, path, timeout, limit):
    r = CbcResult()
    code, lines = timed_lines([cbc, path, "-sec", "%g" % limit, "-preprocess", "on", "-presolve",
                               "on", "-maxNodes", "0", "-cuts", "off", "-heuristics", "off",
                               "-solve"], timeout)
    if code is None:
        r.note = "timeout"
        return r
    started = None
    for t, line in lines:
        m = ORIGINAL.search(line)
        if m and r.original is None:
            r.original = tuple(int(g) for g in m.groups())
        m = START.search(line)
        if m and started is None:
            started = t
            r.lp = float(m.group(1))
        m = PROCESSED.search(line)
        if m:
            r.presolved = tuple(int(g) for g in m.groups())
            if started is not None:
                r.time = t - started
        elif DECIDED.search(line) and r.presolved is None:
            r.presolved = "none"
            if started is not None:
                r.time = t - started
    if r.presolved is None:
        r.presolved = "=" if code == 0 else None
        if code != 0:
            r.note = "exit %s" % code
    return r


OBJECTIVE = re.compile(r"^Objective value:\s+(\S+)")
TOTAL_TIME = re.compile(r"Total time .*\(Wallclock seconds\):\s+([0-9.]+)")


def cbc_solve(cbc, path, timeout, limit):
    """CBC's whole solve with its default settings: (objective or None,
    wall seconds it reports or None, note)."""
    code, out = run_process([cbc, path, "-sec", "%g" % limit, "-solve"], timeout)
    if code is None:
        return None, None, "timeout"
    objective = seconds = None
    for line in out.splitlines():
        m = OBJECTIVE.match(line)
        if m and objective is None:
            try:
                objective = float(m.group(1))
            except ValueError:
                pass
        m = TOTAL_TIME.search(line)
        if m:
            seconds = float(m.group(1))
    note = "" if code == 0 else "exit %s" % code
    if "Result - Stopped" in out:
        objective, note = None, "stopped at its limit"
    if objective is None and not note:
        note = "no optimum"
    return objective, seconds, note


def fmt_s(t):
    return "-" if t is None else "%.2f" % t


def gap_closed(root, lp, optimum):
    """The root gap closed in percent, or None when a figure is missing or
    the LP bound is already the optimum."""
    if root is None or lp is None or optimum is None or abs(root) >= 1e100:
        return None
    gap = optimum - lp
    if abs(gap) <= 1e-9 * max(1.0, abs(optimum)):
        return None
    return 100.0 * max(0.0, min(1.0, (root - lp) / gap))


def fmt_pct(v):
    return "-" if v is None else "%.1f" % v


def fmt_obj(v):
    return "-" if v is None else "%.10g" % v


def agrees(a, b):
    return abs(a - b) <= 1e-6 * max(1.0, abs(b))


def model_runs(args, cbc, work, name, kind, ours_file, cbc_file, optimum):
    """The runs of one model: a dict of the figures the table reads."""
    threads = "Threads=%d" % args.threads
    out = {"name": name, "kind": kind, "notes": []}
    written = os.path.join(work, name + ".on.mps")
    for label, settings, write in (("on", PASSES_ON, True), ("off", PASSES_OFF, False)):
        argv = [args.presolve_program, ours_file, "--repeat=%d" % max(1, args.repeat), threads]
        if write:
            argv.append("--write=" + written)
        code, text = run_process(argv + settings + args.extra, args.time_limit + 60)
        pre = parse_ours(text) if code is not None else None
        if pre is None:
            out["notes"].append("ours %s presolve timeout" % label)
        elif code != 0 and pre.presolved is None:
            out["notes"].append("ours %s presolve exit %s" % (label, code))
        out["pre_" + label] = pre
        out["solve_" + label] = run_ours(args.solve_program, ours_file, args.time_limit,
                                         settings + args.extra, [threads])
    out["cbc_pre"] = cbc_run(cbc, cbc_file, args.time_limit + 60, args.time_limit)
    if out["cbc_pre"].note:
        out["notes"].append("cbc preprocessing " + out["cbc_pre"].note)
    out["cbc"] = run_cbc(cbc_file, args.time_limit, ["-threads", str(args.threads)])
    pre_on = out["pre_on"]
    out["check"] = None
    if pre_on is not None and pre_on.presolved == (0, 0, 0):
        out["notes"].append("solved by our presolve")
    elif os.path.exists(written) and "\nPWLOBJ" in open(written).read():
        out["notes"].append("our presolved model keeps PWLOBJ: not given to CBC")
    elif os.path.exists(written):
        obj, _, note = cbc_solve(cbc, written, args.time_limit + 60, args.time_limit)
        out["check"] = obj
        if note:
            out["notes"].append("cbc on our presolved model: " + note)
    # The optimum: the known one, else the best of the finished runs.
    finished = [r.objective for r in (out["solve_on"], out["solve_off"], out["cbc"])
                if r.status == "optimal" and r.objective is not None]
    if out["check"] is not None:
        finished.append(out["check"])
    if optimum is None and finished:
        optimum = min(finished)
    out["optimum"] = optimum
    if optimum is not None:
        for label, value in (("ours on", out["solve_on"]), ("ours off", out["solve_off"]),
                             ("cbc", out["cbc"])):
            if value.status == "optimal" and value.objective is not None and \
                    not agrees(value.objective, optimum):
                out["notes"].append("%s OPTIMUM %.10g against %.10g" %
                                    (label, value.objective, optimum))
        if out["check"] is not None and not agrees(out["check"], optimum):
            out["notes"].append("cbc on our presolved model OPTIMUM %.10g against %.10g" %
                                (out["check"], optimum))
    return out


HEADER = ["model", "kind", "rows", "cols", "nnz", "run", "pre-rows", "pre-cols", "pre-nnz",
          "pre-ms", "status", "objective", "nodes", "solve-s", "gap-cl%", "note"]
WIDTHS = [9, 8, 6, 6, 7, 4, 8, 8, 8, 8, 11, 16, 8, 8, 7, 0]


def table_rows(r):
    """The three lines of a model: ours on, ours off, CBC."""
    original = None
    for pre in (r["pre_on"], r["pre_off"]):
        if pre is not None and pre.original:
            original = pre.original
    if original is None:
        original = r["cbc_pre"].original
    lp = r["cbc_pre"].lp
    rows = []
    for label, pre_sizes, pre_time, run in (
            ("on", r["pre_on"].presolved if r["pre_on"] else None,
             r["pre_on"].time if r["pre_on"] else None, r["solve_on"]),
            ("off", r["pre_off"].presolved if r["pre_off"] else None,
             r["pre_off"].time if r["pre_off"] else None, r["solve_off"]),
            ("cbc", r["cbc_pre"].presolved if r["cbc_pre"].presolved != "=" else original,
             r["cbc_pre"].time, r["cbc"])):
        first = label == "on"
        rows.append([r["name"] if first else "", r["kind"] if first else ""] +
                    list(fmt_sizes(original) if first else ("", "", "")) +
                    [label] + list(fmt_sizes(pre_sizes)) +
                    [fmt_ms(pre_time), run.status, fmt_obj(run.objective),
                     "-" if run.nodes is None else str(run.nodes), fmt_s(run.seconds),
                     fmt_pct(gap_closed(run.root_bound, lp, r["optimum"])),
                     "; ".join(r["notes"]) if label == "cbc" else ""])
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", default=DEFAULT_DATA, help="folder of *.mps.gz models")
    ap.add_argument("--presolve-program", default=os.path.join(BUILD, "presolve_sizes"))
    ap.add_argument("--solve-program", default=os.path.join(BUILD, "mip_heur_trace"))
    ap.add_argument("--cbc", default="cbc", help="the CBC executable")
    ap.add_argument("--models", help="comma-separated model names (default: every model)")
    ap.add_argument("--no-generated", action="store_true", help="the MIPLIB models only")
    ap.add_argument("--seed", type=int, default=1, help="seed of the generated models")
    ap.add_argument("--repeat", type=int, default=1, help="our presolve calls per model (best time)")
    ap.add_argument("--time-limit", type=float, default=60.0, help="seconds per solve (at most 60)")
    ap.add_argument("--threads", type=int, default=4, help="threads of each run (at most 4)")
    ap.add_argument("--jobs", type=int, default=2, help="models run at once (at most 2)")
    ap.add_argument("--extra", action="append", default=[], metavar="NAME=VALUE",
                    help="a further parameter setting for our runs, on and off")
    ap.add_argument("--tsv", help="also write the table tab-separated to this file")
    args = ap.parse_args()
    args.time_limit = min(args.time_limit, 60.0)
    args.threads = max(1, min(args.threads, 4))
    args.jobs = max(1, min(args.jobs, 2))
    for program in (args.presolve_program, args.solve_program):
        if not os.path.exists(program):
            sys.exit("no host program %s: build it with ninja -C build/release presolve_sizes "
                     "mip_heur_trace" % program)
    cbc = shutil.which(args.cbc)
    if cbc is None:
        sys.exit("no %s on the PATH (Debian's coinor-cbc)" % args.cbc)
    work = tempfile.mkdtemp(prefix="mip_presolve_compare_")

    optima = read_optima(args.data)
    models = []
    for f in sorted(f for f in os.listdir(args.data) if f.endswith(".mps.gz")):
        path = os.path.join(args.data, f)
        name = f[:-len(".mps.gz")]
        models.append((name, "miplib", path, path, optima.get(name)))
    if not args.no_generated:
        for name, kind, ours, theirs in write_models(os.path.join(work, "generated"), args.seed):
            models.append((name, kind, ours, theirs, None))
    if args.models:
        wanted = {m.strip().lower() for m in args.models.split(",") if m.strip()}
        models = [m for m in models if m[0].lower() in wanted]
    if not models:
        sys.exit("no models")

    def show(row):
        print(" ".join(str(v).rjust(w) if w else str(v) for v, w in zip(row, WIDTHS)).rstrip())
        sys.stdout.flush()

    began = time.monotonic()
    show(HEADER)
    results = []
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(model_runs, args, cbc, work, *m) for m in models]
        for future in futures:
            r = future.result()
            results.append(r)
            for row in table_rows(r):
                show(row)

    print()
    print("models: %d, whole run %.0f s, %d threads a run, time limit %g s"
          % (len(results), time.monotonic() - began, args.threads, args.time_limit))
    for label, key in (("ours on", "solve_on"), ("ours off", "solve_off"), ("cbc", "cbc")):
        done = sum(1 for r in results if r[key].status == "optimal")
        print("  %-8s finished %d of %d" % (label, done, len(results)))
    common = [r for r in results
              if all(r[k].status == "optimal" for k in ("solve_on", "solve_off", "cbc"))]
    if common:
        print("over the %d models all three finished (shifted geometric means, shift 1):"
              % len(common))
        for label, key in (("ours on", "solve_on"), ("ours off", "solve_off"), ("cbc", "cbc")):
            print("  %-8s solve %.2f s, nodes %.1f" % (
                label, shifted_geomean([r[key].seconds for r in common]),
                shifted_geomean([float(r[key].nodes or 0) for r in common])))
    sized = [r for r in results if r["pre_on"] is not None and r["pre_off"] is not None and
             isinstance(r["pre_on"].presolved, tuple) and isinstance(r["pre_off"].presolved, tuple)]
    if sized:
        for label, key in (("on", "pre_on"), ("off", "pre_off")):
            tot = [sum(r[key].presolved[k] for r in sized) for k in range(3)]
            t = sum(r[key].time or 0.0 for r in sized)
            print("  ours %-3s presolved sizes summed over %d models: %d rows, %d columns, %d "
                  "nonzeros; presolve %.1f ms" % (label, len(sized), tot[0], tot[1], tot[2],
                                                  1000.0 * t))
    flagged = [r["name"] for r in results if any("OPTIMUM" in n for n in r["notes"])]
    print("wrong or disagreeing optima: %s" % (", ".join(flagged) if flagged else "none"))
    shutil.rmtree(work, ignore_errors=True)

    if args.tsv:
        with open(args.tsv, "w") as out:
            out.write("\t".join(HEADER) + "\n")
            for r in results:
                for row in table_rows(r):
                    out.write("\t".join(str(v) for v in row) + "\n")


if __name__ == "__main__":
    main()
