#!/usr/bin/env python3
"""Parameter tuning on five models of the harder MIPLIB folder, checked by re-runs.

For each model it runs

    tune_host tune FILE T DIR                  (tuning for T seconds, one thread per run)

which writes the baseline set (result 0) and the best improved set (result 1,
when tuning found one) as parameter files, and then re-runs both with three
new seeds (Seed 101, 102, 103):

    tune_host run FILE DIR/baseline.prm SEED L
    tune_host run FILE DIR/improved.prm SEED L
    cbc FILE -sec L -solve                     (CBC, for reference)

side by side.  It prints per model the tuning overhead (the seconds of
"Tested %d parameter sets in %.2fs" minus those of "Total optimization run
time ... %.2fs", as a share of the tuning time), the number of sets tested,
the mean re-run seconds of the baseline and of the improved set, their
ratio and the CBC seconds.  The summary gives the geometric mean of the
ratios over the models where tuning reported an improvement (goal: at most
1.0) and the largest overhead share (goal: at most 5%).

With --jobs N and --pool HOST (a loopback worker: `sleep 600 |
build/release/tests/loopback_worker` prints PORT n) each model is tuned
again with TuneJobs N on the pool, and the number of sets tested is set
against the local run (goal: at least 3 times as many).

    ninja -C build/release tune_host
    bench/tune_check.py                          (600 s per model)
    bench/tune_check.py --time 60 --rerun-limit 60
    bench/tune_check.py --jobs 4 --pool 127.0.0.1:PORT
"""

import argparse
import math
import os
import re
import shutil
import sys
import tempfile
import time

from presolve_compare import run_process

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "data", "miplib-bench"))
HOST = os.path.normpath(os.path.join(HERE, "..", "build", "release", "tune_host"))
MODELS = ["p0282", "pp08a", "vpm1", "misc06", "gesa3"]
SEEDS = [101, 102, 103]


def tune(model, seconds, folder, jobs=None, pool=None):
    argv = [HOST, "tune", os.path.join(DATA, model + ".mps.gz"), str(seconds), folder]
    if jobs:
        argv += [str(jobs), pool]
    code, out = run_process(argv, seconds * 2 + 120)
    tested = total = runs = None
    m = re.search(r"Tested (\d+) parameter sets in ([0-9.]+)s", out)
    if m:
        tested, total = int(m.group(1)), float(m.group(2))
    m = re.search(r"Total optimization run time for up to \d+ concurrent runs: ([0-9.]+)s", out)
    if m:
        runs = float(m.group(1))
    improved = "Improved parameter set 1" in out
    return code, tested, total, runs, improved


def rerun(model, prm, limit):
    times = []
    for seed in SEEDS:
        code, out = run_process([HOST, "run", os.path.join(DATA, model + ".mps.gz"), prm,
                                 str(seed), str(limit)], limit + 60)
        m = re.search(r"RESULT (\d+) ([0-9.eE+-]+)", out)
        times.append(float(m.group(2)) if m else float(limit))
    return sum(times) / len(times)


def cbc_seconds(model, limit):
    if shutil.which("cbc") is None:
        return None
    start = time.time()
    code, _ = run_process(["cbc", os.path.join(DATA, model + ".mps.gz"), "-sec", str(limit),
                           "-solve"], limit + 60)
    return time.time() - start if code is not None else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--time", type=float, default=600, help="tuning seconds per model")
    ap.add_argument("--rerun-limit", type=float, default=600, help="TimeLimit of each re-run")
    ap.add_argument("--models", default=",".join(MODELS))
    ap.add_argument("--jobs", type=int, default=0)
    ap.add_argument("--pool", default="")
    args = ap.parse_args()
    if not os.path.exists(HOST):
        sys.exit("build tune_host first: ninja -C build/release tune_host")
    ratios, overheads, spread = [], [], []
    print("%-10s %6s %8s %9s %9s %7s %8s %s" % ("model", "sets", "overhead", "baseline",
                                               "improved", "ratio", "cbc", "distributed sets"))
    for model in args.models.split(","):
        folder = tempfile.mkdtemp(prefix="ksm_tune_")
        code, tested, total, runs, improved = tune(model, args.time, folder)
        overhead = (total - runs) / args.time if total is not None and runs is not None else None
        if overhead is not None:
            overheads.append(overhead)
        base = rerun(model, os.path.join(folder, "baseline.prm"), args.rerun_limit)
        better = None
        if improved and os.path.exists(os.path.join(folder, "improved.prm")):
            better = rerun(model, os.path.join(folder, "improved.prm"), args.rerun_limit)
            ratios.append(max(better, 1e-3) / max(base, 1e-3))
        cbc = cbc_seconds(model, args.rerun_limit)
        dist = ""
        if args.jobs and args.pool:
            _, dtested, _, _, _ = tune(model, args.time, folder, args.jobs, args.pool)
            if dtested and tested:
                spread.append(dtested / tested)
            dist = "%s (%.1fx)" % (dtested, dtested / tested if dtested and tested else 0)
        print("%-10s %6s %7s%% %8.2fs %9s %7s %8s %s" % (
            model, tested if tested is not None else "-",
            "%.2f" % (100 * overhead) if overhead is not None else "-", base,
            "%.2fs" % better if better is not None else "-",
            "%.3f" % (better / base) if better is not None and base > 0 else "-",
            "%.2fs" % cbc if cbc is not None else "-", dist))
        shutil.rmtree(folder, ignore_errors=True)
    if ratios:
        gm = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print("geometric mean improved/baseline over %d models: %.3f (goal <= 1.0)" % (len(ratios), gm))
    else:
        print("no model reported an improvement")
    if overheads:
        print("largest tuning overhead: %.2f%% of the tuning time (goal <= 5%%)" % (100 * max(overheads)))
    if spread:
        print("distributed/local sets tested: min %.2fx (goal >= 3x)" % min(spread))


if __name__ == "__main__":
    main()
