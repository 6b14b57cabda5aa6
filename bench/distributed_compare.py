#!/usr/bin/env python3
"""The distributed MIP on loopback workers against local runs and CBC, by hand.

Starts J loopback workers (tests/loopback_worker of the build, one process
each) and the loopback pool manager (tests/remote/loopback_service.py with a
"pool" scenario), then runs for every model of the harder MIPLIB folder
(../shared/data/miplib-bench; --quick for the quick one), side by side:

    mip_heur_trace FILE Threads=1 DistributedMIPJobs=J WorkerPool=POOL TimeLimit=T
                                                     (distributed, one thread per worker)
    mip_heur_trace FILE Threads=1 TimeLimit=T        (ours, local, one thread)
    mip_heur_trace FILE Threads=4 TimeLimit=T        (ours, local, four threads)
    cbc FILE -sec T -threads 4 -solve                (CBC, four threads)

and prints per model the status, the objective against optima.tsv, the
nodes and the seconds of each, and the Active, Sync and Comm shares of the
distributed run's "Runtime breakdown:" (its log file).  The summary gives,
over the models that local Threads=1 takes at least 10 s on and that the
distributed run and both local runs solve right: the largest Sync + Comm
share (goal at most 15%), and the geometric means of the speed-up of the
distributed run over local Threads=1 (goal at least 2.5) and over local
Threads=4 (goal at least 1.0).  CBC is always called with a time limit, and
every process is stopped 60 s after its limit.

    ninja -C build/release mip_heur_trace loopback_worker
    bench/distributed_compare.py --time-limit 300
    bench/distributed_compare.py --time-limit 300 --concurrent   # the four columns at once
    bench/distributed_compare.py --quick --time-limit 60 --models p0033,vpm2
"""

import argparse
import concurrent.futures
import math
import os
import re
import subprocess
import sys
import tempfile
import json

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import mip_compare as mc  # noqa: E402

ROOT = os.path.dirname(HERE)
BUILD = os.path.join(ROOT, "build", "release")
SERVICE = os.path.join(ROOT, "tests", "remote", "loopback_service.py")


def start_workers(program, count):
    workers = []
    for _ in range(count):
        p = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = p.stdout.readline()
        m = re.match(r"PORT (\d+)", line)
        if not m:
            raise SystemExit("loopback_worker did not start: %r" % line)
        workers.append((p, "127.0.0.1:%s" % m.group(1)))
    return workers


def start_pool(hosts, folder):
    scenario = os.path.join(folder, "pool.json")
    with open(scenario, "w") as f:
        json.dump({"pool": {"jobs": 1 << 30, "workers": hosts},
                   "max_requests": 1 << 40, "lifetime": 1e7}, f)
    p = subprocess.Popen([sys.executable, SERVICE, scenario, os.path.join(folder, "pool.jsonl")],
                         stdout=subprocess.PIPE, text=True)
    m = re.match(r"PORT (\d+)", p.stdout.readline())
    if not m:
        raise SystemExit("the pool service did not start")
    return p, "http://127.0.0.1:%s" % m.group(1)


def breakdown(log_file):
    """The Active, Sync and Comm shares (percent) of the last run breakdown in
    the log file, or None."""
    shares = None
    try:
        with open(log_file) as f:
            text = f.read()
    except OSError:
        return None
    for m in re.finditer(r"Runtime breakdown:\n  Active:\s+[0-9.]+s \(([0-9.]+)%\)\n"
                         r"  Sync:\s+[0-9.]+s \(([0-9.]+)%\)\n  Comm:\s+[0-9.]+s \(([0-9.]+)%\)", text):
        shares = tuple(float(g) for g in m.groups())
    return shares


