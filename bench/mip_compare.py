#!/usr/bin/env python3
"""Branch and bound against CBC on the MIPLIB models, side by side.

For every model of the quick MIPLIB folder and, with --bench, of the harder
one, it runs once each

    mip_heur_trace FILE Threads=1 TimeLimit=T                  (ours, default parameters)
    cbc FILE -sec T -solve                                     (CBC, default)
    cbc FILE -sec T -cuts off -heuristics off -solve           (CBC, the nearest configuration)

and prints per model the status, the objective against optima.tsv, the
explored nodes and the wall-clock seconds of each (an optimal objective more
than 1e-6 relative from the optimum is marked "(within gap)" when the
difference is within the run's own gap, max(MIPGap |objective|, MIPGapAbs),
and "(wrong)" beyond it: ours runs with MIPGap 1e-4 and MIPGapAbs 1e-10
unless --extra sets them, CBC with the gaps of its -ratioGap and
-allowableGap options, 0 without them), and below it the bound
and the seconds at the end of the root: for ours the first progress report
after the root (mip_heur_trace's "root:" line), for CBC its first "After 0
nodes" line; a model settled at the root takes its final bound and seconds.  The quick folder runs
without a time limit of ours unless --time-limit is given; the harder one
always runs with one (300 s by default).  CBC is always called with a time
limit, and every process is stopped 60 s after its limit.

The summary counts, for ours and each CBC configuration, the optimal
answers that are right, within gap and wrong; then, for ours against each
CBC configuration, the shifted geometric mean of the seconds (shift 1 s)
over the models both solve to optimality with the right objective or one
within the run's gap, and their number; then the shifted
geometric mean of the root seconds over the same models, and on how many of
them the root bound of ours is above, equal to (relative 1e-6) or below the
peer's (in the sense of the model: above means tighter when minimizing).

With --threads N the table compares the thread counts instead:

    mip_heur_trace FILE Threads=1 TimeLimit=T                  (ours, one thread)
    mip_heur_trace FILE Threads=N TimeLimit=T                  (ours, N threads)
    cbc FILE -sec T -solve                                     (CBC, default)
    cbc FILE -sec T -threads N -solve                          (CBC, N threads)

and the summary gives the speed-up of ours from 1 to N threads: the
geometric mean of the ratio of seconds over the models that take at least
10 s on one thread, and every model of at least 1 s on one thread that is
more than 10% slower on N.

With --start every model is first solved by ours once, untimed, and its
final solution written as a MIP start file; the table then compares

    mip_heur_trace FILE --start=MST Threads=1                  (ours, given that start)
    cbc FILE -sec T -mipstart START -solve                     (CBC, the same start)

where START holds the values of MST in CBC's solution-file layout, so the
seconds are the time to prove the start optimal.

With --quad the table compares the double and the extended build of ours:

    mip_heur_trace FILE Threads=1 Quad=0 TimeLimit=T           (ours, double)
    mip_heur_trace FILE Threads=1 Quad=1 TimeLimit=T           (ours, 80-bit)
    cbc FILE -sec T -strong 10 -gomory on -solve               (CBC)

with the simplex iterations of each run of ours (node LPs and strong
branching; CBC's are not reported) beside its nodes, and the summary gives
the shifted geometric mean of the seconds (shift 1 s) of both builds over
the models both solve right, their ratio, and every model whose Quad 1
answer is not the optimum that Quad 0 finds.  Nothing is
installed: CBC must be on the PATH (Debian's coinor-cbc).

    ninja -C build/release mip_heur_trace
    bench/mip_compare.py
    bench/mip_compare.py --bench --time-limit 300
    bench/mip_compare.py --models p0033,lseu --extra Presolve=0
    bench/mip_compare.py --start
    bench/mip_compare.py --quad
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
DATA = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "data"))
DEFAULT_PROGRAM = os.path.normpath(os.path.join(HERE, "..", "build", "release", "mip_heur_trace"))

# Status codes of ours, as the host program prints them.
OUR_STATUS = {2: "optimal", 3: "infeasible", 4: "inf_or_unbd", 5: "unbounded", 7: "iter_limit",
              8: "node_limit", 9: "time_limit", 10: "sol_limit", 11: "interrupted"}


class Run:
    """One solve; None where the output did not say."""

    def __init__(self):
        self.status = None
        self.objective = None
        self.nodes = None
        self.seconds = None
        self.root_bound = None
        self.root_seconds = None
        # The gaps the run stops at: relative (to |objective|) and absolute.
        self.mip_gap = 0.0
        self.mip_gap_abs = 0.0
        self.iterations = None


def read_optima(folder):
    optima = {}
    path = os.path.join(folder, "optima.tsv")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2:
                    optima[parts[0]] = float(parts[1])
    return optima


def our_gaps(settings):
    """MIPGap and MIPGapAbs of ours under the NAME=VALUE settings (the last of
    each wins; names are case-insensitive): the defaults 1e-4 and 1e-10."""
    gaps = {"mipgap": 1e-4, "mipgapabs": 1e-10}
    for setting in settings:
        name, eq, value = setting.partition("=")
        if eq and name.lower() in gaps:
            gaps[name.lower()] = float(value)
    return gaps["mipgap"], gaps["mipgapabs"]


def cbc_gaps(options):
    """The -ratioGap and -allowableGap of CBC's options (the last of each
    wins): 0 without them, as CBC's own defaults are."""
    gaps = {"-ratiogap": 0.0, "-allowablegap": 0.0}
    for name, value in zip(options, options[1:]):
        if name.lower() in gaps:
            gaps[name.lower()] = float(value)
    return gaps["-ratiogap"], gaps["-allowablegap"]


