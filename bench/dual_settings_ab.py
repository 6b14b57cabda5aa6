#!/usr/bin/env python3
"""Our dual simplex with other settings against its defaults, model by model.

For every model (the netlib LPs, or the generated families of
dual_compare.py) it runs, alternately and --repeat times each,

    <example program> FILE Method=1 Presolve=0 Threads=1              (the default)
    <example program> FILE Method=1 Presolve=0 Threads=1 SETTINGS...  (each --try)

and prints per model the default's iterations and solve time (median), then
for each tried setting the ratios tried / default of the iterations (exact:
the runs are deterministic) and of the median time, marking a run whose
objective differs from the default's (or from optima.tsv on netlib).  The
summary gives per setting the geometric means of the ratios: iterations over
every model, time over the models whose default run took at least --min-time,
and both over the models where some run took more than 0.1 s.

It measures a rule before it is changed: a setting that moves the pivots
moves the iterations of every model a little either way, so only the means
over the whole set (and the generated families) say whether it pays.

    bench/dual_settings_ab.py --try MarkowitzTol=0.03125 --try ScaleFlag=2
    bench/dual_settings_ab.py --try 'PerturbValue=1e-5 KEST_PAR_PERTURBITER=0' --models fit2d,pilot87
    bench/dual_settings_ab.py --families --sizes small,medium --try ScaleFlag=2

A rule that no parameter reaches is measured with --build: a second build of
the example program (made from a tree with the alternative rule) is run as
one more setting, with no extra parameters.  --seeds N runs every model also
at Seed=1..N (the random cost shifts, hence the pivot path, change with the
seed; each seed is a row of its own, paired with the default at that seed),
so that a rule is judged over several pivot paths of each model and not by
the one path that a small change of the pivots happens to take:

    bench/dual_settings_ab.py --build /tmp/alt/build/release/ksm_example --seeds 3
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

import clp_compare
import dual_compare

LONG_RUN = 0.1


def ratio(a, b):
    return a / b if a is not None and b is not None and b > 0 else None


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--try", dest="tries", action="append", default=[], metavar="'NAME=V ...'",
                    help="a setting (one or more NAME=VALUE, space-separated) to compare (repeatable)")
    ap.add_argument("--build", dest="builds", action="append", default=[], metavar="PROGRAM",
                    help="another build of the example program to compare, without extra settings "
                         "(repeatable)")
    ap.add_argument("--seeds", type=int, default=0,
                    help="also run every model at Seed=1..N, each seed a row of its own")
    ap.add_argument("--data", default=clp_compare.DEFAULT_DATA, help="folder of netlib models")
    ap.add_argument("--models", default=None, help="comma-separated model names to run")
    ap.add_argument("--families", action="store_true", help="the generated families instead")
    ap.add_argument("--family", default="facility,cover,transport")
    ap.add_argument("--sizes", default="small,medium", help="small,medium,large")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--gen-dir", default=None, help="folder for the generated MPS files (kept)")
    ap.add_argument("--example", default=None, help="our example program")
    ap.add_argument("--repeat", type=int, default=3, help="runs per setting and model")
    ap.add_argument("--min-time", type=float, default=0.002,
                    help="time ratios only where the default run took at least this")
    ap.add_argument("--timeout", type=float, default=600.0, help="seconds per run")
    args = ap.parse_args(argv)
    if not args.tries and not args.builds:
        print("nothing to compare: give --try 'NAME=VALUE ...' or --build PROGRAM", file=sys.stderr)
        return 2
    for build in args.builds:
        if not os.path.exists(build):
            print("build not found: %s" % build, file=sys.stderr)
            return 2
    example = dual_compare.example_program(args.example)
    if example is None:
        return 2

    tmp = tempfile.mkdtemp(prefix="dual_settings_ab")
    try:
        paths, optima = dual_compare.model_paths(args, tmp)
        return run_all(args, example, paths, optima)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def run_all(args, example, paths, optima):
    base_argv = ["Method=1", "Presolve=0", "Threads=1"]
    # (program, extra settings) of the default and of each compared setting.
    settings = ([(example, [])] + [(example, t.split()) for t in args.tries]
                + [(b, []) for b in args.builds])
    names = ["default"] + args.tries + ["build " + b for b in args.builds]
    head = "%-16s %8s %9s" % ("model", "iter", "t")
    for k in range(1, len(settings)):
        head += "  %6s %6s" % ("i%d" % k, "t%d" % k)
    print("dual simplex, presolve off, one thread; t: solve seconds (median of %d);" % args.repeat)
    for k in range(1, len(settings)):
        print("  setting %d: %s  (i%d, t%d: ratios to the default; * objective differs)"
              % (k, names[k], k, k))
    print(head)
    print("-" * len(head))
    rows = []
    cases = [(path, seed) for path in paths for seed in range(max(args.seeds, 0) + 1)]
    for path, seed in cases:
        name = clp_compare.model_name(path)
        seed_argv = ["Seed=%d" % seed] if seed > 0 else []
        if seed > 0:
            name = "%s@%d" % (name, seed)
        runs = [[] for _ in settings]
        for _ in range(max(args.repeat, 1)):
            for k, (program, extra) in enumerate(settings):
                argv = [program, path] + base_argv + seed_argv + extra
                runs[k].append(clp_compare.solve(argv, clp_compare.parse_ours, args.timeout))
        results = []
        for rs in runs:
            times = [r.time for r in rs if r.time is not None]
            last = rs[-1]
            results.append((last.status, last.iterations, statistics.median(times) if times else None,
                            last.objective))
        ref = optima.get(clp_compare.model_name(path).lower(), results[0][3])
        line = "%-16s %8s %9s" % (name, clp_compare.fmt(results[0][1], "d"),
                                  clp_compare.fmt(results[0][2], ".4f"))
        for k in range(1, len(settings)):
            same = results[k][0] == "optimal" and clp_compare.agrees(results[k][3], ref)
            line += "  %6s %6s%s" % (clp_compare.fmt(ratio(results[k][1], results[0][1]), ".2f"),
                                     clp_compare.fmt(ratio(results[k][2], results[0][2]), ".2f"),
                                     "" if same else "*")
        if not (results[0][0] == "optimal" and clp_compare.agrees(results[0][3], ref)):
            line += "  default: %s" % results[0][0]
        print(line, flush=True)
        rows.append(results)
    print("-" * len(head))
    for k in range(1, len(settings)):
        it = [ratio(r[k][1], r[0][1]) for r in rows]
        tm = [ratio(r[k][2], r[0][2]) for r in rows
              if r[0][2] is not None and r[0][2] >= args.min_time]
        long_rows = [r for r in rows
                     if max((x[2] or 0.0) for x in (r[0], r[k])) > LONG_RUN]
        it_long = [ratio(r[k][1], r[0][1]) for r in long_rows]
        tm_long = [ratio(r[k][2], r[0][2]) for r in long_rows]
        print("setting %d: iterations %s over %d; time %s over %d (default >= %g s); "
              "above %g s: iterations %s time %s over %d"
              % (k, clp_compare.fmt(clp_compare.geomean(it), ".3f"), len(it),
                 clp_compare.fmt(clp_compare.geomean(tm), ".3f"), len(tm), args.min_time, LONG_RUN,
                 clp_compare.fmt(clp_compare.geomean(it_long), ".3f"),
                 clp_compare.fmt(clp_compare.geomean(tm_long), ".3f"), len(long_rows)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
