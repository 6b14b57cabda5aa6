#!/usr/bin/env python3
"""Our root cut loop against CBC's on the MIPLIB models: root gap closed, root time, full solves.

For every model of the quick MIPLIB folder and, with --bench, of the harder
one, it runs (T = the time limit, 300 s by default, --time-limit)

    cbc FILE -sec T -initialSolve -solu TMP                     (the LP bound)
    ksm_example Threads=1 NodeLimit=1 TimeLimit=T [CLASS] FILE  (our root)
    cbc FILE -sec T [CLASS] -maxNodes 0 -solve                  (CBC's root)
    mip_heur_trace FILE Threads=1 TimeLimit=T                   (our full solve)
    mip_heur_trace FILE Threads=8 TimeLimit=T
    cbc FILE -sec T -solve                                      (CBC's full solve)
    cbc FILE -sec T -threads 108 -solve                         (8 threads, deterministic)
    mip_heur_trace FILE Threads=1 Cuts=3 TimeLimit=T            (against cbc's full solve)

The root runs take the default cut settings and then each class alone:

    class      ours                             CBC
    default    (defaults)                       (defaults)
    cover      Cuts=0 CoverCuts=2               -cutsOnOff off -knapsackCuts on
    implied    Cuts=0 ImpliedCuts=2             -cutsOnOff off -probingCuts on
    projimpl   Cuts=0 ProjImpliedCuts=2         -
    clique     Cuts=0 CliqueCuts=2              -cutsOnOff off -cliqueCuts on
    mastknap   Cuts=0 MasterKnapsackCuts=2      -
    gubcover   Cuts=0 GUBCoverCuts=2            -
    gomory     Cuts=0 GomoryPasses=5            -cutsOnOff off -gomoryCuts on
    mir        Cuts=0 MIRCuts=2                 -cutsOnOff off -mixedIntegerRoundingCuts on
    twomir     Cuts=0 MIRCuts=2                 -cutsOnOff off -twoMirCuts on
    flowcover  Cuts=0 FlowCoverCuts=2           -cutsOnOff off -flowCoverCuts on
    strongcg   Cuts=0 StrongCGCuts=2            -
    mixing     Cuts=0 MixingCuts=2              -
    flowpath   Cuts=0 FlowPathCuts=2            -
    dualimpl   Cuts=0 DualImpliedCuts=2         -
    pairvar    Cuts=0 KEST_PAR_PAIRVARCUT=2     -
    zerohalf   Cuts=0 ZeroHalfCuts=2            -cutsOnOff off -zeroHalfCuts on
    modk       Cuts=0 ModKCuts=2                -
    network    Cuts=0 NetworkCuts=2             -
    infproof   Cuts=0 InfProofCuts=2            -
    relaxlift  Cuts=0 RelaxLiftCuts=2           -
    bqp        Cuts=0 BQPCuts=2                 -
    psd        Cuts=0 PSDCuts=2                 -
    widesplit  Cuts=0 KEST_PAR_WIDESPLITCUTS=2  -
    liftproj   Cuts=0 LiftProjectCuts=2         -cutsOnOff off -liftAndProjectCuts on
    redsplit   Cuts=0 LiftProjectCuts=2         -cutsOnOff off -reduceAndSplitCuts on
    rlt        Cuts=0 RLTCuts=2                 -
    conflict   Cuts=0 KEST_PAR_KSMCUT1=2        -
    submip     Cuts=0 SubMIPCuts=2              -
    relsubmip  Cuts=0 KEST_PAR_RELSUBMIPCUTS=2  -
    mipsep     Cuts=0 MIPSepCuts=2              -
    weaksymm   Cuts=0 KEST_PAR_WEAKSYMMCUTS=2   -
    nocomb     the eight classes above at 0     (defaults)
               (zero-half to wide-split)
    cuts3      Cuts=3                           (defaults)
    nosub      the four sub-model classes at 0  (defaults)
    sub2       the four sub-model classes at 2  (defaults)

The share of our root work spent in the sub-model classes (sub-MIP cuts,
relaxed sub-MIP cuts, the separation sub-model, the auxiliary model) is
(W - W_off) / W, with W the root's work units at the defaults or with the
four classes at 2 and W_off with them at 0 (three more root runs of the
trace program, which prints the work in full).

CBC has no MIR class of one kind only: our MIR class stands against both its
plain and its two-step MIR cuts (two rows, one run of ours).

Root gap closed = (root bound - LP bound) / (optimum - LP bound), with the
optimum from optima.tsv and the LP bound of the model as read (its LP
relaxation, solved once per model by CBC's -initialSolve; the host program
has no switch that relaxes integrality).  The quotient does not depend on
the objective sense as long as the three values are in the model's own
sense.  Our root bound is the "best bound" of the host program's closing
line.  CBC's is the bound after its root cuts, the last "Cbc0013I At root
node, N cuts changed objective from A to B" (else its "Cuts at root node
changed objective from A to B", else its "Lower bound:" / "Upper bound:"
line, else the objective of a run that proved optimality).  CBC prints the
root cut lines in minimization form: for a maximizing model B is negated.
CBC 2.10 does not take the objective sense from the file's OBJSENSE section,
so a maximizing model (OBJSENSE MAX before COLUMNS) is run with -max.  Our
bound is the one the host program reports, rounded to the objective's
integrality step where presolve finds one (p0033: root LP 2839.49, bound
2840); CBC's root cut lines are not rounded.  Both root bounds count what
presolve (CBC's preprocessing) already closed, not only the cuts.  The root seconds are the wall
time of the NodeLimit=1 / -maxNodes 0 process (reading the file included).
Our root runs use NodeLimit=1: the search stops once the root node is
processed, after its cut rounds (NodeLimit=0 stops at the root relaxation).
The note column names a root run that did not end on the node limit or with
a proof of optimality (time limit, killed, error): its row shows the bound
it reached, if any.  A model whose optimum equals its LP bound shows "-"
and is left out of the sums; so is, for one class, a model where a side
gave no bound or did not end its root (named after the sums).

The full-solve table gives status, objective (marked when it differs from
optima.tsv), nodes and wall seconds of each run.  Ours counts the root as
an explored node, CBC does not ("Enumerated nodes: 0" for a root solve).

The summary gives the root gap closed summed over the models, ours and
CBC's and their ratio, with the defaults and per class alone, and the
shifted geometric means (shift 1) of the full-solve seconds and of the
nodes over the models both solve to optimality with the right objective:
our Threads=1 against CBC's default, our Threads=8 against CBC's 8
threads.  Every process is stopped 60 s after its limit.  Nothing is
installed: CBC must be on the PATH (Debian's coinor-cbc).

This runs by hand; it is no test.  With the defaults it runs 54 processes
per model.

    ninja -C build/release ksm_example mip_heur_trace
    bench/mip_cuts_compare.py --models p0033,lseu,misc03 --time-limit 20
    bench/mip_cuts_compare.py --bench
    bench/mip_cuts_compare.py --bench --no-full          # the root tables only
"""

