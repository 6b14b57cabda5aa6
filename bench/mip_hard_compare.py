#!/usr/bin/env python3
"""Branch and bound at the hard end: ours on 1 and N threads against HiGHS and CBC, side by side.

Over the quick MIPLIB folder (../shared/data/miplib), the harder one
(../shared/data/miplib-bench) and the generated families of
bench/mip_families.py (capacitated facility location, set covering, bin
packing, lot sizing, at growing sizes), it runs for every model

    mip_heur_trace FILE Threads=1 MIPGap=G TimeLimit=T         (ours, one thread)
    mip_heur_trace FILE Threads=N MIPGap=G TimeLimit=T         (ours, N threads; 8 by default)
    node bench/highs_mip.mjs FILE.mps --gap G --time-limit T    (HiGHS, the npm WebAssembly build,
                                                                 one thread; the file decompressed)
    cbc FILE -sec T -ratioGap G -solve                          (CBC, one thread)

(G is --gap, 1e-4 by default, the default gap of ours and HiGHS) and prints
per model the status, the objective, the nodes and the seconds of each: for
ours and CBC the wall-clock seconds of the process, for HiGHS its read plus
its run (without starting node).  The objective is judged against the
optimum of the folder's optima.tsv, for a generated model against the best
objective that HiGHS or CBC proved optimal (or, when neither did, the best
one any of the four found): "(within gap)" when off by more than 1e-6
relative but within the run's own gap, "(wrong)" beyond; a generated model
on which two runs proving optimality disagree beyond their gaps, or one
claims infeasibility beside an optimal one, is listed as a disagreement.

The summary gives for every set (miplib, miplib-bench, and each family)
and for both MIPLIB folders together, for ours at one thread against HiGHS
and against CBC:

  - the shifted geometric means (shift 1 s) of the seconds over the models
    both solve right (optimal, right or within gap), their ratio ours/peer,
    and the worst ratio of a single model;
  - the same over every model that at least one of the two solves right,
    a run that does not counting at the time limit;

both on the wall-clock seconds and on the CPU seconds of the runs (user
and system of the process; HiGHS's own over its read and run), which on a
loaded machine move much less for a one-thread run; and the speed-up of
ours from 1 to N threads (wall-clock), the geometric mean of
seconds(1) / seconds(N) over the models both solve right that take at
least 10 s on one thread and over those of at least 1 s, with the lowest
ratio of each, and the models only one of the two solves.

Every finished run is appended to the --results file (JSON lines) as it
ends; a later call with the same file reuses the runs recorded there
instead of running them again, so a long run can be split or resumed.
--reuse-t1 FILE reads the one-thread runs of ours from a table of
bench/distributed_compare.py (its "local Threads=1" column) instead of
running them.  --jobs K runs up to K one-thread processes at once, beside one run
of N threads at a time (the N-thread runs go one after the other in a lane
of their own); the seconds are then measured on a loaded machine.  CBC is always called with a time limit, and every process is
stopped 60 s after its limit.

    ninja -C build/release mip_heur_trace
    (cd bench/highs-js && npm ci)
    bench/mip_hard_compare.py --time-limit 300
    bench/mip_hard_compare.py --sets families --sizes cfl:10x50,cfl:20x100 --time-limit 60
    bench/mip_hard_compare.py --sets miplib-bench --reuse-t1 dist300.txt --results runs.jsonl
"""

import argparse
import gzip
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import mip_compare as mc  # noqa: E402
import mip_families  # noqa: E402

HIGHS_STATUS = {"Optimal": "optimal", "Time limit reached": "time_limit", "Infeasible": "infeasible",
                "Primal infeasible or unbounded": "inf_or_unbd", "Unbounded": "unbounded"}
CONFIGS = ("ours1", "oursN", "highs", "cbc")


_cpu = threading.local()


