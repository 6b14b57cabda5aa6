#!/usr/bin/env python3
"""Our default LP pipeline against CLP's default on the netlib LPs: times and presolved sizes.

For every model of the netlib folder it runs, once each,

    clp FILE -solve                    (CLP's presolve, its choice of method, one thread)
    <example program> FILE Threads=1   (our defaults: presolve on, default method)

and prints per model the wall time of both processes and their ratio
(ours / CLP), the solve times both report and their ratio, the presolved
rows, columns and nonzeros of both (ours from the log line "Presolved: R
rows, C columns, N nonzeros", CLP's from its line "Presolve R (-dr) rows,
C (-dc) columns and E (-de) elements"; the model's own sizes where a
presolve removed nothing), and whether the objectives agree with
optima.tsv.  The summary gives the geometric means of both time ratios over
the models both solved and over those where a run took more than 0.1 s.
Nothing is installed: CLP must be on the PATH (see bench/README.md).

    bench/pipeline_compare.py
    bench/pipeline_compare.py --models afiro,pilot87 --tsv pipeline.tsv
    bench/pipeline_compare.py --extra Presolve=2       # a further setting for ours
"""

import argparse
import os
import re
import shutil
import sys

import clp_compare
import presolve_compare
import table_format

HERE = os.path.dirname(os.path.abspath(__file__))
SHAPE = r"(\d+)\s+rows,\s+(\d+)\s+columns,?\s+(?:and\s+)?(\d+)\s+nonzeros"


def our_sizes(text):
    """The presolved sizes our log prints, or the model's own when presolve
    removed nothing (no "Presolved:" line); "none" when presolve decided the
    model ("Presolve: All rows and columns removed" counts as 0, 0, 0)."""
    original = presolved = None
    for line in text.splitlines():
        m = re.search(r"Optimize a model with " + SHAPE, line)
        if m and original is None:
            original = tuple(int(g) for g in m.groups())
        m = re.match(r"\s*Presolved:\s+" + SHAPE, line)
        if m:
            presolved = tuple(int(g) for g in m.groups())
        if re.match(r"\s*Presolve: All rows and columns removed", line):
            presolved = (0, 0, 0)
    return presolved if presolved is not None else original


def clp_sizes(text):
    r = presolve_compare.parse_clp(text)
    return r.presolved


def ratio(ours, theirs):
    if ours is None or theirs is None:
        return None
    floor = clp_compare.TIME_FLOOR
    return max(ours, floor) / max(theirs, floor)


def fmt_sizes(s):
    return " ".join(table_format.fmt_sizes(s))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--data", default=clp_compare.DEFAULT_DATA, help="folder of *.mps.gz models")
    ap.add_argument("--clp", default="clp", help="the CLP executable")
    ap.add_argument("--example", default=os.path.normpath(
        os.path.join(HERE, "..", "build", "release", "ksm_example")), help="our example program")
    ap.add_argument("--models", help="comma-separated model names (default: every model)")
    ap.add_argument("--timeout", type=float, default=600.0, help="seconds per run (default 600)")
    ap.add_argument("--extra", action="append", default=[], metavar="NAME=VALUE",
                    help="a further parameter setting for our program (repeatable)")
    ap.add_argument("--tsv", help="also write the table tab-separated to this file")
    args = ap.parse_args(argv)

    clp = shutil.which(args.clp)
    if clp is None:
        sys.exit("no %s on the PATH (see bench/README.md)" % args.clp)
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

    header = ["model", "clp-wall", "ours-wall", "w-rat", "clp-t", "ours-t", "t-rat",
              "ours-rows", "ours-cols", "ours-nnz", "clp-rows", "clp-cols", "clp-nnz", "obj"]
    widths = [10, 9, 9, 6, 8, 8, 6, 9, 9, 9, 8, 8, 8, 5]
    print("default pipelines, one thread each; times in seconds (wall: whole process, "
          "t: reported solve time); ratios ours / CLP")

    def show(row):
        print(" ".join(str(v).rjust(w) for v, w in zip(row, widths)).rstrip())
        sys.stdout.flush()

    show(header)
    table = []
    solved = []  # (clp wall, ours wall, wall ratio, time ratio)
    failures = []
    for f in files:
        path = os.path.join(args.data, f)
        name = clp_compare.model_name(f)
        known = optima.get(name.lower())
        code, c_out, c_wall = clp_compare.run_process([clp, path, "-solve"], args.timeout)
        c = clp_compare.parse_clp(c_out) if code is not None and code >= 0 else clp_compare.Result()
        code, o_out, o_wall = clp_compare.run_process(
            [args.example, path, "Threads=1"] + args.extra, args.timeout)
        o = clp_compare.parse_ours(o_out) if code is not None and code >= 0 else \
            clp_compare.Result()
        c_ok = c.status == "optimal" and (known is None or clp_compare.agrees(c.objective, known))
        o_ok = o.status == "optimal" and (known is None or clp_compare.agrees(o.objective, known))
        w_r = t_r = None
        if c.status == "optimal" and o.status == "optimal":
            w_r, t_r = ratio(o_wall, c_wall), ratio(o.time, c.time)
            solved.append((c_wall, o_wall, w_r, t_r))
        if not o_ok:
            failures.append(name)
        obj = "ok" if o_ok and c_ok else ("ours" if o_ok else ("clp" if c_ok else "-"))
        ours_s, clp_s = our_sizes(o_out), clp_sizes(c_out)
        row = [name, "%.3f" % c_wall, "%.3f" % o_wall, clp_compare.fmt(w_r, ".2f"),
               clp_compare.fmt(c.time, ".3f"), clp_compare.fmt(o.time, ".3f"),
               clp_compare.fmt(t_r, ".2f")] + fmt_sizes(ours_s).split() + \
            fmt_sizes(clp_s).split() + [obj]
        show(row)
        table.append(row)

    print()
    long_runs = [s for s in solved if max(s[0], s[1]) > clp_compare.LONG_RUN]
    for label, rows in (("all models solved by both", solved),
                        ("models where a run took more than %.1f s" % clp_compare.LONG_RUN,
                         long_runs)):
        g_w = clp_compare.geomean([s[2] for s in rows])
        g_t = clp_compare.geomean([s[3] for s in rows])
        c_sum, o_sum = sum(s[0] for s in rows), sum(s[1] for s in rows)
        print("%s (%d): geometric mean ratio wall %s, reported time %s; total wall CLP %.2f s, "
              "ours %.2f s" % (label, len(rows), clp_compare.fmt(g_w, ".3f"),
                               clp_compare.fmt(g_t, ".3f"), c_sum, o_sum))
    print("obj: ok when both reach the known optimum (relative 1e-6); otherwise the side that "
          "did, or -")
    print("%d of %d models not solved to the known optimum by ours%s"
          % (len(failures), len(files), (": " + ", ".join(failures)) if failures else ""))

    if args.tsv:
        with open(args.tsv, "w") as out:
            out.write("\t".join(header) + "\n")
            for row in table:
                out.write("\t".join(str(v) for v in row) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