def run_ours(program, path, limit, extra, options=(), threads=1):
    argv = [program, path, "Threads=%d" % threads] + list(options) + list(extra)
    if limit is not None:
        argv.append("TimeLimit=%g" % limit)
    began = time.monotonic()
    code, text = run_process(argv, None if limit is None else limit + 60)
    r = Run()
    r.seconds = time.monotonic() - began
    r.mip_gap, r.mip_gap_abs = our_gaps(extra)
    if code is None:
        r.status = "killed"
        return r
    bound = solver_seconds = None
    for line in text.splitlines():
        m = re.match(r"status: (\d+)", line)
        if m:
            r.status = OUR_STATUS.get(int(m.group(1)), "status " + m.group(1))
        m = re.match(r"objective: ([-+0-9.eEinf]+)", line)
        if m and abs(float(m.group(1))) < 1e100:
            r.objective = float(m.group(1))
        m = re.match(r"bound: ([-+0-9.eEinf]+)", line)
        if m:
            bound = float(m.group(1))
        m = re.match(r"nodes: (\d+)", line)
        if m:
            r.nodes = int(m.group(1))
        m = re.match(r"iterations: (\d+)", line)
        if m:
            r.iterations = int(m.group(1))
        m = re.match(r"seconds: ([-+0-9.eE]+)", line)
        if m:
            solver_seconds = float(m.group(1))
        m = re.match(r"root: ([-+0-9.eE]+) [-+0-9.eE]+ [-+0-9.eEinf]+ ([-+0-9.eEinf]+)", line)
        if m:
            r.root_seconds, r.root_bound = float(m.group(1)), float(m.group(2))
    if r.root_seconds is None and r.status is not None:
        r.root_seconds, r.root_bound = solver_seconds, bound
    if r.status is None:
        r.status = "error %s" % code
    return r


def run_cbc(path, limit, options):
    argv = ["cbc", path, "-sec", "%g" % limit] + options + ["-solve"]
    began = time.monotonic()
    code, text = run_process(argv, limit + 60)
    total = None
    r = Run()
    r.seconds = time.monotonic() - began
    r.mip_gap, r.mip_gap_abs = cbc_gaps(options)
    if code is None:
        r.status = "killed"
        return r
    for line in text.splitlines():
        if line.startswith("Result - Optimal solution found"):
            r.status = "optimal"
        elif line.startswith("Result - Stopped on time"):
            r.status = "time_limit"
        elif line.startswith("Result - Problem proven infeasible"):
            r.status = "infeasible"
        elif line.startswith("Result - "):
            r.status = line[len("Result - "):].strip()
        m = re.match(r"Objective value:\s+([-+0-9.eE]+)", line)
        if m:
            r.objective = float(m.group(1))
        m = re.match(r"Enumerated nodes:\s+(\d+)", line)
        if m:
            r.nodes = int(m.group(1))
        m = re.match(r"Cbc0010I After 0 nodes, .* best possible ([-+0-9.eE]+) \(([0-9.]+) seconds\)", line)
        if m and r.root_seconds is None:
            r.root_bound, r.root_seconds = float(m.group(1)), float(m.group(2))
        m = re.match(r"Total time \(CPU seconds\):\s+([0-9.]+)", line)
        if m:
            total = float(m.group(1))
    if r.root_seconds is None and r.status == "optimal":
        r.root_bound, r.root_seconds = r.objective, total
    if r.status is None:
        r.status = "error %s" % code
    return r