def run_process_cpu(argv, timeout):
    """run_process of presolve_compare.py that also keeps the process's CPU
    seconds (user and system, all its threads) in _cpu.seconds."""
    _cpu.seconds = None
    try:
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
    except OSError as exc:
        return -1, str(exc)
    chunks = []
    reader = threading.Thread(target=lambda: chunks.append(p.stdout.read()))
    reader.start()
    killed = []

    def kill():
        killed.append(True)
        p.kill()
    timer = threading.Timer(timeout, kill) if timeout else None
    if timer:
        timer.start()
    _, status, usage = os.wait4(p.pid, 0)
    if timer:
        timer.cancel()
    p.returncode = os.waitstatus_to_exitcode(status)
    reader.join()
    p.stdout.close()
    _cpu.seconds = usage.ru_utime + usage.ru_stime
    text = b"".join(chunks).decode("utf-8", errors="replace")
    return (None if killed else p.returncode), text


# The runs of ours and CBC in mip_compare.py go through this one too.
mc.run_process = run_process_cpu


def run_highs(path, limit, gap, scratch):
    """HiGHS (npm, WebAssembly) on the model; .gz files are decompressed first."""
    if path.endswith(".gz"):
        plain = os.path.join(scratch, os.path.basename(path)[:-3])
        if not os.path.exists(plain):
            with gzip.open(path, "rb") as f, open(plain + ".tmp", "wb") as g:
                shutil.copyfileobj(f, g)
            os.replace(plain + ".tmp", plain)
        path = plain
    script = os.path.join(HERE, "highs_mip.mjs")
    began = time.monotonic()
    code, text = run_process_cpu(["node", script, path, "--time-limit", "%g" % limit,
                              "--gap", "%g" % gap], limit + 60)
    r = mc.Run()
    r.seconds = time.monotonic() - began
    r.cpu = None
    r.mip_gap, r.mip_gap_abs = gap, 1e-6
    if code is None:
        r.status = "killed"
        return r
    fields = dict(re.findall(r"^(\w+): (.*)$", text, re.M))
    if code != 0 or "status" not in fields:
        r.status = "error %s" % code
        return r
    r.status = HIGHS_STATUS.get(fields["status"].strip(), fields["status"].strip().lower())
    try:
        obj = float(fields.get("objective", "nan"))
        if math.isfinite(obj) and abs(obj) < 1e100:
            r.objective = obj
        r.nodes = int(fields["nodes"]) if fields.get("nodes", "").isdigit() else None
        r.seconds = float(fields["read"]) + float(fields["solve"])
        # The CPU seconds of the read and the run alone, without starting node
        # and compiling the WebAssembly (about a second of CPU on other threads).
        r.cpu = float(fields["cpu"])
    except (KeyError, ValueError):
        pass
    return r


def run_config(config, path, limit, args, scratch):
    r = run_config_plain(config, path, limit, args, scratch)
    if getattr(r, "cpu", None) is None:
        r.cpu = _cpu.seconds
    return r


def run_config_plain(config, path, limit, args, scratch):
    if config == "ours1":
        return mc.run_ours(args.program, path, limit, ["MIPGap=%g" % args.gap])
    if config == "oursN":
        return mc.run_ours(args.program, path, limit, ["MIPGap=%g" % args.gap], threads=args.threads)
    if config == "highs":
        return run_highs(path, limit, args.gap, scratch)
    return mc.run_cbc(path, limit, ["-ratioGap", "%g" % args.gap])


def run_to_dict(r):
    return {k: getattr(r, k, None) for k in ("status", "objective", "nodes", "seconds", "cpu",
                                             "mip_gap", "mip_gap_abs")}


def dict_to_run(d):
    r = mc.Run()
    for k, v in d.items():
        setattr(r, k, v)
    return r


def read_distributed_table(path, column="local Threads=1"):
    """{model: Run} from the named column of a bench/distributed_compare.py table."""
    runs = {}
    with open(path) as f:
        lines = f.read().splitlines()
    index = None
    for line in lines:
        cells = [c.strip() for c in line.split("|")]
        if index is None:
            if column in cells:
                index = cells.index(column)
            continue
        if len(cells) <= index or not cells[0] or cells[0].startswith("-"):
            continue
        words = re.sub(r"\((within gap|wrong)\)", "", cells[index]).split()
        if len(words) < 4:
            continue
        r = mc.Run()
        r.status = words[0]
        r.objective = None if words[1] == "-" else float(words[1])
        r.nodes = None if words[-2] == "-" else int(words[-2])
        r.seconds = float(words[-1])
        r.mip_gap, r.mip_gap_abs = 1e-4, 1e-10
        runs[cells[0]] = r
    return runs


