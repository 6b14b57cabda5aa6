#!/usr/bin/env python3
"""PDHG (Method 6) against our barrier (Method 2) on the netlib LPs, without crossover.

For every model of the netlib folder it runs, one after the other,

    <example program> FILE Method=2 Presolve=0 Crossover=0
    <example program> FILE Method=6 Presolve=0 Crossover=0

and prints per model the status of each run, the iterations each log
reports, the wall time of each process, the ratio PDHG / barrier of the
wall times where both ended optimal, and the relative difference of each
objective from optima.tsv (PDHG stops at its default tolerances, 1e-6
relative, so its objective is not expected to agree to more digits).  The
summary gives the geometric mean of the ratios and the models each run
did not solve.

With --pdlp a third run solves each model with HiGHS's first-order solver
(PDLP) from the npm package in bench/highs-js/ (npm ci there first), through
bench/highs_pdlp.mjs: the model file is decompressed into a temporary
folder and read as MPS (LP format written by the example program loses
the models whose names are numbers, as blend's columns, which an LP
reader takes for coefficients), and PDLP runs at a relative 1e-6 without
presolve or crossover.  Its columns are the status, iterations, the time of
reading and solving the model measured inside node (without node's start
and the WebAssembly compile), the wall time of the node process and the
relative error; p-rat is the PDHG wall time over PDLP's read and solve time.

    bench/pdhg_compare.py
    bench/pdhg_compare.py --models afiro,sc50a --tsv pdhg.tsv
    bench/pdhg_compare.py --extra Threads=1            # a further setting for both
    bench/pdhg_compare.py --pdlp --timeout 120         # and HiGHS's PDLP
    bench/pdhg_compare.py --crossover --timeout 120    # both with crossover

With --crossover both runs keep Crossover at its default (and with
--presolve, Presolve too), so PDHG's answer is the crossover's basic
solution: its objective must then agree with optima.tsv to a relative
1e-6, and the summary lists the models that do not.
"""

import argparse
import gzip
import os
import re
import shutil
import sys
import tempfile

import clp_compare

HERE = os.path.dirname(os.path.abspath(__file__))
NUMBER = clp_compare.NUMBER

RUNS = [("bar", "our barrier", ["Method=2", "Presolve=0", "Crossover=0"]),
        ("pdhg", "our PDHG", ["Method=6", "Presolve=0", "Crossover=0"])]

# Largest relative objective error of a run with crossover that counts as right.
CROSSOVER_TOLERANCE = 1e-6


def runs_of(args):
    """RUNS without the settings that --crossover and --presolve leave at
    their defaults."""
    dropped = set()
    if args.crossover:
        dropped.add("Crossover=0")
    if args.presolve:
        dropped.add("Presolve=0")
    return [(key, label, [e for e in extra if e not in dropped]) for key, label, extra in RUNS]

SHORT = {"optimal": "opt", "infeasible": "inf", "unbounded": "unb", "inf_or_unbd": "iou",
         "stopped": "stop", "numeric": "num", "error": "err", "unknown": "?"}


def parse_ours(text):
    """The example program's summary (clp_compare.parse_ours) with the
    iterations of "Barrier|PDHG solved model in N iterations" (or
    "... performed N iterations"), and a failed optimize call as an error."""
    r = clp_compare.parse_ours(text)
    r.iterations = None
    for line in text.splitlines():
        m = re.search(r"(?:Barrier|PDHG)(?: with crossover)? (?:solved model in|performed)\s+"
                      r"(\d+)\s+iterations?", line)
        if m:
            r.iterations = int(m.group(1))
        m = re.search(r"optimize failed:\s*(\d+)", line)
        if m:
            r.status, r.note = "error", "error " + m.group(1)
    return r