def cbc_start_file(mst, out):
    """Writes the name-value lines of a MIP start file in CBC's solution layout."""
    with open(mst) as f, open(out, "w") as g:
        g.write("Stopped on iterations - objective value 0\n")
        k = 0
        for line in f:
            parts = line.split()
            if len(parts) != 2 or line.startswith("#"):
                continue
            g.write("%7d %s %s\n" % (k, parts[0], parts[1]))
            k += 1


def verdict(run, opt):
    """For an optimal answer with a known optimum: "right" within 1e-6
    relative of the optimum, "within gap" farther but within the run's gap
    (the optimum lies between the bound and the objective, at most
    max(MIPGap |objective|, MIPGapAbs) apart), "wrong" beyond; None for
    other runs."""
    if run.status != "optimal" or run.objective is None or opt is None:
        return None
    diff = abs(run.objective - opt)
    slack = 1e-6 * max(1.0, abs(opt))
    if diff <= slack:
        return "right"
    if diff <= max(run.mip_gap * abs(run.objective), run.mip_gap_abs) + slack:
        return "within gap"
    return "wrong"


def solved(run, opt):
    """An optimal answer that is right or within the run's gap."""
    return verdict(run, opt) in ("right", "within gap")


def bench_models(folders, wanted):
    """(name, file, optimum or None, time limit) of every .mps.gz model of the
    (folder, limit) pairs, in name order, restricted to `wanted` when given."""
    for folder, limit in folders:
        path = os.path.join(DATA, folder)
        optima = read_optima(path)
        for fn in sorted(os.listdir(path)):
            if not fn.endswith(".mps.gz"):
                continue
            name = fn[:-len(".mps.gz")]
            if wanted and name not in wanted:
                continue
            yield name, os.path.join(path, fn), optima.get(name), limit


def shifted_geomean(values, shift=1.0):
    if not values:
        return float("nan")
    return math.exp(sum(math.log(v + shift) for v in values) / len(values)) - shift


def cell(run, opt):
    obj = "-" if run.objective is None else "%.6g" % run.objective
    v = verdict(run, opt)
    mark = "" if v is None or v == "right" else " (%s)" % v
    nodes = "-" if run.nodes is None else str(run.nodes)
    return "%-11s %14s%s %9s %8.2f" % (run.status, obj, mark, nodes, run.seconds)


def root_cell(run):
    if run.root_seconds is None:
        return "%-44s" % "root: -"
    bound = "-" if run.root_bound is None else "%.8g" % run.root_bound
    return "%-44s" % ("root: bound %s, %.2f s" % (bound, run.root_seconds))


def root_compare(ours, peer, sense):
    """1 when the root bound of ours is tighter, 0 equal, -1 looser."""
    if ours.root_bound is None or peer.root_bound is None:
        return None
    diff = sense * (ours.root_bound - peer.root_bound)
    if abs(diff) <= 1e-6 * max(1.0, abs(peer.root_bound)):
        return 0
    return 1 if diff > 0 else -1


