#!/usr/bin/env python3
"""Peak memory of a search whose open nodes spill to node files, against one that keeps them.

Writes a multi-row knapsack with weakly correlated values and many
continuous columns in no row (every open node then carries a wide basis),
the shape of the node-file tests but larger, and solves it with the host
program at NodefileStart 0 (open nodes past 4 MB go to node files in a
fresh directory) and at 1e100 (never), one thread, bound-first search
(MIPFocus 3), presolve, cuts and heuristics off, under a node limit.  It
prints the peak resident set of each process
(as /usr/bin/time reports it), its wall seconds, explored nodes and the
best bound, which must agree.

This runs by hand; it is no test.

    ninja -C build/release ksm_example
    bench/node_file_memory.py --items 70 --pad 6000 --nodes 100000
"""

import argparse
import os
import random
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PROGRAM = os.path.normpath(os.path.join(HERE, "..", "build", "release", "ksm_example"))


def write_model(path, items, rows, pad, seed):
    rng = random.Random(seed)
    weights = [[rng.randint(20, 60) for _ in range(items)] for _ in range(rows)]
    values = [sum(weights[r][j] for r in range(rows)) / rows + rng.randint(-2, 2)
              for j in range(items)]
    with open(path, "w") as f:
        f.write("NAME padded_knapsack\nOBJSENSE\n    MAX\nROWS\n N obj\n")
        for r in range(rows):
            f.write(" L c%d\n" % r)
        f.write("COLUMNS\n    M1 'MARKER' 'INTORG'\n")
        for j in range(items):
            f.write("    x%d obj %g\n" % (j, values[j]))
            for r in range(rows):
                f.write("    x%d c%d %d\n" % (j, r, weights[r][j]))
        f.write("    M2 'MARKER' 'INTEND'\n")
        for j in range(pad):
            f.write("    p%d obj 0\n" % j)
        f.write("RHS\n")
        for r in range(rows):
            f.write("    rhs c%d %d\n" % (r, sum(weights[r]) // 2))
        f.write("BOUNDS\n")
        for j in range(items):
            f.write(" UP bnd x%d 1\n" % j)
        for j in range(pad):
            f.write(" UP bnd p%d 1\n" % j)
        f.write("ENDATA\n")


def run(program, path, settings, limit):
    """(peak KB or None, seconds, output) of one run, the peak as /usr/bin/time reports it."""
    began = time.monotonic()
    argv = ["/usr/bin/time", "-f", "peak-rss-kb %M", program] + settings + [path]
    try:
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=limit)
        out = done.stdout
    except subprocess.TimeoutExpired as e:
        out = e.stdout or ""
        if isinstance(out, bytes):
            out = out.decode(errors="replace")
    seconds = time.monotonic() - began
    m = re.search(r"^peak-rss-kb (\d+)", out, re.M)
    return (int(m.group(1)) if m else None), seconds, out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=DEFAULT_PROGRAM, help="the host program (ksm_example)")
    ap.add_argument("--items", type=int, default=70, help="binary columns of the knapsack rows")
    ap.add_argument("--rows", type=int, default=4, help="knapsack rows")
    ap.add_argument("--pad", type=int, default=6000, help="continuous columns in no row")
    ap.add_argument("--nodes", type=float, default=100000, help="node limit of each run")
    ap.add_argument("--time-limit", type=float, default=300.0, help="seconds per run")
    ap.add_argument("--seed", type=int, default=11)
    args = ap.parse_args()
    if not os.path.exists(args.program):
        sys.exit("no host program at %s (ninja -C build/release ksm_example, or --program)" % args.program)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "padded_knapsack.mps")
        write_model(path, args.items, args.rows, args.pad, args.seed)
        print("%-14s %10s %9s %10s %14s %s" % ("NodefileStart", "peak MB", "seconds", "nodes",
                                               "best bound", "node files"))
        for start in ("1e100", "0"):
            nodes_dir = tempfile.mkdtemp(dir=tmp)
            settings = ["Threads=1", "MIPFocus=3", "MIPGap=0", "Presolve=0", "Cuts=0",
                        "Heuristics=0", "NodeLimit=%g" % args.nodes, "TimeLimit=%g" % args.time_limit,
                        "NodefileStart=" + start, "NodefileDir=" + nodes_dir]
            peak, seconds, out = run(args.program, path, settings, args.time_limit + 60)
            nodes = re.search(r"Explored (\d+) nodes", out)
            bound = re.search(r"best bound (\S+),", out)
            print("%-14s %10s %9.2f %10s %14s %s" % (
                start, "?" if peak is None else "%.1f" % (peak / 1024.0), seconds, nodes.group(1) if nodes else "?",
                bound.group(1) if bound else "?",
                "yes" if "Created node file directory" in out else "no"))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
