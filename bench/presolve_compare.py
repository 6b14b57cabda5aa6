#!/usr/bin/env python3
"""Presolved sizes and presolve times of our LP presolve against CLP's on the netlib LPs.

For every model of the netlib folder it runs

    <presolve_sizes> FILE --repeat=N     (KSMpresolvemodel, public interface)
    clp FILE -maxIt 0 -solve             (CLP's default presolve, no iterations)

and prints per model the original rows, columns and nonzeros, the
presolved sizes of both, our presolve time (best of N calls, wall clock
around KSMpresolvemodel) and the presolve time CLP reports (its own clock,
in hundredths of a second).  The summary gives the totals, the geometric
means of presolved size over original size, and the total times.  With
--tsv FILE the table is also written tab-separated.  Nothing is installed:
CLP must be on the PATH (see bench/README.md).

    bench/presolve_compare.py
    bench/presolve_compare.py --models afiro,sc50a --tsv presolve.tsv
    bench/presolve_compare.py --extra Presolve=2          # our aggressive presolve
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

from table_format import fmt_sizes, geomean

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DATA = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "data", "netlib"))
DEFAULT_PROGRAM = os.path.normpath(os.path.join(HERE, "..", "build", "release", "presolve_sizes"))

SIZES = r"(\d+)\s+rows,\s+(\d+)\s+columns,\s+(\d+)\s+nonzeros"


class Result:
    """One presolve run; None where the output did not say."""

    def __init__(self):
        self.original = None   # (rows, columns, nonzeros)
        self.presolved = None  # (rows, columns, nonzeros); "none" when presolve decided the model
        self.time = None       # seconds
        self.note = ""


def run_process(argv, timeout):
    """Runs argv with stdin closed; returns (exit code or None on timeout, output)."""
    try:
        proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout)
        return proc.returncode, proc.stdout.decode("utf-8", errors="replace")
    except subprocess.TimeoutExpired:
        return None, ""
    except OSError as exc:
        return -1, str(exc)


def parse_ours(text):
    r = Result()
    for line in text.splitlines():
        m = re.match(r"original:\s+" + SIZES, line)
        if m:
            r.original = tuple(int(g) for g in m.groups())
        m = re.match(r"presolved:\s+" + SIZES, line)
        if m:
            r.presolved = tuple(int(g) for g in m.groups())
        elif re.match(r"presolved:\s+none", line):
            r.presolved = "none"
        m = re.match(r"time:\s+([0-9.eE+-]+)", line)
        if m:
            r.time = float(m.group(1))
    return r


def parse_clp(text):
    """Reads CLP's own report of its presolve.

    CLP prints the model's size when it reads it,
        Problem AFIRO has 27 rows, 32 columns and 83 elements
    the presolved size when its presolve changed the model,
        Presolve 7 (-20) rows, 10 (-22) columns and 28 (-55) elements
    and the presolve time on its closing line,
        Stopped objective 0 - 0 iterations time 0.002, Presolve 0.00
    A presolve that decides the model says so ("Presolve determined that
    the problem was infeasible ..."); one that changes nothing prints
    "(0)" changes or no presolve line at all, and no presolve time.
    """
    r = Result()
    decided = False
    for line in text.splitlines():
        s = line.strip()
        m = re.match(r"Problem .* has (\d+) rows, (\d+) columns and (\d+) elements", s)
        if m:
            r.original = tuple(int(g) for g in m.groups())
        m = re.match(r"Presolve (\d+) \(-?\d+\) rows, (\d+) \(-?\d+\) columns and "
                     r"(\d+) \(-?\d+\) elements", s)
        if m:
            r.presolved = tuple(int(g) for g in m.groups())
        if re.match(r"Presolve determined|Presolve thinks", s):
            decided = True
        m = re.search(r"Presolve\s+([0-9.]+)\s*$", s)
        if m:
            r.time = float(m.group(1))
    if decided:
        r.presolved = "none"
    elif r.presolved is None and r.original is not None:
        r.presolved = r.original
        r.note = "unchanged"
    return r


def run(argv, parser, timeout):
    code, out = run_process(argv, timeout)
    r = parser(out) if code is not None else Result()
    if code is None:
        r.note = "timeout"
    elif code != 0 and r.presolved is None:
        r.note = "exit %s: %s" % (code, out.strip().splitlines()[-1] if out.strip() else "")
    return r


def fmt_ms(t):
    return "-" if t is None else "%.1f" % (1000.0 * t)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", default=DEFAULT_DATA, help="folder of *.mps.gz models")
    ap.add_argument("--program", default=DEFAULT_PROGRAM, help="the presolve_sizes host program")
    ap.add_argument("--clp", default="clp", help="the CLP executable")
    ap.add_argument("--models", help="comma-separated model names (default: every model)")
    ap.add_argument("--repeat", type=int, default=3, help="our presolve calls per model (best time)")
    ap.add_argument("--timeout", type=float, default=600.0, help="seconds per run")
    ap.add_argument("--extra", action="append", default=[], metavar="NAME=VALUE",
                    help="a parameter setting for our presolve")
    ap.add_argument("--tsv", help="also write the table tab-separated to this file")
    args = ap.parse_args()

    if not os.path.exists(args.program):
        sys.exit("no host program %s: build it with ninja -C build/release presolve_sizes"
                 % args.program)
    clp = shutil.which(args.clp)
    if clp is None:
        sys.exit("no %s on the PATH (see bench/README.md)" % args.clp)
    files = sorted(f for f in os.listdir(args.data) if f.endswith(".mps.gz"))
    if args.models:
        wanted = {m.strip().lower() for m in args.models.split(",") if m.strip()}
        files = [f for f in files if f[:-len(".mps.gz")].lower() in wanted]
    if not files:
        sys.exit("no models in %s" % args.data)

    header = ["model", "rows", "cols", "nnz", "ours-rows", "ours-cols", "ours-nnz",
              "clp-rows", "clp-cols", "clp-nnz", "ours-ms", "clp-ms", "note"]
    widths = [10, 6, 6, 7, 9, 9, 9, 8, 8, 8, 8, 7, 0]
    table = []

    def show(row):
        print(" ".join(str(v).rjust(w) if w else str(v) for v, w in zip(row, widths)).rstrip())
        sys.stdout.flush()

    show(header)
    results = []
    for f in files:
        name = f[:-len(".mps.gz")]
        path = os.path.join(args.data, f)
        ours = run([args.program, path, "--repeat=%d" % max(1, args.repeat)] + args.extra,
                   parse_ours, args.timeout)
        theirs = run([clp, path, "-maxIt", "0", "-solve"], parse_clp, args.timeout)
        original = ours.original or theirs.original
        notes = []
        if ours.note:
            notes.append("ours " + ours.note)
        if theirs.note:
            notes.append("clp " + theirs.note)
        if ours.original and theirs.original and ours.original[:2] != theirs.original[:2]:
            notes.append("clp reads %d rows, %d columns" % theirs.original[:2])
        row = [name] + list(fmt_sizes(original)) + list(fmt_sizes(ours.presolved)) + \
            list(fmt_sizes(theirs.presolved)) + \
            [fmt_ms(ours.time), fmt_ms(theirs.time), "; ".join(notes)]
        show(row)
        table.append(row)
        results.append((name, original, ours, theirs))

    # Aggregates over the models that both presolved into a model.
    both = [(n, o, a, b) for n, o, a, b in results
            if isinstance(o, tuple) and isinstance(a.presolved, tuple) and
            isinstance(b.presolved, tuple)]
    print()
    print("models: %d, presolved by both: %d" % (len(results), len(both)))
    if both:
        tot = lambda sel: [sum(sel(x)[k] for x in both) for k in range(3)]
        t_orig = tot(lambda x: x[1])
        t_ours = tot(lambda x: x[2].presolved)
        t_clp = tot(lambda x: x[3].presolved)
        print("totals            rows      cols       nnz")
        print("  original  %9d %9d %9d" % tuple(t_orig))
        print("  ours      %9d %9d %9d   (%.3f %.3f %.3f of original)"
              % tuple(t_ours + [t_ours[k] / max(1, t_orig[k]) for k in range(3)]))
        print("  clp       %9d %9d %9d   (%.3f %.3f %.3f of original)"
              % tuple(t_clp + [t_clp[k] / max(1, t_orig[k]) for k in range(3)]))
        print("geometric means of presolved / original size (a model presolved to nothing")
        print("counts 1 row, column or nonzero)")
        for label, idx in (("ours", 2), ("clp", 3)):
            g = [geomean([max(1, x[idx].presolved[k]) / max(1, x[1][k]) for x in both])
                 for k in range(3)]
            print("  %-5s     rows %.3f  cols %.3f  nnz %.3f" % (label, g[0], g[1], g[2]))
        ours_t = [x[2].time for x in both if x[2].time is not None]
        clp_t = [x[3].time for x in both if x[3].time is not None]
        print("presolve time: ours %.3f s in total (best of %d calls per model), clp %.2f s "
              "in total (its report, 0.01 s resolution)" % (sum(ours_t), args.repeat, sum(clp_t)))
    decided = [n for n, o, a, b in results if a.presolved == "none" or b.presolved == "none"]
    if decided:
        print("decided by a presolve (no presolved model): %s" % ", ".join(decided))

    if args.tsv:
        with open(args.tsv, "w") as out:
            out.write("\t".join(header) + "\n")
            for row in table:
                out.write("\t".join(str(v) for v in row) + "\n")


if __name__ == "__main__":
    main()