def model_sense(path):
    """1 for a minimization, -1 when the file says MAX in its OBJSENSE section."""
    import gzip
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        lines = []
        for line in f:
            lines.append(line.strip().upper())
            if line.startswith("ROWS"):
                break
    text = " ".join(lines)
    return -1 if re.search(r"OBJSENSE\s+MAX", text) else 1


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=DEFAULT_PROGRAM)
    ap.add_argument("--bench", action="store_true", help="also the harder MIPLIB folder")
    ap.add_argument("--time-limit", type=float, default=None,
                    help="seconds per model for ours on the quick folder (CBC: 300 when unset)")
    ap.add_argument("--bench-limit", type=float, default=300.0, help="seconds per harder model")
    ap.add_argument("--models", default="", help="comma-separated model names")
    ap.add_argument("--extra", action="append", default=[], help="NAME=VALUE for ours")
    ap.add_argument("--start", action="store_true",
                    help="give both solvers the optimum of a first run of ours as a start")
    ap.add_argument("--threads", type=int, default=0,
                    help="compare ours on 1 and on this many threads (and CBC on as many)")
    ap.add_argument("--quad", action="store_true",
                    help="compare ours under Quad 0 and Quad 1 (and CBC with strong branching"
                         " and Gomory cuts)")
    args = ap.parse_args()
    if args.threads > 1:
        return threads_main(args)
    if args.quad:
        return quad_main(args)
    if not os.path.exists(args.program):
        sys.exit("no host program at %s (ninja -C build/release ksm_example)" % args.program)
    if shutil.which("cbc") is None:
        sys.exit("cbc is not on the PATH (apt-get install coinor-cbc)")

    folders = [("miplib", args.time_limit)]
    if args.bench:
        folders.append(("miplib-bench", args.bench_limit))
    wanted = set(m for m in args.models.split(",") if m)
    configs = [("cbc", []), ("cbc-plain", ["-cuts", "off", "-heuristics", "off"])]
    scratch = tempfile.mkdtemp(prefix="mipcmp")
    mst = os.path.join(scratch, "start.mst")
    cbc_start = os.path.join(scratch, "start.sol")
    if args.start:
        configs = [("cbc-start", ["-mipstart", cbc_start]), ("cbc", [])]
    both = {name: ([], []) for name, _ in configs}
    roots = {name: ([], [], [0, 0, 0]) for name, _ in configs}
    verdicts = {name: {"right": 0, "within gap": 0, "wrong": 0}
                for name in ["ours"] + [c for c, _ in configs]}
    print("%-10s %-12s | %-44s | %-44s | %-44s" % (
        ("model", "optimum", "ours -start", "cbc -mipstart", "cbc") if args.start else
        ("model", "optimum", "ours", "cbc", "cbc -cuts off -heuristics off")))
    for name, file, opt, limit in bench_models(folders, wanted):
        ours_options = []
        if args.start:
            for f in (mst, cbc_start):
                if os.path.exists(f):
                    os.remove(f)
            run_ours(args.program, file, limit, args.extra, ["--write=" + mst])
            if not os.path.exists(mst):
                print("%-10s no solution to start from" % name, flush=True)
                continue
            cbc_start_file(mst, cbc_start)
            ours_options = ["--start=" + mst]
        ours = run_ours(args.program, file, limit, args.extra, ours_options)
        peers = [run_cbc(file, 300.0 if limit is None else limit, options)
                 for _, options in configs]
        print("%-10s %-12s | %s | %s | %s" % (name, "?" if opt is None else "%.10g" % opt,
              cell(ours, opt), cell(peers[0], opt), cell(peers[1], opt)))
        print("%-10s %-12s | %s | %s | %s" % ("", "", root_cell(ours), root_cell(peers[0]),
              root_cell(peers[1])), flush=True)
        sense = model_sense(file)
        for cname, run in [("ours", ours)] + [(c, p) for (c, _), p in zip(configs, peers)]:
            v = verdict(run, opt)
            if v is not None:
                verdicts[cname][v] += 1
        for (cname, _), peer in zip(configs, peers):
            if solved(ours, opt) and solved(peer, opt):
                both[cname][0].append(ours.seconds)
                both[cname][1].append(peer.seconds)
                if ours.root_seconds is not None and peer.root_seconds is not None:
                    roots[cname][0].append(ours.root_seconds)
                    roots[cname][1].append(peer.root_seconds)
                c = root_compare(ours, peer, sense)
                if c is not None:
                    roots[cname][2][1 - c] += 1
    print()
    for cname, counts in verdicts.items():
        print("optimal answers of %-9s %3d right, %3d within gap, %3d wrong"
              % (cname + ":", counts["right"], counts["within gap"], counts["wrong"]))
    for cname, _ in configs:
        ours_t, peer_t = both[cname]
        print("both solved with %-9s %3d models: shifted geometric mean (1 s) ours %.3f s, %s %.3f s"
              % (cname + ":", len(ours_t), shifted_geomean(ours_t), cname, shifted_geomean(peer_t)))
    for cname, _ in configs:
        ours_r, peer_r, (above, equal, below) = roots[cname]
        print("root against %-9s %3d models: shifted geometric mean (1 s) ours %.3f s, %s %.3f s;"
              " root bound of ours tighter on %d, equal on %d, looser on %d"
              % (cname + ":", len(ours_r), shifted_geomean(ours_r), cname, shifted_geomean(peer_r),
                 above, equal, below))
    shutil.rmtree(scratch, ignore_errors=True)


