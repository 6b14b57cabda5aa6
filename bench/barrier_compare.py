#!/usr/bin/env python3
"""Our barrier against CLP's barrier on the netlib LPs, with and without crossover.

For every model of the netlib folder it runs, one after the other,

    clp FILE -presolve off -crossover off -barrier     (CLP's barrier alone)
    clp FILE -presolve off -barrier                    (its barrier, then crossover: CLP's default)
    <example program> FILE Method=2 Presolve=0 Crossover=0
    <example program> FILE Method=2 Presolve=0         (our default: crossover on)

and prints per model the status of each run, the barrier iterations each
log reports, the wall time of each process, the wall time per barrier
iteration of the runs without crossover, the ratios ours / CLP, and whether
each objective agrees with optima.tsv.  The summary gives the geometric
means of the ratios, with and without crossover.  Nothing is installed: CLP
must be on the PATH (see bench/README.md).

    bench/barrier_compare.py
    bench/barrier_compare.py --clp-only
    bench/barrier_compare.py --models afiro,pilot87 --tsv barrier.tsv
    bench/barrier_compare.py --extra Threads=1         # a further setting for ours
"""

import argparse
import os
import re
import shutil
import sys

import clp_compare
import table_format

HERE = os.path.dirname(os.path.abspath(__file__))
NUMBER = clp_compare.NUMBER

# The four runs of a model: (key, label, arguments).  CLP reads its options
# in order, so "-crossover off" has to come before "-barrier".
CLP_RUNS = [("clp", "CLP barrier", ["-presolve", "off", "-crossover", "off", "-barrier"]),
            ("clp-x", "CLP barrier + crossover", ["-presolve", "off", "-barrier"])]
OUR_RUNS = [("ours", "ours barrier", ["Method=2", "Presolve=0", "Crossover=0"]),
            ("ours-x", "ours barrier + crossover", ["Method=2", "Presolve=0"])]

SHORT = {"optimal": "opt", "infeasible": "inf", "unbounded": "unb", "inf_or_unbd": "iou",
         "stopped": "stop", "numeric": "num", "error": "err", "unknown": "?"}


def parse_clp(text):
    """CLP's summary (clp_compare.parse_clp) with the barrier iterations: the
    number of the last progress line "N Primal X Dual Y Complementarity Z"
    (line 0 is the starting point).  CLP's closing line counts the
    crossover's simplex iterations instead when crossover ran."""
    r = clp_compare.parse_clp(text)
    r.iterations = None
    for line in text.splitlines():
        m = re.match(r"\s*(\d+)\s+Primal\s+\S+\s+Dual\s+\S+\s+Complementarity", line)
        if m:
            r.iterations = int(m.group(1))
    return r


def parse_ours(text):
    """Our summary (clp_compare.parse_ours) with the barrier iterations and
    the barrier's time from "Barrier solved model in N iterations and T
    seconds" (or "Barrier performed N iterations in T seconds"), and a
    failed optimize call ("optimize failed: CODE ...") as an error."""
    r = clp_compare.parse_ours(text)
    r.iterations = None
    r.barrier_time = None
    for line in text.splitlines():
        m = re.search(r"Barrier (?:solved model in|performed)\s+(\d+)\s+iterations?\s+"
                      r"(?:and|in)\s+(" + NUMBER + r")\s+seconds", line)
        if m:
            r.iterations = int(m.group(1))
            r.barrier_time = float(m.group(2))
        m = re.search(r"optimize failed:\s*(\d+)", line)
        if m:
            r.status, r.note = "error", "error " + m.group(1)
    return r


def ratio(ours, theirs):
    if ours is None or theirs is None:
        return None
    floor = clp_compare.TIME_FLOOR
    return max(ours, floor) / max(theirs, floor)


