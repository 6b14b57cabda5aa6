#!/usr/bin/env python3
"""The dual simplex's worker team: Threads=1 against the default thread count.

For every netlib model with at least --min-cols structural columns (the
models on which the team can run) it solves

    ksm_example FILE Method=1 Presolve=0 Threads=N

for each configuration (default: Threads=1 and the default Threads=0),
the configurations interleaved and repeated --repeat times, and prints per
model the status, iterations and median wall time of each run (the
whole process, reading the file included), and the ratio of the median
of each further configuration to that of the first.  The thread count
must not change the pivot path, so a model whose status, iterations or
objective differ between the configurations or the repeats is marked
"PATH".

--load N starts N busy processes (`yes > /dev/null`) for the duration of
the measurement, to see the team on a machine whose cores are busy with
other work; they are ended by their process ids at the end.

    bench/team_threads.py                          # idle machine
    bench/team_threads.py --load 16                # all 16 cores loaded
    bench/team_threads.py --configs Threads=1,Threads=0,Threads=8
    bench/team_threads.py --models etamacro,degen2 --repeat 9

--generated KIND:ROWS[,KIND:ROWS...] runs generated models instead of the
netlib ones (bench/flow_lps.py: KIND transport or mcf, --seed), written to
--keep FOLDER or a temporary folder that is removed afterwards.  --pin
CPUS (e.g. 0-7) runs every solve on those processors only.

    bench/team_threads.py --generated mcf:50000,transport:200000 \
        --configs Threads=1,Threads=8 --repeat 3 --pin 0-7
"""

import argparse
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flow_lps import write_model  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DATA = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "data", "netlib"))
DEFAULT_EXAMPLE = os.path.normpath(os.path.join(HERE, "..", "build", "release", "ksm_example"))

NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?"


def column_count(path):
    """Structural columns of a gzipped free or fixed MPS file."""
    import gzip
    names = set()
    section = None
    with gzip.open(path, "rt", errors="replace") as f:
        for line in f:
            if not line.strip() or line.startswith("*"):
                continue
            if not line[0].isspace():
                section = line.split()[0]
                continue
            if section == "COLUMNS":
                fields = line.split()
                if len(fields) >= 3 and "'MARKER'" not in line:
                    names.add(fields[0])
    return len(names)


def cpu_list(text):
    """"0-3,8" -> {0, 1, 2, 3, 8}."""
    cpus = set()
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-")
            cpus.update(range(int(a), int(b) + 1))
        elif part.strip():
            cpus.add(int(part))
    return cpus


def run(example, path, extra, timeout, pin=None):
    """One solve; returns (status, iterations, objective, wall seconds)."""
    argv = [example, path, "Method=1", "Presolve=0"] + extra
    start = time.monotonic()
    pre = (lambda: os.sched_setaffinity(0, pin)) if pin else None
    try:
        out = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=timeout,
                             preexec_fn=pre).stdout.decode(
                                 "utf-8", "replace")
    except subprocess.TimeoutExpired:
        return ("timeout", None, None, float(timeout))
    secs = time.monotonic() - start
    status = iters = obj = None
    for line in out.splitlines():
        m = re.match(r"\s*Status:\s*(\S+)", line)
        if m:
            status = m.group(1)
        m = re.match(r"\s*Objective:\s*(" + NUMBER + ")", line)
        if m:
            obj = float(m.group(1))
        m = re.search(r"(?:Solved|Stopped) in (\d+) iterations", line)
        if m:
            iters = int(m.group(1))
    return (status, iters, obj, secs)


def start_load(count):
    """Starts count busy processes; returns their Popen records."""
    procs = []
    for _ in range(count):
        procs.append(subprocess.Popen(["yes"], stdout=subprocess.DEVNULL,
                                      stdin=subprocess.DEVNULL))
    return procs


def stop_load(procs):
    for p in procs:
        p.kill()
    for p in procs:
        p.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--example", default=DEFAULT_EXAMPLE)
    ap.add_argument("--data", default=DEFAULT_DATA)
    ap.add_argument("--models", default="", help="comma-separated names (default: all)")
    ap.add_argument("--min-cols", type=int, default=500)
    ap.add_argument("--configs", default="Threads=1,Threads=0",
                    help="comma-separated; each is one NAME=VALUE[+NAME=VALUE...]")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--load", type=int, default=0, help="busy processes during the runs")
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--generated", default="", help="KIND:ROWS,... generated models instead")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", default=None, help="folder for the generated models")
    ap.add_argument("--pin", default="", help="processors of every solve, e.g. 0-7")
    args = ap.parse_args()
    pin = cpu_list(args.pin) if args.pin else None

    configs = [c.split("+") for c in args.configs.split(",")]
    names = [c.replace("+", " ") for c in args.configs.split(",")]
    chosen = []
    folder = None
    if args.generated:
        folder = args.keep or tempfile.mkdtemp(prefix="team_threads_")
        os.makedirs(folder, exist_ok=True)
        for spec in args.generated.split(","):
            kind, rows = spec.split(":")
            name = "%s%s" % (kind, rows)
            path = os.path.join(folder, name + ".mps")
            _, n, _ = write_model(path, kind, int(rows), args.seed)
            chosen.append((name, path, n))
        models = []
    elif args.models:
        models = args.models.split(",")
    else:
        models = sorted(f[:-7] for f in os.listdir(args.data) if f.endswith(".mps.gz"))
    for name in models:
        path = os.path.join(args.data, name + ".mps.gz")
        if not os.path.exists(path):
            print("no model %s" % path, file=sys.stderr)
            continue
        n = column_count(path)
        if n >= args.min_cols or args.models:
            chosen.append((name, path, n))

    load = start_load(args.load)
    try:
        head = "%-14s %7s" % ("model", "cols")
        for nm in names:
            head += " | %-18s %6s %8s" % (nm, "iters", "median")
        for nm in names[1:]:
            head += " | %8s" % ("/" + nm.split("=")[-1])
        print(head)
        ratios = [[] for _ in configs[1:]]
        for name, path, n in chosen:
            times = [[] for _ in configs]
            results = [None for _ in configs]
            same = True
            for _ in range(args.repeat):
                for k, extra in enumerate(configs):
                    status, iters, obj, secs = run(args.example, path, extra, args.timeout, pin)
                    if results[k] is None:
                        results[k] = (status, iters, obj)
                    elif results[k] != (status, iters, obj):
                        same = False
                    if secs is not None:
                        times[k].append(max(secs, 1e-3))
            for k in range(1, len(configs)):
                if results[k] != results[0]:
                    same = False
            line = "%-14s %7d" % (name, n)
            medians = []
            for k in range(len(configs)):
                med = statistics.median(times[k]) if times[k] else float("nan")
                medians.append(med)
                status, iters, _ = results[k]
                line += " | %-18s %6s %8.3f" % (status, iters, med)
            for k in range(1, len(configs)):
                ratio = medians[k] / medians[0] if medians[0] > 0 else float("nan")
                ratios[k - 1].append(ratio)
                line += " | %8.2f" % ratio
            print(line + ("" if same else "  PATH"), flush=True)
        for k in range(1, len(configs)):
            good = [r for r in ratios[k - 1] if r > 0 and not math.isnan(r)]
            if good:
                print("%s / %s: geometric mean %.3f, median %.3f, largest %.3f"
                      % (names[k], names[0], math.exp(sum(math.log(r) for r in good) / len(good)),
                         statistics.median(good), max(good)))
    finally:
        stop_load(load)
        if folder is not None and args.keep is None:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
