#!/usr/bin/env python3
"""Side-by-side comparison of our simplex with the CLP solver on the netlib LPs.

For every model of the netlib folder it runs

    clp FILE -presolve off -dualsimplex          (or -primalsimplex)
    <example program> FILE Method=1 Presolve=0   (or Method=0)

or, with --default, both solvers' default pipelines with their presolve:

    clp FILE -solve
    <example program> FILE

measures the wall time of each process, reads status, objective, iterations
and solve time from their output, and prints per model the iterations and
times of both, the ratios (ours / CLP), whether the objectives agree with
each other and with optima.tsv, and at the end the geometric means of the
ratios.  Nothing is installed: CLP must be on the PATH (see bench/README.md).

    bench/clp_compare.py --example build/release/ksm_example
    bench/clp_compare.py --clp-only                 # CLP alone
    bench/clp_compare.py --primal --models afiro,sc50a
    bench/clp_compare.py --default                  # both defaults, presolve on
"""

import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DATA = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "data", "netlib"))

# Smallest time used in a ratio: the reported times have millisecond
# resolution and tiny models solve in less.
TIME_FLOOR = 1e-3
# Runs longer than this (wall seconds) make the second total of the summary.
LONG_RUN = 0.1

NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?"


class Result:
    """What one solver run produced; None where the output did not say."""

    def __init__(self):
        self.status = None  # "optimal", "infeasible", "unbounded", "stopped", "error", ...
        self.objective = None
        self.iterations = None
        self.time = None  # solve time reported by the program
        self.wall = None  # wall time of the whole process, measured here
        self.note = ""


def run_process(argv, timeout):
    """Runs argv with stdin closed; returns (exit code, output text, wall seconds)."""
    start = time.monotonic()
    try:
        proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout)
        code, out = proc.returncode, proc.stdout
    except subprocess.TimeoutExpired as exc:
        code, out = None, exc.stdout or b""
    except OSError as exc:
        return -1, str(exc), time.monotonic() - start
    wall = time.monotonic() - start
    return code, out.decode("utf-8", errors="replace"), wall


def classify(text):
    """A status word from a status line or keyword."""
    t = text.lower()
    if "optimal" in t and "not" not in t and "sub" not in t:
        return "optimal"
    if "unbounded" in t or "dual infeasible" in t:
        return "unbounded"
    if "infeasible" in t:
        return "infeasible"
    if "stopped" in t or "limit" in t or "interrupt" in t:
        return "stopped"
    if "numeric" in t:
        return "numeric"
    return None


def parse_clp(text):
    """Reads CLP's summary lines.

    CLP closes a solve with lines such as
        Optimal objective -464.7531429 - 18 iterations time 0.012
        Primal infeasible - objective value 0
        Dual infeasible - objective value ...
        Stopped on iterations - objective value ...
    and usually a line "... - N iterations time T" with the counts.  The
    last matching line wins, so an earlier phase's report does not count.
    """
    r = Result()
    for line in text.splitlines():
        s = line.strip()
        m = re.match(r"Optimal objective\s+(" + NUMBER + r")", s)
        if m:
            r.status = "optimal"
            r.objective = float(m.group(1))
        elif re.match(r"(Primal|Dual) infeasible|Problem is (primal |dual )?infeasible|"
                      r"Stopped|Problem is unbounded", s):
            r.status = classify(s)
            m = re.search(r"objective value\s+(" + NUMBER + r")", s)
            if m:
                r.objective = float(m.group(1))
        m = re.search(r"(\d+)\s+iterations?\b", s)
        if m and (r.status is not None or "time" in s):
            r.iterations = int(m.group(1))
        m = re.search(r"iterations?\s+time\s+(" + NUMBER + r")", s)
        if m:
            r.time = float(m.group(1))
    return r


