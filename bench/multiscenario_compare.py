#!/usr/bin/env python3
"""Multi-scenario MIPs: one combined solve against S separate solves.

It generates knapsack, generalized-assignment and capacitated
facility-location MIPs with S scenarios of right-hand sides, bounds and
costs, writes each as an LP file with its Scenario sections and, for every
scenario, an LP file of that scenario alone, and runs

    mip_heur_trace COMBINED.lp Threads=T TimeLimit=L        (ours, all scenarios at once)
    mip_heur_trace SCENARIO_s.lp Threads=T TimeLimit=L      (ours, each scenario alone)
    cbc SCENARIO_s.lp -sec L -threads T -solve              (CBC, each scenario alone)

It prints per model the combined run's status, nodes and wall seconds,
the sums over the scenarios of the separate runs' nodes and seconds, and the
ratio of the combined seconds to our separate sum; the summary gives the
shifted geometric mean (shift 1 s) of the combined seconds, of our separate
sums and of CBC's separate sums, and the ratio of the first two.  The combined
run's objective (that of its best scenario) is checked against the best of
the separate runs.

    bench/multiscenario_compare.py
    bench/multiscenario_compare.py --sizes 1,2 --scenarios 2,5,20 --seeds 1,2,3
    bench/multiscenario_compare.py --threads 8 --time-limit 120 --no-cbc
"""

import argparse
import math
import os
import random
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TRACE = os.path.join(HERE, "..", "build", "release", "mip_heur_trace")


class Model:
    """A MIP in row form with scenario changes."""

    def __init__(self, name, sense):
        self.name, self.sense = name, sense
        self.cols = []  # (name, obj, lb, ub, type)
        self.rows = []  # (name, [(col, coef)], sense, rhs)
        self.scen = []  # per scenario: {"obj": {j: v}, "rhs": {i: v}, "lb": {j: v}, "ub": {j: v}}

    def col(self, name, obj, lb, ub, kind):
        self.cols.append((name, obj, lb, ub, kind))
        return len(self.cols) - 1

    def row(self, name, terms, sense, rhs):
        self.rows.append((name, terms, sense, rhs))

    def lp(self, scenario=None):
        """The LP text: all scenarios, or the model of one scenario alone."""
        ch = self.scen[scenario] if scenario is not None else {"obj": {}, "rhs": {}, "lb": {}, "ub": {}}
        out = ["Maximize" if self.sense < 0 else "Minimize"]
        obj = [ch["obj"].get(j, c[1]) for j, c in enumerate(self.cols)]
        out.append(" obj: " + " ".join(f"{v:+.10g} {c[0]}" for v, c in zip(obj, self.cols) if v != 0))
        out.append("Subject To")
        for i, (name, terms, sense, rhs) in enumerate(self.rows):
            rhs = ch["rhs"].get(i, rhs)
            out.append(f" {name}: " + " ".join(f"{a:+.10g} {self.cols[j][0]}" for j, a in terms)
                       + f" {sense}= {rhs:.10g}")
        out.append("Bounds")
        for j, (name, _, lb, ub, _) in enumerate(self.cols):
            lb, ub = ch["lb"].get(j, lb), ch["ub"].get(j, ub)
            out.append(f" {lb:.10g} <= {name} <= {ub:.10g}")
        gen = [c[0] for c in self.cols if c[4] == "I"]
        binary = [c[0] for c in self.cols if c[4] == "B"]
        if gen:
            out.append("Generals\n " + " ".join(gen))
        if binary:
            out.append("Binaries\n " + " ".join(binary))
        if scenario is None:
            for s, sc in enumerate(self.scen):
                out.append(f"Scenario {s}")
                if sc["obj"]:
                    out.append("Maximize" if self.sense < 0 else "Minimize")
                    out.extend(f" {self.cols[j][0]} {v:.10g}" for j, v in sorted(sc["obj"].items()))
                if sc["rhs"]:
                    out.append("Subject To")
                    out.extend(f" {self.rows[i][0]}: {self.rows[i][2]}= {v:.10g}"
                               for i, v in sorted(sc["rhs"].items()))
                if sc["lb"] or sc["ub"]:
                    out.append("Bounds")
                    out.extend(f" {self.cols[j][0]} >= {v:.10g}" for j, v in sorted(sc["lb"].items()))
                    out.extend(f" {self.cols[j][0]} <= {v:.10g}" for j, v in sorted(sc["ub"].items()))
        out.append("End")
        return "\n".join(out) + "\n"