def threads_main(args):
    """Ours on one and on N threads beside CBC on one and on N threads."""
    n = args.threads
    folders = [("miplib", args.time_limit)]
    if args.bench:
        folders.append(("miplib-bench", args.bench_limit))
    wanted = set(m for m in args.models.split(",") if m)
    print("%-10s %-12s | %-44s | %-44s | %-44s | %-44s" % (
        "model", "optimum", "ours Threads=1", "ours Threads=%d" % n, "cbc", "cbc -threads %d" % n))
    ratios, slower = [], []
    for name, file, opt, limit in bench_models(folders, wanted):
        one = run_ours(args.program, file, limit, args.extra)
        many = run_ours(args.program, file, limit, args.extra, threads=n)
        peer_limit = 300.0 if limit is None else limit
        cbc_one = run_cbc(file, peer_limit, [])
        cbc_many = run_cbc(file, peer_limit, ["-threads", str(n)])
        print("%-10s %-12s | %s | %s | %s | %s" % (
            name, "?" if opt is None else "%.10g" % opt, cell(one, opt), cell(many, opt),
            cell(cbc_one, opt), cell(cbc_many, opt)), flush=True)
        if solved(one, opt) and solved(many, opt):
            if one.seconds >= 10.0:
                ratios.append(one.seconds / max(many.seconds, 1e-3))
            if one.seconds >= 1.0 and many.seconds > 1.1 * one.seconds:
                slower.append("%s (%.2f s against %.2f s)" % (name, many.seconds, one.seconds))
    print()
    if ratios:
        mean = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print("speed-up from 1 to %d threads, models of at least 10 s on one: geometric mean %.2f"
              " over %d models" % (n, mean, len(ratios)))
    else:
        print("no model of at least 10 s on one thread solved right on both")
    print("models of at least 1 s more than 10%% slower on %d threads: %s"
          % (n, ", ".join(slower) if slower else "none"))


def quad_cell(run, opt):
    iters = "-" if run.iterations is None else str(run.iterations)
    return "%s %9s" % (cell(run, opt), iters)


def quad_main(args):
    """Ours under Quad 0 and Quad 1 beside CBC with strong branching and Gomory cuts."""
    if not os.path.exists(args.program):
        sys.exit("no host program at %s (ninja -C build/release mip_heur_trace)" % args.program)
    if shutil.which("cbc") is None:
        sys.exit("cbc is not on the PATH (apt-get install coinor-cbc)")
    folders = [("miplib", args.time_limit)]
    if args.bench:
        folders.append(("miplib-bench", args.bench_limit))
    wanted = set(m for m in args.models.split(",") if m)
    print("%-10s %-12s | %-54s | %-54s | %-44s" % (
        "model", "optimum", "ours Quad=0 (status obj nodes s iters)", "ours Quad=1",
        "cbc -strong 10 -gomory on"))
    times = ([], [])
    differing = []
    verdicts = {name: {"right": 0, "within gap": 0, "wrong": 0}
                for name in ("Quad=0", "Quad=1", "cbc")}
    for name, file, opt, limit in bench_models(folders, wanted):
        double = run_ours(args.program, file, limit, args.extra, ["Quad=0"])
        extended = run_ours(args.program, file, limit, args.extra, ["Quad=1"])
        peer = run_cbc(file, 300.0 if limit is None else limit,
                       ["-strong", "10", "-gomory", "on"])
        print("%-10s %-12s | %s | %s | %s" % (
            name, "?" if opt is None else "%.10g" % opt, quad_cell(double, opt),
            quad_cell(extended, opt), cell(peer, opt)), flush=True)
        for cname, run in (("Quad=0", double), ("Quad=1", extended), ("cbc", peer)):
            v = verdict(run, opt)
            if v is not None:
                verdicts[cname][v] += 1
        if solved(double, opt) and solved(extended, opt):
            times[0].append(double.seconds)
            times[1].append(extended.seconds)
        same = (double.objective is not None and extended.objective is not None and
                abs(double.objective - extended.objective)
                <= 1e-6 * max(1.0, abs(double.objective)))
        if extended.status != "optimal" or not same:
            differing.append(name)
    print()
    for cname, counts in verdicts.items():
        print("optimal answers of %-7s %3d right, %3d within gap, %3d wrong"
              % (cname + ":", counts["right"], counts["within gap"], counts["wrong"]))
    g0, g1 = shifted_geomean(times[0]), shifted_geomean(times[1])
    print("both builds solved %d models: shifted geometric mean (1 s) Quad=0 %.3f s, Quad=1 %.3f s,"
          " ratio %.2f" % (len(times[0]), g0, g1, g1 / g0 if g0 > 0 else float("nan")))
    print("models whose Quad=1 answer is not Quad=0's optimum: %s"
          % (", ".join(differing) if differing else "none"))


if __name__ == "__main__":
    main()