import argparse
import gzip
import os
import re
import shutil
import sys
import tempfile
import time

from mip_compare import DATA, DEFAULT_PROGRAM, OUR_STATUS, cell, read_optima, right, \
    run_cbc, run_ours, shifted_geomean
from presolve_compare import run_process

DEFAULT_EXAMPLE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                "build", "release", "ksm_example"))

# The cut classes that solve sub-models of their own (sub-MIP cuts, the relaxed sub-MIP cuts,
# the separation sub-model and the orbit-aggregated auxiliary model).
SUBMODEL_OFF = ["SubMIPCuts=0", "KEST_PAR_RELSUBMIPCUTS=0", "MIPSepCuts=0", "KEST_PAR_WEAKSYMMCUTS=0"]
SUBMODEL_ON = ["SubMIPCuts=2", "KEST_PAR_RELSUBMIPCUTS=2", "MIPSepCuts=2", "KEST_PAR_WEAKSYMMCUTS=2"]

# (label, our settings, CBC's options or None where CBC has no such class alone)
ROOT_CLASSES = [
    ("default", [], []),
    ("cover", ["Cuts=0", "CoverCuts=2"], ["-cutsOnOff", "off", "-knapsackCuts", "on"]),
    ("implied", ["Cuts=0", "ImpliedCuts=2"], ["-cutsOnOff", "off", "-probingCuts", "on"]),
    ("projimpl", ["Cuts=0", "ProjImpliedCuts=2"], None),
    ("clique", ["Cuts=0", "CliqueCuts=2"], ["-cutsOnOff", "off", "-cliqueCuts", "on"]),
    ("mastknap", ["Cuts=0", "MasterKnapsackCuts=2"], None),
    ("gubcover", ["Cuts=0", "GUBCoverCuts=2"], None),
    ("gomory", ["Cuts=0", "GomoryPasses=5"], ["-cutsOnOff", "off", "-gomoryCuts", "on"]),
    ("mir", ["Cuts=0", "MIRCuts=2"], ["-cutsOnOff", "off", "-mixedIntegerRoundingCuts", "on"]),
    ("twomir", ["Cuts=0", "MIRCuts=2"], ["-cutsOnOff", "off", "-twoMirCuts", "on"]),
    ("flowcover", ["Cuts=0", "FlowCoverCuts=2"], ["-cutsOnOff", "off", "-flowCoverCuts", "on"]),
    ("strongcg", ["Cuts=0", "StrongCGCuts=2"], None),
    ("mixing", ["Cuts=0", "MixingCuts=2"], None),
    ("flowpath", ["Cuts=0", "FlowPathCuts=2"], None),
    ("dualimpl", ["Cuts=0", "DualImpliedCuts=2"], None),
    ("pairvar", ["Cuts=0", "KEST_PAR_PAIRVARCUT=2"], None),
    ("zerohalf", ["Cuts=0", "ZeroHalfCuts=2"], ["-cutsOnOff", "off", "-zeroHalfCuts", "on"]),
    ("modk", ["Cuts=0", "ModKCuts=2"], None),
    ("network", ["Cuts=0", "NetworkCuts=2"], None),
    ("infproof", ["Cuts=0", "InfProofCuts=2"], None),
    ("relaxlift", ["Cuts=0", "RelaxLiftCuts=2"], None),
    ("bqp", ["Cuts=0", "BQPCuts=2"], None),
    ("psd", ["Cuts=0", "PSDCuts=2"], None),
    ("widesplit", ["Cuts=0", "KEST_PAR_WIDESPLITCUTS=2"], None),
    ("liftproj", ["Cuts=0", "LiftProjectCuts=2"], ["-cutsOnOff", "off", "-liftAndProjectCuts", "on"]),
    ("redsplit", ["Cuts=0", "LiftProjectCuts=2"], ["-cutsOnOff", "off", "-reduceAndSplitCuts", "on"]),
    ("rlt", ["Cuts=0", "RLTCuts=2"], None),
    ("conflict", ["Cuts=0", "KEST_PAR_KSMCUT1=2"], None),
    ("submip", ["Cuts=0", "SubMIPCuts=2"], None),
    ("relsubmip", ["Cuts=0", "KEST_PAR_RELSUBMIPCUTS=2"], None),
    ("mipsep", ["Cuts=0", "MIPSepCuts=2"], None),
    ("weaksymm", ["Cuts=0", "KEST_PAR_WEAKSYMMCUTS=2"], None),
    # The defaults without the combinatorial classes above, against CBC's defaults.
    ("nocomb", ["ZeroHalfCuts=0", "ModKCuts=0", "NetworkCuts=0", "InfProofCuts=0",
                "RelaxLiftCuts=0", "BQPCuts=0", "PSDCuts=0", "KEST_PAR_WIDESPLITCUTS=0"], []),
    # The aggressive setting of every class, against CBC's defaults.
    ("cuts3", ["Cuts=3"], []),
    # The defaults with the four classes that solve sub-models off, and with them at 2.
    ("nosub", SUBMODEL_OFF, []),
    ("sub2", SUBMODEL_ON, []),
]