def parse_pdlp(text):
    """The "key: value" lines of highs_pdlp.mjs; r.time is its read and
    solve time."""
    r = clp_compare.Result()
    read = solve = None
    for line in text.splitlines():
        key, _, value = line.partition(":")
        value = value.strip()
        num = re.match(NUMBER, value)
        if key == "status":
            r.status = {"optimal": "optimal", "infeasible": "infeasible",
                        "unbounded": "unbounded",
                        "primal infeasible or unbounded": "inf_or_unbd",
                        "time limit reached": "stopped",
                        "iteration limit reached": "stopped",
                        "interrupted by user": "stopped"}.get(value.lower(), "unknown")
            if r.status == "unknown":
                r.note = value
        elif key == "iterations" and num:
            r.iterations = int(float(num.group(0)))
        elif key == "objective" and num:
            r.objective = float(num.group(0))
        elif key == "read" and num:
            read = float(num.group(0))
        elif key == "solve" and num:
            solve = float(num.group(0))
        elif key == "error":
            r.status, r.note = "error", value
    if read is not None and solve is not None:
        r.time = read + solve
    return r


def solve_pdlp(args, path, folder):
    """Decompresses the model at path into folder (the package reads plain
    MPS text only), then solves that file with highs_pdlp.mjs."""
    mps = os.path.join(folder, clp_compare.model_name(path) + ".mps")
    try:
        with gzip.open(path, "rb") as src, open(mps, "wb") as dst:
            shutil.copyfileobj(src, dst)
    except OSError as exc:
        r = clp_compare.Result()
        r.status, r.note, r.wall = "error", "cannot decompress: %s" % exc, 0.0
        return r
    # HiGHS's own time limit first; the process limit a little later, for
    # a run that does not look at the clock often enough.
    script = os.path.join(HERE, "highs_pdlp.mjs")
    r = clp_compare.solve([args.node, script, mps, "--tol", "1e-6",
                           "--time-limit", str(args.timeout)], parse_pdlp, args.timeout + 30)
    os.remove(mps)
    return r


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--data", default=clp_compare.DEFAULT_DATA, help="folder of *.mps.gz models")
    ap.add_argument("--example", default=os.path.normpath(
        os.path.join(HERE, "..", "build", "release", "ksm_example")), help="our example program")
    ap.add_argument("--models", help="comma-separated model names (default: every model)")
    ap.add_argument("--timeout", type=float, default=600.0, help="seconds per run (default 600)")
    ap.add_argument("--extra", action="append", default=[], metavar="NAME=VALUE",
                    help="a further parameter setting for both runs (repeatable)")
    ap.add_argument("--tsv", help="also write the table tab-separated to this file")
    ap.add_argument("--pdlp", action="store_true",
                    help="a third run: HiGHS's PDLP from bench/highs-js through highs_pdlp.mjs")
    ap.add_argument("--node", default="node", help="node program for --pdlp (default: node)")
    ap.add_argument("--crossover", action="store_true",
                    help="both runs with crossover (its default); objectives checked to 1e-6")
    ap.add_argument("--presolve", action="store_true",
                    help="both runs with presolve at its default")
    args = ap.parse_args(argv)
    runs = runs_of(args)
    if args.pdlp and not os.path.isdir(os.path.join(HERE, "highs-js", "node_modules", "highs")):
        sys.exit("no npm package highs: run npm ci in %s" % os.path.join(HERE, "highs-js"))

    if not os.path.exists(args.example):
        sys.exit("no example program %s: build it with ninja -C build/release ksm_example"
                 % args.example)
    files = sorted(f for f in os.listdir(args.data) if f.endswith(".mps.gz"))
    if args.models:
        wanted = {m.strip().lower() for m in args.models.split(",") if m.strip()}
        files = [f for f in files if clp_compare.model_name(f).lower() in wanted]
    if not files:
        sys.exit("no models in %s" % args.data)
    optima = clp_compare.read_optima(args.data)

    header = ["model"]
    widths = [10]
    for key, _, _ in runs:
        header += [key, "it", "wall", "relerr"]
        widths += [5, 7, 8, 8]
    header += ["t-rat"]
    widths += [6]
    if args.pdlp:
        header += ["pdlp", "it", "solve", "wall", "relerr", "p-rat"]
        widths += [5, 7, 8, 8, 8, 6]
    print("presolve %s, crossover %s; wall: seconds of the whole process; relerr: "
          "|obj - optimum| / max(1, |optimum|); t-rat: PDHG / barrier wall time"
          % ("default" if args.presolve else "off", "default" if args.crossover else "off"))
    for key, label, extra in runs:
        print("  %-5s %s: %s" % (key, label, " ".join(extra + args.extra)))
    if args.pdlp:
        print("  pdlp  HiGHS PDLP (npm highs): solver=pdlp presolve=off run_crossover=off "
              "pdlp_optimality_tolerance=1e-6; solve: read and solve inside node; "
              "p-rat: PDHG wall / PDLP solve")
    folder = tempfile.TemporaryDirectory(prefix="pdhg_compare_") if args.pdlp else None

    def show(row):
        print(" ".join(str(v).rjust(w) for v, w in zip(row, widths)).rstrip())
        sys.stdout.flush()

    show(header)
    table = []
    ratios = []
    pdlp_ratios = []
    off = {key: [] for key, _, _ in runs}
    wrong = {key: [] for key, _, _ in runs}
    pdlp_off = []
    for f in files:
        path = os.path.join(args.data, f)
        name = clp_compare.model_name(f)
        known = optima.get(name.lower())
        res = {key: clp_compare.solve([args.example, path] + extra + args.extra, parse_ours,
                                      args.timeout) for key, _, extra in runs}
        row = [name]
        for key, _, _ in runs:
            r = res[key]
            err = None
            if r.status == "optimal" and known is not None and r.objective is not None:
                err = abs(r.objective - known) / max(1.0, abs(known))
            if r.status != "optimal":
                off[key].append(name)
            elif args.crossover and err is not None and err > CROSSOVER_TOLERANCE:
                wrong[key].append("%s (%.1e)" % (name, err))
            row += [SHORT.get(r.status, r.status), clp_compare.fmt(r.iterations, "d"),
                    "%.3f" % r.wall, clp_compare.fmt(err, ".1e")]
        b, p = res["bar"], res["pdhg"]
        t = None
        if b.status == "optimal" and p.status == "optimal":
            floor = clp_compare.TIME_FLOOR
            t = max(p.wall, floor) / max(b.wall, floor)
            ratios.append(t)
        row.append(clp_compare.fmt(t, ".2f"))
        if args.pdlp:
            q = solve_pdlp(args, path, folder.name)
            err = None
            if q.status == "optimal" and known is not None and q.objective is not None:
                err = abs(q.objective - known) / max(1.0, abs(known))
            if q.status != "optimal":
                pdlp_off.append(name + (" (%s)" % q.note if q.note else ""))
            t = None
            if p.status == "optimal" and q.status == "optimal" and q.time is not None:
                floor = clp_compare.TIME_FLOOR
                t = max(p.wall, floor) / max(q.time, floor)
                pdlp_ratios.append(t)
            row += [SHORT.get(q.status, q.status), clp_compare.fmt(q.iterations, "d"),
                    clp_compare.fmt(q.time, ".3f"), "%.3f" % q.wall,
                    clp_compare.fmt(err, ".1e"), clp_compare.fmt(t, ".2f")]
        show(row)
        table.append(row)

    g = clp_compare.geomean(ratios)
    print("geometric mean PDHG / barrier wall time over %d models both solved: %s"
          % (len(ratios), clp_compare.fmt(g, ".2f")))
    if args.pdlp:
        g = clp_compare.geomean(pdlp_ratios)
        print("geometric mean PDHG wall / PDLP solve time over %d models both solved: %s"
              % (len(pdlp_ratios), clp_compare.fmt(g, ".2f")))
    for key, label, _ in runs:
        print("%s not optimal (%d): %s" % (label, len(off[key]), ", ".join(off[key]) or "-"))
        if args.crossover:
            print("%s optimal but off the known optimum by more than %.0e (%d): %s"
                  % (label, CROSSOVER_TOLERANCE, len(wrong[key]), ", ".join(wrong[key]) or "-"))
    if args.pdlp:
        print("HiGHS PDLP not optimal (%d): %s" % (len(pdlp_off), ", ".join(pdlp_off) or "-"))
        folder.cleanup()
    if args.tsv:
        with open(args.tsv, "w") as out:
            out.write("\t".join(header) + "\n")
            for row in table:
                out.write("\t".join(str(v) for v in row) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