def geomean(values):
    if not values:
        return float("nan")
    return math.exp(sum(math.log(v) for v in values) / len(values))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", default=os.path.join(BUILD, "mip_heur_trace"))
    ap.add_argument("--worker", default=os.path.join(BUILD, "tests", "loopback_worker"))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--time-limit", type=float, default=300.0)
    ap.add_argument("--quick", action="store_true", help="the quick MIPLIB folder instead")
    ap.add_argument("--models", default="", help="comma-separated model names")
    ap.add_argument("--no-cbc", action="store_true")
    ap.add_argument("--concurrent", action="store_true",
                    help="run the four columns of a model at the same time (13 cores in all)")
    args = ap.parse_args()
    wanted = set(m for m in args.models.split(",") if m)
    folder = "miplib" if args.quick else "miplib-bench"
    limit = args.time_limit

    tmp = tempfile.mkdtemp(prefix="ksm_dist_bench_")
    workers = start_workers(args.worker, args.jobs)
    pool, url = start_pool([h for _, h in workers], tmp)
    print("%d loopback workers, pool %s, time limit %g s" % (args.jobs, url, limit))
    head = "%-10s | %-46s | %-46s | %-46s | %-46s | %s" % (
        "model", "distributed %d" % args.jobs, "local Threads=1", "local Threads=4", "cbc -threads 4",
        "Active/Sync/Comm %")
    print(head)
    print("-" * len(head))
    rows = []
    try:
        for name, path, opt, _ in mc.bench_models([(folder, limit)], wanted):
            log_file = os.path.join(tmp, name + ".log")
            runs = [
                lambda: mc.run_ours(args.program, path, limit,
                                    ["DistributedMIPJobs=%d" % args.jobs, "WorkerPool=%s" % url,
                                     "OutputFlag=1", "LogToConsole=0", "LogFile=%s" % log_file]),
                lambda: mc.run_ours(args.program, path, limit, [], threads=1),
                lambda: mc.run_ours(args.program, path, limit, [], threads=4),
                lambda: mc.run_cbc(path, limit, ["-threads", "4"]) if not args.no_cbc else None,
            ]
            if args.concurrent:
                with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool_of_runs:
                    dist, one, four, cbc = [f.result() for f in [pool_of_runs.submit(r) for r in runs]]
            else:
                dist, one, four, cbc = [r() for r in runs]
            shares = breakdown(log_file)
            share_text = "-" if shares is None else "%.0f/%.0f/%.0f" % shares
            print("%-10s | %s | %s | %s | %s | %s" % (
                name, mc.cell(dist, opt), mc.cell(one, opt), mc.cell(four, opt),
                mc.cell(cbc, opt) if cbc else "%-46s" % "-", share_text), flush=True)
            rows.append((name, opt, dist, one, four, shares))
    finally:
        pool.terminate()
        for p, _ in workers:
            p.stdin.close()
            p.terminate()
            p.wait()

    # A model counts when one thread takes at least 10 s (a run that hits the
    # time limit counts with the limit, a lower bound of its time) and the
    # distributed and four-thread runs solve it (right or within their gap).
    long = [r for r in rows if r[3].seconds >= 10.0 and mc.solved(r[2], r[1]) and mc.solved(r[4], r[1])
            and (mc.solved(r[3], r[1]) or r[3].status == "time_limit")]
    print()
    print("models of at least 10 s on one thread, solved by the distributed and four-thread runs: %d (%s)" %
          (len(long), ", ".join(r[0] + ("" if mc.solved(r[3], r[1]) else " (one thread at the limit)")
                                for r in long)))
    if long:
        worst = max((r[5][1] + r[5][2]) for r in long if r[5] is not None) if any(r[5] for r in long) else float("nan")
        print("largest Sync + Comm share: %.1f%% (goal at most 15%%)" % worst)
        print("speed-up over local Threads=1 (geometric mean): %.2f (goal at least 2.5)" %
              geomean([r[3].seconds / r[2].seconds for r in long]))
        print("speed-up over local Threads=4 (geometric mean): %.2f (goal at least 1.0)" %
              geomean([r[4].seconds / r[2].seconds for r in long]))
    wrong = [r[0] for r in rows if mc.verdict(r[2], r[1]) == "wrong"]
    print("distributed answers that are wrong: %s" % (", ".join(wrong) if wrong else "none"))


if __name__ == "__main__":
    main()