def per_iteration(r):
    """Wall milliseconds per barrier iteration (None without iterations)."""
    if r is None or not r.iterations:
        return None
    return 1e3 * r.wall / r.iterations


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--data", default=clp_compare.DEFAULT_DATA, help="folder of *.mps.gz models")
    ap.add_argument("--clp", default="clp", help="the CLP executable")
    ap.add_argument("--example", default=os.path.normpath(
        os.path.join(HERE, "..", "build", "release", "ksm_example")), help="our example program")
    ap.add_argument("--clp-only", action="store_true", help="run CLP alone")
    ap.add_argument("--models", help="comma-separated model names (default: every model)")
    ap.add_argument("--timeout", type=float, default=600.0, help="seconds per run (default 600)")
    ap.add_argument("--extra", action="append", default=[], metavar="NAME=VALUE",
                    help="a further parameter setting for our program (repeatable)")
    ap.add_argument("--tsv", help="also write the table tab-separated to this file")
    args = ap.parse_args(argv)

    clp = shutil.which(args.clp)
    if clp is None:
        sys.exit("no %s on the PATH (see bench/README.md)" % args.clp)
    if not args.clp_only and not os.path.exists(args.example):
        sys.exit("no example program %s: build it with ninja -C build/release ksm_example, "
                 "or use --clp-only" % args.example)
    files = sorted(f for f in os.listdir(args.data) if f.endswith(".mps.gz"))
    if args.models:
        wanted = {m.strip().lower() for m in args.models.split(",") if m.strip()}
        files = [f for f in files if clp_compare.model_name(f).lower() in wanted]
    if not files:
        sys.exit("no models in %s" % args.data)
    optima = clp_compare.read_optima(args.data)
    runs = CLP_RUNS + ([] if args.clp_only else OUR_RUNS)

    header = ["model"]
    widths = [10]
    for key, _, _ in runs:
        header += [key, "it", "wall"]
        widths += [6, 4, 8]
        if key in ("clp", "ours"):
            header.append("ms/it")
            widths.append(7)
    if not args.clp_only:
        header += ["st", "it-rat", "tpi-rat", "t-rat", "x-t-rat"]
        widths += [4, 6, 7, 6, 7]
    header.append("obj")
    widths.append(5)
    print("presolve off; wall: seconds of the whole process; it: barrier iterations; ms/it: "
          "wall per iteration without crossover; ratios ours / CLP")
    for key, label, extra in runs:
        print("  %-7s %s: %s" % (key, label, " ".join(extra + (args.extra if key in (
            "ours", "ours-x") else []))))

    def show(row, note=""):
        print((" ".join(str(v).rjust(w) for v, w in zip(row, widths)) + " " + note).rstrip())
        sys.stdout.flush()

    show(header)
    table = []
    ratios = {"it": [], "tpi": [], "t": [], "x-t": []}
    off = {key: [] for key, _, _ in runs}  # models not solved to the known optimum
    status_diff = []
    for f in files:
        path = os.path.join(args.data, f)
        name = clp_compare.model_name(f)
        known = optima.get(name.lower())
        res = {}
        for key, _, extra in runs:
            if key.startswith("clp"):
                res[key] = clp_compare.solve([clp, path] + extra, parse_clp, args.timeout)
            else:
                res[key] = clp_compare.solve([args.example, path] + extra + args.extra,
                                             parse_ours, args.timeout)
        ok = {}
        for key, r in res.items():
            ok[key] = r.status == "optimal" and (known is None or
                                                 clp_compare.agrees(r.objective, known))
            if not ok[key]:
                off[key].append(name)
        row = [name]
        for key, _, _ in runs:
            r = res[key]
            row += [SHORT.get(r.status, r.status), clp_compare.fmt(r.iterations, "d"),
                    "%.3f" % r.wall]
            if key in ("clp", "ours"):
                row.append(clp_compare.fmt(per_iteration(r), ".2f"))
        if not args.clp_only:
            c, o, cx, ox = res["clp"], res["ours"], res["clp-x"], res["ours-x"]
            same = c.status == o.status and cx.status == ox.status
            if not same:
                status_diff.append(name)
            it_r = tpi_r = t_r = x_r = None
            if c.status == "optimal" and o.status == "optimal":
                if c.iterations and o.iterations is not None:
                    it_r = max(o.iterations, 1) / c.iterations
                tpi_r = ratio(per_iteration(o), per_iteration(c))
                t_r = ratio(o.wall, c.wall)
            if cx.status == "optimal" and ox.status == "optimal":
                x_r = ratio(ox.wall, cx.wall)
            for k, v in (("it", it_r), ("tpi", tpi_r), ("t", t_r), ("x-t", x_r)):
                if v is not None:
                    ratios[k].append(v)
            row += ["=" if same else "DIFF", clp_compare.fmt(it_r, ".2f"),
                    clp_compare.fmt(tpi_r, ".2f"), clp_compare.fmt(t_r, ".2f"),
                    clp_compare.fmt(x_r, ".2f")]
        bad = [key for key, _, _ in runs if not ok[key]]
        notes = ["%s %s" % (key, res[key].note) for key, _, _ in runs if res[key].note]
        row.append("ok" if not bad else ",".join(bad))
        show(row, "; ".join(notes))
        table.append(row + ["; ".join(notes)])

    print()
    print("st: = when ours ends with CLP's status in both settings; obj: ok when every run "
          "reached the known optimum (relative 1e-6), else the runs that did not")
    if not args.clp_only:
        def gm(k):
            return table_format.geomean(ratios[k]) if ratios[k] else None
        print("geometric means, ours / CLP, over the models both solved: without crossover "
              "(%d models) time %s, iterations %s, time per iteration %s; with crossover "
              "(%d models) time %s"
              % (len(ratios["t"]), clp_compare.fmt(gm("t"), ".3f"),
                 clp_compare.fmt(gm("it"), ".3f"), clp_compare.fmt(gm("tpi"), ".3f"),
                 len(ratios["x-t"]), clp_compare.fmt(gm("x-t"), ".3f")))
        print("status differs from CLP's on %d models%s"
              % (len(status_diff), (": " + ", ".join(status_diff)) if status_diff else ""))
    for key, label, _ in runs:
        print("%s (%s): %d of %d models not solved to the known optimum%s"
              % (key, label, len(off[key]), len(files),
                 (": " + ", ".join(off[key])) if off[key] else ""))

    if args.tsv:
        with open(args.tsv, "w") as out:
            out.write("\t".join(header + ["note"]) + "\n")
            for row in table:
                out.write("\t".join(str(v) for v in row) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