def parse_ours(text):
    """Reads the example program's summary.

    Accepts "key: value", "key = value" or "key value" lines for status, objective,
    iterations and time (runtime, seconds), in any case and order, and the
    log lines "Solved in N iterations and T seconds" and "Optimal objective
    X".  The last value of each wins.
    """
    r = Result()
    key_value = re.compile(r"^\s*([A-Za-z][A-Za-z _]*?)\s*(?:[:=]|\s)\s*(.+?)\s*$")
    for line in text.splitlines():
        m = key_value.match(line)
        if m:
            key = m.group(1).strip().lower().replace(" ", "_")
            value = m.group(2)
            num = re.match(NUMBER, value)
            if key in ("status", "optimization_status"):
                word = classify(value)
                if word is None and num:
                    word = {2: "optimal", 3: "infeasible", 4: "inf_or_unbd", 5: "unbounded",
                            7: "stopped", 8: "stopped", 9: "stopped",
                            12: "numeric"}.get(int(float(num.group(0))), "code " + num.group(0))
                r.status = word or value.split()[0].lower()
                continue
            if num and key in ("objective", "objval", "obj", "objective_value"):
                r.objective = float(num.group(0))
                continue
            if num and key in ("iterations", "itercount", "iter_count", "simplex_iterations"):
                r.iterations = int(float(num.group(0)))
                continue
            if num and key in ("time", "runtime", "seconds", "solve_time"):
                r.time = float(num.group(0))
                continue
        m = re.search(r"Solved in\s+(\d+)\s+iterations?\s+and\s+(" + NUMBER + r")\s+seconds", line)
        if m:
            r.iterations = int(m.group(1))
            r.time = float(m.group(2))
        m = re.match(r"\s*Optimal objective\s+(" + NUMBER + r")", line)
        if m:
            r.status = "optimal"
            r.objective = float(m.group(1))
    return r


def solve(argv, parser, timeout):
    code, out, wall = run_process(argv, timeout)
    r = parser(out) if code is not None and code >= 0 else Result()
    r.wall = wall
    if code is None:
        r.status, r.note = "stopped", "timeout"
    elif code < 0 and code != -1:
        r.status, r.note = "error", "signal %d" % -code
    elif code == -1:
        r.status, r.note = "error", out.strip()
    elif code != 0 and r.status is None:
        r.status, r.note = "error", "exit %d" % code
    if r.status is None:
        r.status = "unknown"
    return r


def read_optima(folder):
    optima = {}
    path = os.path.join(folder, "optima.tsv")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.strip().split("\t")
                if len(parts) == 2:
                    try:
                        optima[parts[0].lower()] = float(parts[1])
                    except ValueError:
                        pass
    return optima


def agrees(a, b, rel=1e-6):
    return a is not None and b is not None and abs(a - b) <= rel * max(1.0, abs(b))


def fmt(v, spec):
    return format(v, spec) if v is not None else "-"


def geomean(values):
    values = [v for v in values if v is not None and v > 0]
    if not values:
        return None
    return math.exp(sum(math.log(v) for v in values) / len(values))


