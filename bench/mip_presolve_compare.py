#!/usr/bin/env python3
"""Presolved sizes, presolve times and solve times of our MIP presolve against CBC on the MIPLIB models.

For every model of the MIPLIB folder it runs, once each,

    <presolve_sizes> FILE --repeat=N --write=P.mps   (KSMpresolvemodel, public interface)
    cbc FILE -preprocess on -presolve on -maxNodes 0 -cuts off -heuristics off -solve
    cbc FILE -solve                                  (CBC on the original)
    cbc P.mps -solve                                 (CBC on our presolved model)

and prints per model the original rows, columns and nonzeros, the
presolved sizes of both, our presolve time (wall clock around
KSMpresolvemodel, best of N calls, one call by default) and CBC's
preprocessing time.  CBC prints no time of its preprocessing; it is taken
as the wall time between two of its log lines, "Continuous objective value
is ..." (the first LP is solved, the preprocessing starts) and "Cgl0004I
processed model has R rows, C columns (...) and E elements" (its result),
with CBC writing to a pseudo-terminal so that every line arrives as it is
printed.  A model that the preprocessing decides, or leaves as it was,
has '-' or '=' sizes.  The last columns are CBC's whole solve, with its
default settings, on the original model and on our presolved model: its
"Total time (Wallclock seconds)" and whether the two optima agree (to a
relative 1e-6; a disagreement is named in the note).  --no-solve skips
them.  The summary gives the totals of the models that
both presolved, the geometric means of presolved over original size, the
number of models where each side is smaller, and the total times.  With
--tsv FILE the table is also written tab-separated.  Nothing is
installed: CBC must be on the PATH (Debian's coinor-cbc).

    ninja -C build/release presolve_sizes
    bench/mip_presolve_compare.py
    bench/mip_presolve_compare.py --models p0033,lseu --repeat 3 --tsv mip.tsv
    bench/mip_presolve_compare.py --extra KEST_PAR_PRETRANSRED=0    # a setting for ours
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
from presolve_compare import fmt_ms, parse_ours, run_process
from table_format import fmt_sizes, geomean

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DATA = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "data", "miplib"))
DEFAULT_PROGRAM = os.path.normpath(os.path.join(HERE, "..", "build", "release", "presolve_sizes"))

ORIGINAL = re.compile(r"Problem .* has (\d+) rows, (\d+) columns and (\d+) elements")
START = re.compile(r"Continuous objective value is")
PROCESSED = re.compile(r"processed model has (\d+) rows, (\d+) columns .*?and (\d+) elements")
DECIDED = re.compile(r"[Pp]re-?processing says infeasible|Problem is infeasible|"
                     r"infeasible or unbounded", re.IGNORECASE)


class CbcResult:
    def __init__(self):
        self.original = None   # (rows, columns, nonzeros)
        self.presolved = None  # sizes; "none" when decided; "=" when left as it was
        self.time = None       # seconds of the preprocessing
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


def cbc_run(cbc, path, timeout):
    r = CbcResult()
    code, lines = timed_lines([cbc, path, "-preprocess", "on", "-presolve", "on", "-maxNodes",
                               "0", "-cuts", "off", "-heuristics", "off", "-solve"], timeout)
    if code is None:
        r.note = "timeout"
        return r
    started = None
    for t, line in lines:
        m = ORIGINAL.search(line)
        if m and r.original is None:
            r.original = tuple(int(g) for g in m.groups())
        if START.search(line) and started is None:
            started = t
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


def cbc_solve(cbc, path, timeout):
    """CBC's whole solve with its default settings: (objective or None,
    wall seconds it reports or None, note)."""
    code, out = run_process([cbc, path, "-solve"], timeout)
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
    if objective is None and not note:
        note = "no optimum"
    return objective, seconds, note


def fmt_s(t):
    return "-" if t is None else "%.2f" % t


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", default=DEFAULT_DATA, help="folder of *.mps.gz models")
    ap.add_argument("--program", default=DEFAULT_PROGRAM, help="the presolve_sizes host program")
    ap.add_argument("--cbc", default="cbc", help="the CBC executable")
    ap.add_argument("--models", help="comma-separated model names (default: every model)")
    ap.add_argument("--repeat", type=int, default=1, help="our presolve calls per model (best time)")
    ap.add_argument("--timeout", type=float, default=600.0, help="seconds per run")
    ap.add_argument("--extra", action="append", default=[], metavar="NAME=VALUE",
                    help="a parameter setting for our presolve")
    ap.add_argument("--tsv", help="also write the table tab-separated to this file")
    ap.add_argument("--no-solve", action="store_true",
                    help="skip CBC's solves of the original and the presolved model")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="mip_presolve_compare_")

    if not os.path.exists(args.program):
        sys.exit("no host program %s: build it with ninja -C build/release presolve_sizes"
                 % args.program)
    cbc = shutil.which(args.cbc)
    if cbc is None:
        sys.exit("no %s on the PATH (Debian's coinor-cbc)" % args.cbc)
    files = sorted(f for f in os.listdir(args.data) if f.endswith(".mps.gz"))
    if args.models:
        wanted = {m.strip().lower() for m in args.models.split(",") if m.strip()}
        files = [f for f in files if f[:-len(".mps.gz")].lower() in wanted]
    if not files:
        sys.exit("no models in %s" % args.data)

    header = ["model", "rows", "cols", "nnz", "ours-rows", "ours-cols", "ours-nnz",
              "cbc-rows", "cbc-cols", "cbc-nnz", "ours-ms", "cbc-ms", "solve-s", "pre-solve-s",
              "note"]
    widths = [9, 6, 6, 7, 9, 9, 9, 8, 8, 8, 8, 7, 8, 11, 0]
    table, results = [], []

    def show(row):
        print(" ".join(str(v).rjust(w) if w else str(v) for v, w in zip(row, widths)).rstrip())
        sys.stdout.flush()

    show(header)
    for f in files:
        name = f[:-len(".mps.gz")]
        path = os.path.join(args.data, f)
        written = os.path.join(work, name + ".mps")
        if os.path.exists(written):
            os.remove(written)
        code, out = run_process([args.program, path, "--repeat=%d" % max(1, args.repeat),
                                 "--write=" + written] + args.extra, args.timeout)
        ours = parse_ours(out) if code is not None else None
        theirs = cbc_run(cbc, path, args.timeout)
        notes = []
        if ours is None:
            notes.append("ours timeout")
        elif code != 0 and ours.presolved is None:
            notes.append("ours exit %s" % code)
        if theirs.note:
            notes.append("cbc " + theirs.note)
        original = (ours.original if ours is not None else None) or theirs.original
        if ours is not None and ours.original and theirs.original and \
                ours.original[:2] != theirs.original[:2]:
            notes.append("cbc reads %d rows, %d columns" % theirs.original[:2])
        solve_t = pre_solve_t = None
        if not args.no_solve:
            obj, solve_t, solve_note = cbc_solve(cbc, path, args.timeout)
            if solve_note:
                notes.append("cbc solve " + solve_note)
            if ours is not None and ours.presolved == (0, 0, 0):
                notes.append("solved by our presolve")
            elif os.path.exists(written):
                pre_obj, pre_solve_t, pre_note = cbc_solve(cbc, written, args.timeout)
                if pre_note:
                    notes.append("presolved solve " + pre_note)
                if obj is not None and pre_obj is not None and \
                        abs(obj - pre_obj) > 1e-6 * max(1.0, abs(obj)):
                    notes.append("OPTIMA DIFFER %.10g against %.10g" % (obj, pre_obj))
        cbc_sizes = theirs.presolved
        if cbc_sizes == "=" and theirs.original is not None:
            cbc_sizes = theirs.original
            notes.append("cbc unchanged")
        row = [name] + list(fmt_sizes(original)) + \
            list(fmt_sizes(ours.presolved if ours is not None else None)) + \
            list(fmt_sizes(cbc_sizes)) + \
            [fmt_ms(ours.time if ours is not None else None), fmt_ms(theirs.time),
             fmt_s(solve_t), fmt_s(pre_solve_t), "; ".join(notes)]
        show(row)
        table.append(row)
        results.append((name, original, ours.presolved if ours is not None else None,
                        cbc_sizes, ours.time if ours is not None else None, theirs.time,
                        solve_t, pre_solve_t))

    both = [x for x in results if isinstance(x[1], tuple) and isinstance(x[2], tuple) and
            isinstance(x[3], tuple)]
    print()
    print("models: %d, presolved by both: %d" % (len(results), len(both)))
    if both:
        tot = lambda idx: [sum(x[idx][k] for x in both) for k in range(3)]
        t_orig, t_ours, t_cbc = tot(1), tot(2), tot(3)
        print("totals            rows      cols       nnz")
        print("  original  %9d %9d %9d" % tuple(t_orig))
        for label, t in (("ours", t_ours), ("cbc", t_cbc)):
            print("  %-5s     %9d %9d %9d   (%.3f %.3f %.3f of original)"
                  % tuple([label] + t + [t[k] / max(1, t_orig[k]) for k in range(3)]))
        print("geometric means of presolved / original size (a model presolved to nothing")
        print("counts 1 row, column or nonzero)")
        for label, idx in (("ours", 2), ("cbc", 3)):
            g = [geomean([max(1, x[idx][k]) / max(1, x[1][k]) for x in both]) for k in range(3)]
            print("  %-5s     rows %.3f  cols %.3f  nnz %.3f" % (label, g[0], g[1], g[2]))
        for k, what in enumerate(("rows", "columns", "nonzeros")):
            fewer = sum(1 for x in both if x[2][k] < x[3][k])
            more = sum(1 for x in both if x[2][k] > x[3][k])
            print("  %-9s ours fewer on %d models, as many on %d, more on %d"
                  % (what, fewer, len(both) - fewer - more, more))
        ours_t = [x[4] for x in both if x[4] is not None]
        cbc_t = [x[5] for x in both if x[5] is not None]
        print("presolve time: ours %.1f ms in total (best of %d calls per model), cbc %.1f ms "
              "in total (between its log lines)" % (1000.0 * sum(ours_t), max(1, args.repeat),
                                                    1000.0 * sum(cbc_t)))
    solved = [x for x in results if x[6] is not None and x[7] is not None]
    if solved:
        print("cbc solve time (its wall clock) on the %d models it solved both ways: original "
              "%.2f s, our presolved model %.2f s" % (len(solved), sum(x[6] for x in solved),
                                                      sum(x[7] for x in solved)))
    shutil.rmtree(work, ignore_errors=True)
    decided = [x[0] for x in results if x[2] == "none" or x[3] == "none"]
    if decided:
        print("decided by a presolve (no presolved model): %s" % ", ".join(decided))

    if args.tsv:
        with open(args.tsv, "w") as out:
            out.write("\t".join(header) + "\n")
            for row in table:
                out.write("\t".join(str(v) for v in row) + "\n")


if __name__ == "__main__":
    main()