class Lanes:
    """Two queues of jobs: one served by `width` worker threads (the one-thread
    runs), the other by one (the runs of N threads, one at a time)."""

    def __init__(self, width):
        self.queues = ([], [])
        self.widths = (width, 1)

    def submit(self, lane, fn):
        self.queues[lane].append(fn)

    def run(self):
        lock = threading.Lock()

        def worker(queue):
            while True:
                with lock:
                    if not queue:
                        return
                    fn = queue.pop(0)
                fn()
        threads = [threading.Thread(target=worker, args=(q,))
                   for q, w in zip(self.queues, self.widths) for _ in range(w)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()


def model_list(args, scratch):
    """[(set, name, path, optimum or None)] in the order of the sets."""
    wanted = set(m for m in args.models.split(",") if m)
    out = []
    for s in args.sets.split(","):
        if s in ("miplib", "miplib-bench"):
            for name, path, opt, _ in mc.bench_models([(s, None)], wanted):
                out.append((s, name, path, opt))
        elif s == "families":
            sizes = mip_families.parse_sizes(args.sizes) if args.sizes else mip_families.default_sizes()
            outdir = args.family_dir or os.path.join(scratch, "families")
            for fam, name, path in mip_families.generate(outdir, sizes, args.seed):
                if not wanted or name in wanted:
                    out.append((fam, name, path, None))
        else:
            sys.exit("unknown set %r (miplib, miplib-bench, families)" % s)
    return out


def tolerance(run):
    return max(run.mip_gap * abs(run.objective), run.mip_gap_abs)


def reference(runs):
    """The best objective HiGHS or CBC proved optimal, else the best any run found
    (minimization), and a disagreement text or None."""
    proved = [(c, r) for c, r in runs.items() if r.status == "optimal" and r.objective is not None]
    peers = [r.objective for c, r in proved if c in ("highs", "cbc")]
    found = [r.objective for r in runs.values() if r.objective is not None]
    ref = min(peers) if peers else (min(found) if found else None)
    note = None
    for c1, r1 in proved:
        for c2, r2 in proved:
            slack = max(tolerance(r1), tolerance(r2)) + 1e-6 * max(1.0, abs(r1.objective))
            if c1 < c2 and abs(r1.objective - r2.objective) > slack:
                note = "objectives differ: " + ", ".join("%s %.10g" % (c, r.objective)
                                                         for c, r in proved)
    infeasible = [c for c, r in runs.items() if r.status in ("infeasible", "inf_or_unbd")]
    if proved and infeasible:
        note = "%s optimal, %s infeasible" % (",".join(c for c, _ in proved), ",".join(infeasible))
    # A run that found a point better than a proved optimum (beyond the gaps) is wrong too.
    for c, r in runs.items():
        if r.objective is not None and proved:
            best_proved = min(p.objective for _, p in proved)
            if r.objective < best_proved - max(tolerance(p) for _, p in proved) - 1e-6 * max(1.0, abs(best_proved)):
                note = "%s found %.10g below the proved optimum %.10g" % (c, r.objective, best_proved)
    return ref, note


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else float("nan")


def ratio_summary(label, rows, peer, limit, measure="seconds"):
    """Lines comparing ours at one thread with the peer on the rows
    [(name, {config: Run}, reference)], by the runs' wall "seconds" or "cpu"
    seconds (models whose runs lack the measure are left out)."""
    both, either = ([], [], None), ([], [], None)

    def add(acc, name, to, tp):
        worst = acc[2]
        rr = (to + 1.0) / (tp + 1.0)
        acc[0].append(to)
        acc[1].append(tp)
        if worst is None or rr > worst[0]:
            worst = (rr, name, to / max(tp, 1e-3))
        return acc[0], acc[1], worst
    for name, runs, opt in rows:
        o, p = runs.get("ours1"), runs.get(peer)
        if o is None or p is None:
            continue
        to, tp = getattr(o, measure, None), getattr(p, measure, None)
        if to is None or tp is None:
            continue
        so, sp = mc.solved(o, opt), mc.solved(p, opt)
        if so and sp:
            both = add(both, name, to, tp)
        if so or sp:
            either = add(either, name, to if so else max(to, limit), tp if sp else max(tp, limit))
    out = []
    unit = "s" if measure == "seconds" else "cpu s"
    for acc, what in ((both, "both solved"), (either, "either solved")):
        if not acc[0]:
            out.append("  %-14s ours/%-5s %-13s: no model (%s)" % (label, peer, what, unit))
            continue
        go, gp = mc.shifted_geomean(acc[0]), mc.shifted_geomean(acc[1])
        out.append("  %-14s ours/%-5s %-13s %3d (%s): sgm %8.3f / %8.3f = %5.2f; worst %s %.2f"
                   " (shifted %.2f)" % (label, peer, what, len(acc[0]), unit, go, gp,
                                        go / gp if gp > 0 else float("nan"), acc[2][1], acc[2][2],
                                        acc[2][0]))
    return out


def threads_summary(label, rows, n):
    out = []
    for floor in (10.0, 1.0):
        ratios = []
        for name, runs, opt in rows:
            o, m = runs.get("ours1"), runs.get("oursN")
            if o is None or m is None or not (mc.solved(o, opt) and mc.solved(m, opt)):
                continue
            if o.seconds >= floor:
                ratios.append((o.seconds / max(m.seconds, 1e-3), name))
        if ratios:
            low = min(ratios)
            out.append("  %-14s Threads %d/1 on %2d models >= %g s at one thread: geometric mean"
                       " speed-up %.2f, lowest %s %.2f, highest %s %.2f"
                       % (label, n, len(ratios), floor, geomean([r for r, _ in ratios]), low[1],
                          low[0], max(ratios)[1], max(ratios)[0]))
        else:
            out.append("  %-14s Threads %d/1: no model >= %g s at one thread solved by both"
                       % (label, n, floor))
    # Models that only one of the two thread counts solves within the limit.
    one_sided = []
    for name, runs, opt in rows:
        o, m = runs.get("ours1"), runs.get("oursN")
        if o is None or m is None or mc.solved(o, opt) == mc.solved(m, opt):
            continue
        one_sided.append("%s (Threads 1 %s %.1f s, Threads %d %s %.1f s)" % (
            name, o.status, o.seconds, n, m.status, m.seconds))
    if one_sided:
        out.append("  %-14s solved by one thread count only: %s" % (label, "; ".join(one_sided)))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=mc.DEFAULT_PROGRAM)
    ap.add_argument("--sets", default="miplib,miplib-bench,families")
    ap.add_argument("--sizes", default="", help="family:AxB,... of bench/mip_families.py"
                                               " (default: its whole ladder)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--family-dir", default="", help="where to write the generated models")
    ap.add_argument("--models", default="", help="comma-separated model names")
    ap.add_argument("--time-limit", type=float, default=300.0)
    ap.add_argument("--gap", type=float, default=1e-4, help="relative MIP gap of every solver")
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--configs", default=",".join(CONFIGS),
                    help="which columns to run: ours1, oursN, highs, cbc")
    ap.add_argument("--reuse-t1", default="", help="distributed_compare.py table whose"
                                                   " 'local Threads=1' column gives ours1")
    ap.add_argument("--results", default="", help="JSON lines file of runs, appended and reused")
    ap.add_argument("--jobs", type=int, default=1, help="one-thread processes at once (beside one N-thread run)")
    args = ap.parse_args()
    if not os.path.exists(args.program):
        sys.exit("no host program at %s (ninja -C build/release mip_heur_trace)" % args.program)
    if shutil.which("cbc") is None:
        sys.exit("cbc is not on the PATH (apt-get install coinor-cbc)")
    if not os.path.isdir(os.path.join(HERE, "highs-js", "node_modules", "highs")):
        sys.exit("no npm package highs: run npm ci in %s" % os.path.join(HERE, "highs-js"))
    configs = [c for c in args.configs.split(",") if c]
    scratch = tempfile.mkdtemp(prefix="miphard")
    models = model_list(args, scratch)

    done = {}
    if args.results and os.path.exists(args.results):
        with open(args.results) as f:
            for line in f:
                d = json.loads(line)
                if d.get("limit") == args.time_limit and d.get("gap") == args.gap and \
                        d.get("threads", args.threads) == args.threads:
                    done[(d["model"], d["config"])] = dict_to_run(d["run"])
    reused = read_distributed_table(args.reuse_t1) if args.reuse_t1 else {}
    lock = threading.Lock()
    lanes = Lanes(max(1, args.jobs))
    for _, name, path, _ in models:
        if name in reused and (name, "ours1") not in done:
            done[(name, "ours1")] = reused[name]
        for c in configs:
            if (name, c) in done:
                continue

            def job(name=name, path=path, c=c):
                r = run_config(c, path, args.time_limit, args, scratch)
                with lock:
                    done[(name, c)] = r
                    print("  done %-22s %-6s %-11s %s %.2f s" % (name, c, r.status, r.objective,
                                                                r.seconds), file=sys.stderr,
                          flush=True)
                    if args.results:
                        with open(args.results, "a") as f:
                            f.write(json.dumps({"model": name, "config": c, "limit": args.time_limit,
                                                "gap": args.gap, "threads": args.threads,
                                                "run": run_to_dict(r)}) + "\n")
            lanes.submit(1 if c == "oursN" else 0, job)
    lanes.run()

    n = args.threads
    heads = {"ours1": "ours Threads=1", "oursN": "ours Threads=%d" % n, "highs": "HiGHS (npm wasm)",
             "cbc": "cbc"}
    print("time limit %g s, gap %g; columns: status objective nodes seconds cpu-seconds"
          % (args.time_limit, args.gap))
    print("%-22s %-14s | %s" % ("model", "optimum", " | ".join("%-52s" % heads[c] for c in CONFIGS)))
    by_set = {}
    disagreements = []
    for s, name, path, opt in models:
        runs = {c: done[(name, c)] for c in CONFIGS if (name, c) in done}
        ref = opt
        if opt is None:
            ref, note = reference(runs)
            if note:
                disagreements.append("%s: %s" % (name, note))
        cells = []
        for c in CONFIGS:
            r = runs.get(c)
            cpu = "" if r is None or getattr(r, "cpu", None) is None else " %7.2f" % r.cpu
            cells.append("%-52s" % ("-" if r is None else mc.cell(r, ref) + cpu))
        label = "%.10g" % ref if ref is not None else "?"
        if opt is None and ref is not None:
            label += "*"
        print("%-22s %-14s | %s" % (name, label, " | ".join(cells)), flush=True)
        by_set.setdefault(s, []).append((name, runs, ref))
    print("(* best objective of the peers, not a known optimum)")
    print()
    counts = {c: {"right": 0, "within gap": 0, "wrong": 0, "unsolved": 0} for c in CONFIGS}
    for rows in by_set.values():
        for name, runs, ref in rows:
            for c, r in runs.items():
                v = mc.verdict(r, ref)
                counts[c][v if v is not None else "unsolved"] += 1
    for c in CONFIGS:
        k = counts[c]
        print("%-18s %3d right, %3d within gap, %3d wrong, %3d not solved" % (
            heads[c] + ":", k["right"], k["within gap"], k["wrong"], k["unsolved"]))
    print("disagreements on generated models: %s" % ("; ".join(disagreements) if disagreements
                                                      else "none"))
    print()
    groups = list(by_set.items())
    if "miplib" in by_set and "miplib-bench" in by_set:
        groups.append(("both MIPLIB", by_set["miplib"] + by_set["miplib-bench"]))
    fams = [rows for s, rows in by_set.items() if s not in ("miplib", "miplib-bench")]
    if len(fams) > 1:
        groups.append(("all generated", [r for rows in fams for r in rows]))
    for label, rows in groups:
        for measure in ("seconds", "cpu"):
            for peer in ("highs", "cbc"):
                for line in ratio_summary(label, rows, peer, args.time_limit, measure):
                    print(line)
        for line in threads_summary(label, rows, n):
            print(line)
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