def model_name(path):
    base = os.path.basename(path)
    for ext in (".gz", ".mps", ".MPS"):
        if base.endswith(ext):
            base = base[: -len(ext)]
    return base


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--data", default=DEFAULT_DATA, help="folder of *.mps.gz models (netlib)")
    ap.add_argument("--clp", default="clp", help="CLP executable (default: clp on the PATH)")
    ap.add_argument("--example", default=None,
                    help="our example program (default: build/release/ksm_example if present)")
    ap.add_argument("--clp-only", action="store_true", help="run CLP alone")
    ap.add_argument("--primal", action="store_true",
                    help="primal simplex: -primalsimplex against Method=0")
    ap.add_argument("--default", action="store_true",
                    help="the default pipelines with presolve: clp -solve against no parameters")
    ap.add_argument("--models", default=None, help="comma-separated model names to run")
    ap.add_argument("--timeout", type=float, default=600.0, help="seconds per run (default 600)")
    ap.add_argument("--extra", action="append", default=[],
                    help="further NAME=VALUE argument for our program (repeatable)")
    args = ap.parse_args(argv)

    clp = shutil.which(args.clp)
    if clp is None:
        print("clp not found; install it with: apt-get install -y -q coinor-clp", file=sys.stderr)
        return 2
    example = None
    if not args.clp_only:
        example = args.example
        if example is None:
            for cand in ("build/release/ksm_example", "build/Release/ksm_example"):
                p = os.path.join(HERE, "..", cand)
                if os.path.exists(p):
                    example = os.path.normpath(p)
                    break
        if example is None or not os.path.exists(example):
            print("example program not found; build it (ninja -C build/release ksm_example) and "
                  "pass --example PATH, or use --clp-only", file=sys.stderr)
            return 2
    if not os.path.isdir(args.data):
        print("no model folder %s" % args.data, file=sys.stderr)
        return 2

    files = sorted(f for f in os.listdir(args.data) if f.endswith(".mps.gz") or f.endswith(".mps"))
    if args.models:
        wanted = {m.strip().lower() for m in args.models.split(",") if m.strip()}
        files = [f for f in files if model_name(f).lower() in wanted]
    optima = read_optima(args.data)
    if args.default:
        clp_args = ["-solve"]
        our_args = []
        setting = "default pipelines, presolve on"
    else:
        clp_args = ["-presolve", "off", "-primalsimplex" if args.primal else "-dualsimplex"]
        our_args = ["Method=0" if args.primal else "Method=1", "Presolve=0"]
        setting = "%s simplex, presolve off" % ("primal" if args.primal else "dual")

    print("%s; times in seconds (t: reported solve time, wall: whole process); ratios are "
          "ours / CLP" % setting)
    if example is None:
        header = "%-10s %-10s %8s %8s %8s %6s" % ("model", "clp", "iter", "t", "wall", "obj")
    else:
        header = ("%-10s %-10s %8s %8s %8s %-10s %8s %8s %8s %7s %7s %7s %6s"
                  % ("model", "clp", "iter", "t", "wall", "ours", "iter", "t", "wall",
                     "it-rat", "t-rat", "w-rat", "obj"))
    print(header)
    print("-" * len(header))

    it_ratios, t_ratios, w_ratios = [], [], []
    walls = []  # (CLP, ours) wall seconds of the models both solved
    failures = 0
    for f in files:
        path = os.path.join(args.data, f)
        name = model_name(f)
        known = optima.get(name.lower())
        c = solve([clp, path] + clp_args, parse_clp, args.timeout)
        c_ok = c.status == "optimal" and (known is None or agrees(c.objective, known))
        if example is None:
            obj = "ok" if c_ok else ("?" if c.status == "optimal" else "-")
            print("%-10s %-10s %8s %8s %8s %6s %s" % (
                name, c.status, fmt(c.iterations, "d"), fmt(c.time, ".3f"), fmt(c.wall, ".3f"),
                obj, c.note))
            failures += not c_ok
            continue
        o = solve([example, path] + our_args + args.extra, parse_ours, args.timeout)
        o_ok = o.status == "optimal" and (known is None or agrees(o.objective, known))
        both = c.status == "optimal" and o.status == "optimal"
        it_r = t_r = w_r = None
        if both:
            if c.iterations and o.iterations is not None:
                it_r = max(o.iterations, 1) / max(c.iterations, 1)
            if c.time is not None and o.time is not None:
                t_r = max(o.time, TIME_FLOOR) / max(c.time, TIME_FLOOR)
            w_r = max(o.wall, TIME_FLOOR) / max(c.wall, TIME_FLOOR)
            it_ratios.append(it_r)
            t_ratios.append(t_r)
            w_ratios.append(w_r)
            walls.append((c.wall, o.wall))
        if both and agrees(o.objective, c.objective) and (o_ok or known is None):
            obj = "same"
        elif both:
            obj = "DIFF"
        else:
            obj = "-"
        failures += not o_ok
        note = " ".join(x for x in (c.note and "clp " + c.note, o.note and "ours " + o.note) if x)
        print("%-10s %-10s %8s %8s %8s %-10s %8s %8s %8s %7s %7s %7s %6s %s" % (
            name, c.status, fmt(c.iterations, "d"), fmt(c.time, ".3f"), fmt(c.wall, ".3f"),
            o.status, fmt(o.iterations, "d"), fmt(o.time, ".3f"), fmt(o.wall, ".3f"),
            fmt(it_r, ".2f"), fmt(t_r, ".2f"), fmt(w_r, ".2f"), obj, note))

    print("-" * len(header))
    if example is not None:
        g_it, g_t, g_w = geomean(it_ratios), geomean(t_ratios), geomean(w_ratios)
        print("geometric means over %d models solved by both: iterations %s, time %s, wall %s"
              % (len(w_ratios), fmt(g_it, ".3f"), fmt(g_t, ".3f"), fmt(g_w, ".3f")))
        # Totals: the ratio of the summed wall times, over all those models
        # and over those where either run took more than LONG_RUN seconds
        # (the small models' times are mostly process start and file read).
        for label, pairs in (("all", walls),
                             ("above %.1f s" % LONG_RUN,
                              [w for w in walls if max(w) > LONG_RUN])):
            c_sum = sum(w[0] for w in pairs)
            o_sum = sum(w[1] for w in pairs)
            print("total wall, %s (%d models): CLP %.3f s, ours %.3f s, ratio %s"
                  % (label, len(pairs), c_sum, o_sum,
                     fmt(o_sum / c_sum if c_sum > 0 else None, ".3f")))
    print("%d of %d models not solved to the known optimum%s"
          % (failures, len(files), "" if example is None else " by ours"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