def knapsack(rng, size, S):
    n, m = 30 * size, 3 + size
    mod = Model(f"knap{size}", -1)
    for j in range(n):
        mod.col(f"x{j}", rng.randint(10, 60), 0, 1, "B")
    weights = [[rng.randint(5, 40) for _ in range(n)] for _ in range(m)]
    caps = [sum(w) // 3 for w in weights]
    for i in range(m):
        mod.row(f"cap{i}", list(enumerate(weights[i])), "<", caps[i])
    for _ in range(S):
        sc = {"obj": {}, "rhs": {}, "lb": {}, "ub": {}}
        for i in range(m):
            sc["rhs"][i] = round(caps[i] * rng.uniform(0.7, 1.1))
        for j in rng.sample(range(n), n // 5):
            sc["obj"][j] = rng.randint(10, 60)
        for j in rng.sample(range(n), 2):
            sc["ub"][j] = 0
        mod.scen.append(sc)
    return mod


def assignment(rng, size, S):
    agents, tasks = 4 + size, 12 * size
    mod = Model(f"gap{size}", 1)
    x = {}
    for a in range(agents):
        for t in range(tasks):
            x[a, t] = mod.col(f"x{a}_{t}", rng.randint(5, 50), 0, 1, "B")
    weight = {(a, t): rng.randint(5, 25) for a in range(agents) for t in range(tasks)}
    for t in range(tasks):
        mod.row(f"task{t}", [(x[a, t], 1) for a in range(agents)], "=", 1)
    caps = []
    for a in range(agents):
        cap = int(sum(weight[a, t] for t in range(tasks)) / agents * 1.3)
        caps.append(cap)
        mod.row(f"agent{a}", [(x[a, t], weight[a, t]) for t in range(tasks)], "<", cap)
    for _ in range(S):
        sc = {"obj": {}, "rhs": {}, "lb": {}, "ub": {}}
        for a in range(agents):
            sc["rhs"][tasks + a] = round(caps[a] * rng.uniform(0.85, 1.15))
        for key in rng.sample(sorted(x), len(x) // 6):
            sc["obj"][x[key]] = rng.randint(5, 50)
        mod.scen.append(sc)
    return mod


def facility(rng, size, S):
    fac, cust = 5 + size, 15 * size
    mod = Model(f"cfl{size}", 1)
    open_ = [mod.col(f"open{f}", rng.randint(200, 500), 0, 1, "B") for f in range(fac)]
    demand = [rng.randint(5, 30) for _ in range(cust)]
    cap = [int(sum(demand) / fac * rng.uniform(1.5, 2.5)) for _ in range(fac)]
    y = {}
    for f in range(fac):
        for c in range(cust):
            y[f, c] = mod.col(f"y{f}_{c}", rng.randint(1, 20), 0, 1e30, "C")
    for c in range(cust):
        mod.row(f"dem{c}", [(y[f, c], 1) for f in range(fac)], ">", demand[c])
    for f in range(fac):
        mod.row(f"cap{f}", [(y[f, c], 1) for c in range(cust)] + [(open_[f], -cap[f])], "<", 0)
    for f in range(fac):
        for c in range(cust):
            mod.row(f"link{f}_{c}", [(y[f, c], 1), (open_[f], -demand[c])], "<", 0)
    for _ in range(S):
        sc = {"obj": {}, "rhs": {}, "lb": {}, "ub": {}}
        for c in rng.sample(range(cust), cust // 3):
            sc["rhs"][c] = round(demand[c] * rng.uniform(0.6, 1.4))
        for f in rng.sample(range(fac), 2):
            sc["obj"][open_[f]] = rng.randint(200, 500)
        sc["ub"][open_[rng.randrange(fac)]] = 0
        mod.scen.append(sc)
    return mod


FAMILIES = {"knapsack": knapsack, "assignment": assignment, "facility": facility}


def run(cmd, limit):
    start = time.time()
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=limit + 60)
        out = p.stdout + p.stderr
    except subprocess.TimeoutExpired:
        out = ""
    return out, time.time() - start


def ours(path, args):
    out, secs = run([TRACE, path, f"Threads={args.threads}", f"TimeLimit={args.time_limit}"],
                    args.time_limit)
    field = lambda key: (re.search(rf"^{key}: (\S+)", out, re.M) or [None, "nan"])[1]
    return {"status": field("status"), "obj": float(field("objective")),
            "nodes": float(field("nodes")), "secs": secs}


def cbc(path, args):
    out, secs = run(["cbc", path, "-sec", str(args.time_limit), "-threads", str(args.threads),
                     "-solve"], args.time_limit)
    m = re.search(r"Objective value:\s+(\S+)", out)
    nodes = re.search(r"Enumerated nodes:\s+(\d+)", out)
    return {"obj": float(m.group(1)) if m else math.nan,
            "nodes": float(nodes.group(1)) if nodes else math.nan, "secs": secs}


def sgm(values, shift=1.0):
    values = [v for v in values if not math.isnan(v)]
    if not values:
        return math.nan
    return math.exp(sum(math.log(v + shift) for v in values) / len(values)) - shift


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--families", default=",".join(FAMILIES))
    ap.add_argument("--sizes", default="1,2")
    ap.add_argument("--scenarios", default="2,5,20")
    ap.add_argument("--seeds", default="1,2")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--time-limit", type=float, default=300.0)
    ap.add_argument("--no-cbc", action="store_true")
    args = ap.parse_args()
    if not os.path.exists(TRACE):
        sys.exit(f"{TRACE} is missing: build the mip_heur_trace target first")
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        print(f"{'model':<22} {'comb st':>8} {'nodes':>8} {'secs':>8} | {'sep nodes':>9} {'sep secs':>8}"
              f" {'ratio':>6} | {'cbc secs':>8}  check")
        for fam in args.families.split(","):
            for size in map(int, args.sizes.split(",")):
                for S in map(int, args.scenarios.split(",")):
                    for seed in map(int, args.seeds.split(",")):
                        rng = random.Random(1000 * seed + 10 * size + S)
                        mod = FAMILIES[fam](rng, size, S)
                        base = os.path.join(tmp, f"{fam}{size}_{S}_{seed}")
                        with open(base + ".lp", "w") as f:
                            f.write(mod.lp())
                        comb = ours(base + ".lp", args)
                        sep, peer = [], []
                        for s in range(S):
                            path = f"{base}_s{s}.lp"
                            with open(path, "w") as f:
                                f.write(mod.lp(s))
                            sep.append(ours(path, args))
                            if not args.no_cbc:
                                peer.append(cbc(path, args))
                        # The best scenario's optimum is the combined objective.
                        best = min(r["obj"] * mod.sense for r in sep) * mod.sense
                        check = "ok" if abs(best - comb["obj"]) <= 1e-6 * (1 + abs(best)) else \
                            f"differs ({comb['obj']:.6g} vs {best:.6g})"
                        sep_secs = sum(r["secs"] for r in sep)
                        cbc_secs = sum(r["secs"] for r in peer) if peer else math.nan
                        rows.append((comb["secs"], sep_secs, cbc_secs))
                        name = f"{fam}{size} S={S} s{seed}"
                        print(f"{name:<22} {comb['status']:>8} {comb['nodes']:>8.0f} {comb['secs']:>8.2f} |"
                              f" {sum(r['nodes'] for r in sep):>9.0f} {sep_secs:>8.2f}"
                              f" {comb['secs'] / max(sep_secs, 1e-9):>6.2f} | {cbc_secs:>8.2f}  {check}",
                              flush=True)
    c, s, p = (sgm([r[k] for r in rows]) for k in range(3))
    print(f"\nshifted geometric mean of seconds (shift 1 s) over {len(rows)} models:")
    print(f"  combined {c:.3f}   our separate solves {s:.3f}   CBC separate solves {p:.3f}")
    print(f"  combined / our separate: {c / s if s > 0 else math.nan:.3f}")


if __name__ == "__main__":
    main()