# (label, our settings, CBC's options) of the full solves, paired in the summary.
FULL_PAIRS = [
    ("Threads=1 / cbc", ["Threads=1"], []),
    ("Threads=8 / cbc -threads 108", ["Threads=8"], ["-threads", "108"]),
    ("Threads=1 Cuts=3 / cbc", ["Threads=1", "Cuts=3"], []),
]

NUMBER = r"([-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?)"


class Root:
    """One root run; None where the output did not say."""

    def __init__(self):
        self.bound = None    # in the model's own objective sense
        self.seconds = None
        self.note = ""       # empty when the run ended on the node limit or optimal


def objective_sense(path):
    """-1 when the file's OBJSENSE section says MAX (before COLUMNS), else 1."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", errors="replace") as f:
        in_sense = False
        for line in f:
            if line.startswith("*") or not line.strip():
                continue
            words = line.split()
            if in_sense:
                return -1 if words[0].upper().startswith("MAX") else 1
            if words[0].upper() == "OBJSENSE":
                if len(words) > 1:
                    return -1 if words[1].upper().startswith("MAX") else 1
                in_sense = True
            elif words[0].upper() == "COLUMNS":
                break
    return 1


def sense_options(sense):
    return ["-max"] if sense < 0 else []


def to_float(text):
    try:
        return float(text)
    except ValueError:
        return None


def lp_bound(path, limit, sense):
    """The optimum of the LP relaxation of the model as read, by CBC; None if it did not end optimal."""
    with tempfile.TemporaryDirectory() as tmp:
        solution = os.path.join(tmp, "lp.sol")
        argv = ["cbc", path, "-sec", "%g" % limit] + sense_options(sense) + \
               ["-initialSolve", "-solu", solution]
        code, text = run_process(argv, limit + 60)
        if code is None:
            return None
        # The solution file has the objective to full precision on its first line.
        if os.path.exists(solution):
            with open(solution) as f:
                m = re.match(r"Optimal - objective value\s+" + NUMBER, f.readline())
            if m:
                return float(m.group(1))
        for line in text.splitlines():
            m = re.match(r"Optimal objective\s+" + NUMBER, line)
            if m:
                return float(m.group(1))
    return None


def root_ours(program, path, limit, settings):
    argv = [program, "Threads=1", "NodeLimit=1", "TimeLimit=%g" % limit] + settings + [path]
    began = time.monotonic()
    code, text = run_process(argv, limit + 60)
    r = Root()
    r.seconds = time.monotonic() - began
    if code is None:
        r.note = "killed"
        return r
    status = None
    for line in text.splitlines():
        m = re.match(r"Best objective \S+, best bound (\S+),", line)
        if m:
            r.bound = to_float(m.group(1))
        m = re.match(r"Status: (\d+)", line)
        if m:
            status = int(m.group(1))
    if status is None:
        r.note = "error %s" % code
    elif status not in (2, 8):
        r.note = OUR_STATUS.get(status, "status %d" % status)
    return r


def root_work(program, path, limit, settings):
    """The work units of our root (the trace program prints them in full); None on failure."""
    argv = [program, path, "Threads=1", "NodeLimit=1", "TimeLimit=%g" % limit] + settings
    code, text = run_process(argv, limit + 60)
    if code != 0:
        return None
    m = re.search(r"^work: " + NUMBER, text, re.M)
    return float(m.group(1)) if m else None


def root_cbc(path, limit, options, sense):
    argv = ["cbc", path, "-sec", "%g" % limit] + sense_options(sense) + options + \
           ["-maxNodes", "0", "-solve"]
    began = time.monotonic()
    code, text = run_process(argv, limit + 60)
    r = Root()
    r.seconds = time.monotonic() - began
    if code is None:
        r.note = "killed"
        return r
    detailed = summary = final = objective = None
    result = None
    for line in text.splitlines():
        m = re.search(r"Cbc0013I At root node, .* changed objective from \S+ to " + NUMBER, line)
        if m:
            detailed = float(m.group(1))
        m = re.match(r"Cuts at root node changed objective from \S+ to " + NUMBER, line)
        if m:
            summary = float(m.group(1))
        m = re.match(r"(?:Lower|Upper) bound:\s+" + NUMBER, line)
        if m:
            final = float(m.group(1))
        m = re.match(r"Objective value:\s+" + NUMBER, line)
        if m:
            objective = float(m.group(1))
        if line.startswith("Result - "):
            result = line[len("Result - "):].strip()
    # The root cut lines are in minimization form; the closing lines in the model's sense.
    if detailed is not None:
        r.bound = sense * detailed
    elif summary is not None:
        r.bound = sense * summary
    elif final is not None:
        r.bound = final
    elif result == "Optimal solution found" and objective is not None:
        r.bound = objective
    if result is None:
        r.note = "error %s" % code
    elif result not in ("Stopped on node limit", "Optimal solution found"):
        r.note = result
    return r


def closed(bound, lp, opt):
    """The root gap closed; None when a value is missing or the model has no gap."""
    if bound is None or lp is None or opt is None:
        return None
    if abs(opt - lp) <= 1e-9 * max(1.0, abs(opt)):
        return None
    return (bound - lp) / (opt - lp)


def fmt_value(v):
    return "?" if v is None else "%.10g" % v


def fmt_closed(bound, lp, opt):
    if bound is None:
        return "?"
    c = closed(bound, lp, opt)
    return "-" if c is None else "%.3f" % c


def show(row, widths):
    print(" ".join(str(v).rjust(w) if w > 0 else str(v).ljust(-w) for v, w in zip(row, widths)).rstrip())
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", default=DEFAULT_EXAMPLE,
                    help="our host program of the root runs (ksm_example)")
    ap.add_argument("--trace-program", default=DEFAULT_PROGRAM,
                    help="our host program of the full solves (mip_heur_trace)")
    ap.add_argument("--bench", action="store_true", help="also the harder MIPLIB folder")
    ap.add_argument("--time-limit", type=float, default=300.0, help="seconds per run (default 300)")
    ap.add_argument("--models", default="", help="comma-separated model names")
    ap.add_argument("--no-full", action="store_true", help="the root runs only, no full solves")
    args = ap.parse_args()
    if not os.path.exists(args.program):
        sys.exit("no host program at %s (ninja -C build/release ksm_example, or --program)" % args.program)
    if not args.no_full and not os.path.exists(args.trace_program):
        sys.exit("no host program at %s (ninja -C build/release mip_heur_trace, or --trace-program)"
                 % args.trace_program)
    if shutil.which("cbc") is None:
        sys.exit("cbc is not on the PATH (apt-get install coinor-cbc)")

    folders = ["miplib"] + (["miplib-bench"] if args.bench else [])
    wanted = set(m.strip() for m in args.models.split(",") if m.strip())
    models = []   # (name, path, optimum)
    for folder in folders:
        path = os.path.join(DATA, folder)
        optima = read_optima(path)
        for fn in sorted(os.listdir(path)):
            name = fn[:-len(".mps.gz")]
            if fn.endswith(".mps.gz") and (not wanted or name in wanted):
                models.append((name, os.path.join(path, fn), optima.get(name)))
    missing = wanted - set(name for name, _, _ in models)
    if missing:
        sys.exit("no such model: %s" % ", ".join(sorted(missing)))
    limit = args.time_limit

    # Root runs: one block of rows per model, one row per class.
    widths = [-10, 14, 14, -9, 14, 7, 8, 14, 7, 8, -1]
    show(["model", "LP bound", "optimum", "class", "ours bound", "closed", "ours s",
          "cbc bound", "closed", "cbc s", "note"], widths)
    roots = {}    # name -> (lp, opt, [(ours Root, cbc Root or None)] in ROOT_CLASSES order)
    for name, path, opt in models:
        sense = objective_sense(path)
        lp = lp_bound(path, limit, sense)
        runs = []
        ours_by_settings = {}   # classes that share our settings share our run
        peers_by_options = {}   # and classes that share CBC's options share its run
        for k, (label, settings, options) in enumerate(ROOT_CLASSES):
            key = tuple(settings)
            if key not in ours_by_settings:
                ours_by_settings[key] = root_ours(args.program, path, limit, settings)
            ours = ours_by_settings[key]
            if options is None:
                peer = None
            else:
                peer_key = tuple(options)
                if peer_key not in peers_by_options:
                    peers_by_options[peer_key] = root_cbc(path, limit, options, sense)
                peer = peers_by_options[peer_key]
            runs.append((ours, peer))
            notes = []
            if ours.note:
                notes.append("ours " + ours.note)
            if peer is not None and peer.note:
                notes.append("cbc " + peer.note)
            if peer is None:
                peer_cells = ["-", "-", "-"]
            else:
                peer_cells = [fmt_value(peer.bound), fmt_closed(peer.bound, lp, opt), "%.2f" % peer.seconds]
            head = [name, fmt_value(lp), fmt_value(opt)] if k == 0 else ["", "", ""]
            show(head + [label, fmt_value(ours.bound), fmt_closed(ours.bound, lp, opt),
                         "%.2f" % ours.seconds] + peer_cells + ["; ".join(notes)], widths)
        roots[name] = (lp, opt, runs)

    # Full solves.
    fulls = {}    # name -> [(ours Run, cbc Run)] in FULL_PAIRS order
    if not args.no_full:
        print()
        print("%-10s %-12s | %-44s | %-44s | %-44s | %-44s | %-44s" % (
            "model", "optimum", "ours Threads=1", "ours Threads=8", "ours Threads=1 Cuts=3", "cbc",
            "cbc -threads 108"))
        for name, path, opt in models:
            sense = objective_sense(path)
            peers = {}   # pairs with the same CBC options share CBC's run
            pairs = []
            for _, settings, options in FULL_PAIRS:
                if tuple(options) not in peers:
                    peers[tuple(options)] = run_cbc(path, limit, sense_options(sense) + options)
                pairs.append((run_ours(args.trace_program, path, limit, settings), peers[tuple(options)]))
            fulls[name] = pairs
            print("%-10s %-12s | %s | %s | %s | %s | %s" % (
                name, fmt_value(opt), cell(pairs[0][0], opt), cell(pairs[1][0], opt),
                cell(pairs[2][0], opt), cell(pairs[0][1], opt), cell(pairs[1][1], opt)), flush=True)

    # Summary of the root gap closed.
    print()
    print("root gap closed summed over the models with a gap whose root runs ended on the node limit")
    print("or optimal with a bound on each side")
    widths = [-10, 7, 9, 9, 9, -1]
    show(["class", "models", "ours", "cbc", "ours/cbc", "left out"], widths)
    for k, (label, _, options) in enumerate(ROOT_CLASSES):
        ours_sum = peer_sum = 0.0
        used, left = 0, []
        for name, _, _ in models:
            lp, opt, runs = roots[name]
            ours, peer = runs[k]
            if closed(opt, lp, opt) is None:
                continue          # no gap (optimum = LP bound), or no LP bound or optimum
            a = closed(ours.bound, lp, opt)
            b = None if peer is None else closed(peer.bound, lp, opt)
            unfinished = ours.note or (peer is not None and peer.note)
            if a is None or (peer is not None and b is None) or unfinished:
                left.append(name)
                continue
            used += 1
            ours_sum += a
            if b is not None:
                peer_sum += b
        if options is None:
            show([label, used, "%.3f" % ours_sum, "-", "-", ", ".join(left)], widths)
        else:
            ratio = "%.3f" % (ours_sum / peer_sum) if peer_sum != 0 else "-"
            show([label, used, "%.3f" % ours_sum, "%.3f" % peer_sum, ratio, ", ".join(left)], widths)
    no_gap = [name for name, _, _ in models
              if roots[name][0] is not None and roots[name][1] is not None
              and closed(roots[name][1], roots[name][0], roots[name][1]) is None]
    if no_gap:
        print("no gap (optimum = LP bound): %s" % ", ".join(no_gap))
    no_lp = [name for name, _, _ in models if roots[name][0] is None or roots[name][1] is None]
    if no_lp:
        print("no LP bound or no optimum: %s" % ", ".join(no_lp))

    # Share of our root work taken by the classes that solve sub-models, at their defaults and
    # all at 2, against a root with them off (work units as the trace program prints them).
    if os.path.exists(args.trace_program):
        print()
        print("share of our root work in the sub-model classes (%s)" % ", ".join(SUBMODEL_ON))
        widths = [-10, 10, 10, 10, 9, 9]
        show(["model", "work off", "default", "at 2", "share", "share 2"], widths)
        for name, path, _ in models:
            off, dflt, on = (root_work(args.trace_program, path, limit, settings)
                             for settings in (SUBMODEL_OFF, [], SUBMODEL_ON))
            if off is None or dflt is None or on is None:
                show([name, fmt_value(off), fmt_value(dflt), fmt_value(on), "?", "?"], widths)
                continue
            share = lambda w: "%.3f" % ((w - off) / w) if w > 0 else "-"
            show([name, "%.6f" % off, "%.6f" % dflt, "%.6f" % on, share(dflt), share(on)], widths)

    # Summary of the full solves.
    if not args.no_full:
        print()
        print("full solves, both optimal with the right objective: shifted geometric means (shift 1)")
        for k, (label, _, _) in enumerate(FULL_PAIRS):
            both = [fulls[name][k] for name, _, opt in models
                    if right(fulls[name][k][0], opt) and right(fulls[name][k][1], opt)]
            seconds = ([p[0].seconds for p in both], [p[1].seconds for p in both])
            nodes = [p for p in both if p[0].nodes is not None and p[1].nodes is not None]
            print("%-30s %3d models: seconds ours %.3f, cbc %.3f; nodes ours %.1f, cbc %.1f (%d models)"
                  % (label + ":", len(both), shifted_geomean(seconds[0]), shifted_geomean(seconds[1]),
                     shifted_geomean([p[0].nodes for p in nodes]),
                     shifted_geomean([p[1].nodes for p in nodes]), len(nodes)))


if __name__ == "__main__":
    main()
