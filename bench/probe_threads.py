#!/usr/bin/env python3
"""Probing time on 1, 4 and 8 threads on the MIPLIB models, and the presolved sizes beside CBC's.

For every model of the MIPLIB folder it runs the host program

    <presolve_sizes> FILE --repeat=N Threads=T           (probing on, T = 1, 4, 8)
    <presolve_sizes> FILE --repeat=N KEST_PAR_PREPROBE=0 (probing off)
    cbc FILE -preprocess on -sec S -solve                (CBC's preprocessing)

and prints per model the original rows, columns and nonzeros, our
presolved sizes with probing on (on one thread), the presolve time with
probing off and on 1, 4 and 8 threads (best of N calls, wall clock around
KSMpresolvemodel), the probing share (time on one thread minus the time
without probing), whether the presolved sizes on 4 and 8 threads equal the
one-thread sizes, and the sizes of CBC's preprocessed model ("Cgl0004I
processed model has R rows, C columns ... and E elements"; '=' when CBC
left the model as it was).  With --tsv FILE the table is also written
tab-separated.  CBC must be on the PATH (Debian's coinor-cbc).

    ninja -C build/release presolve_sizes
    bench/probe_threads.py
    bench/probe_threads.py --models p0033,lseu --repeat 5 --tsv probe.tsv
"""

import argparse
import os
import re
import shutil
import sys

# The host program's output and the process runner are those of the LP
# presolve comparison beside this script.
from presolve_compare import fmt_ms, parse_ours, run_process

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DATA = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "data", "miplib"))
DEFAULT_PROGRAM = os.path.normpath(os.path.join(HERE, "..", "build", "release", "presolve_sizes"))

THREADS = (1, 4, 8)


def ours(program, path, repeat, settings, timeout):
    """(original sizes, presolved sizes or 'none', seconds) of one setting; None where unknown."""
    code, out = run_process([program, path, "--repeat=%d" % repeat] + settings, timeout)
    r = parse_ours(out)
    presolved = r.presolved
    if code != 0 and presolved is None:
        presolved = "error"
    return r.original, presolved, r.time


def cbc_sizes(cbc, path, seconds, timeout):
    """The sizes of CBC's preprocessed model, '=' when it printed none, None on failure."""
    code, out = run_process([cbc, path, "-preprocess", "on", "-sec", str(seconds), "-solve"],
                            timeout)
    if code is None:
        return None
    m = re.search(r"processed model has (\d+) rows, (\d+) columns .*?and (\d+) elements", out)
    if m:
        return tuple(int(g) for g in m.groups())
    return "="


def fmt_sizes(s):
    if s is None:
        return ("?", "?", "?")
    if isinstance(s, str):
        return (s, s, s)
    return tuple(str(v) for v in s)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", default=DEFAULT_DATA, help="folder of *.mps.gz models")
    ap.add_argument("--program", default=DEFAULT_PROGRAM, help="the presolve_sizes host program")
    ap.add_argument("--cbc", default="cbc", help="the CBC executable")
    ap.add_argument("--models", help="comma-separated model names (default: every model)")
    ap.add_argument("--repeat", type=int, default=3, help="presolve calls per setting (best time)")
    ap.add_argument("--cbc-seconds", type=float, default=20.0,
                    help="CBC's time limit (its preprocessing comes first)")
    ap.add_argument("--timeout", type=float, default=600.0, help="seconds per run")
    ap.add_argument("--tsv", help="also write the table tab-separated to this file")
    args = ap.parse_args()

    if not os.path.exists(args.program):
        sys.exit("no host program %s: build it with ninja -C build/release presolve_sizes"
                 % args.program)
    cbc = shutil.which(args.cbc)
    if cbc is None:
        sys.exit("no %s on the PATH" % args.cbc)
    files = sorted(f for f in os.listdir(args.data) if f.endswith(".mps.gz"))
    if args.models:
        wanted = {m.strip().lower() for m in args.models.split(",") if m.strip()}
        files = [f for f in files if f[:-len(".mps.gz")].lower() in wanted]
    if not files:
        sys.exit("no models in %s" % args.data)

    header = ["model", "rows", "cols", "nnz", "pre-rows", "pre-cols", "pre-nnz", "off-ms",
              "t1-ms", "t4-ms", "t8-ms", "probe-ms", "same", "cbc-rows", "cbc-cols", "cbc-nnz"]
    widths = [9, 6, 6, 7, 8, 8, 8, 8, 8, 8, 8, 8, 5, 8, 8, 8]
    table = []

    def show(row):
        print(" ".join(str(v).rjust(w) for v, w in zip(row, widths)).rstrip())
        sys.stdout.flush()

    show(header)
    total = {"off": 0.0, 1: 0.0, 4: 0.0, 8: 0.0}
    for f in files:
        name = f[:-len(".mps.gz")]
        path = os.path.join(args.data, f)
        original, _, t_off = ours(args.program, path, args.repeat, ["KEST_PAR_PREPROBE=0"],
                                  args.timeout)
        sizes = {}
        times = {}
        for t in THREADS:
            o, p, s = ours(args.program, path, args.repeat, ["Threads=%d" % t], args.timeout)
            original = original or o
            sizes[t] = p
            times[t] = s
        same = all(sizes[t] == sizes[1] for t in THREADS)
        probe = None
        if times[1] is not None and t_off is not None:
            probe = max(0.0, times[1] - t_off)
        for key, value in (("off", t_off), (1, times[1]), (4, times[4]), (8, times[8])):
            if value is not None:
                total[key] += value
        theirs = cbc_sizes(cbc, path, args.cbc_seconds, args.timeout)
        row = [name] + list(fmt_sizes(original)) + list(fmt_sizes(sizes[1])) + \
            [fmt_ms(t_off), fmt_ms(times[1]), fmt_ms(times[4]), fmt_ms(times[8]), fmt_ms(probe),
             "yes" if same else "NO"] + list(fmt_sizes(theirs))
        show(row)
        table.append(row)
    show(["total", "", "", "", "", "", "", fmt_ms(total["off"]), fmt_ms(total[1]),
          fmt_ms(total[4]), fmt_ms(total[8]), fmt_ms(max(0.0, total[1] - total["off"])), "", "",
          "", ""])
    if args.tsv:
        with open(args.tsv, "w") as out:
            out.write("\t".join(header) + "\n")
            for row in table:
                out.write("\t".join(str(v) for v in row) + "\n")


if __name__ == "__main__":
    main()
