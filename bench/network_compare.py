#!/usr/bin/env python3
"""Our network simplex against our dual simplex and CLP on generated network LPs.

It writes transportation models (sources x sinks, every pair an arc) and
min-cost-flow models (random arcs with capacities on a ring that keeps
them feasible) of about 10^4, 10^5 and 10^6 arcs as MPS files (fixed seed),
and runs on each

    <example program> FILE NetworkAlg=1 Method=0 Presolve=0   (ours-net)
    <example program> FILE NetworkAlg=0 Method=1 Presolve=0   (ours-dual)
    clp FILE -presolve off -network -primalsimplex             (clp-net: its network matrix)
    clp FILE -presolve off -dualsimplex                        (clp-dual)

printing the wall seconds and the objective of each run, and whether the
objectives agree.  It reuses the runners and parsers of clp_compare.py.

    bench/network_compare.py --example build/release/ksm_example
    bench/network_compare.py --sizes 10000,100000      # skip the largest
"""

import argparse
import os
import random
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from clp_compare import NUMBER, agrees, fmt, parse_clp, parse_ours, solve  # noqa: E402


def parse_clp_network(text):
    """CLP's summary, also in the form its network solve closes with:
    "Optimal - objective value X"."""
    r = parse_clp(text)
    for line in text.splitlines():
        m = re.match(r"\s*Optimal - objective value\s+(" + NUMBER + r")", line)
        if m:
            r.status = "optimal"
            r.objective = float(m.group(1))
    return r


def write_mps(path, name, balances, arcs):
    """arcs: (tail, head, cost, capacity or None); rows: inflow - outflow = balance.
    Fixed MPS columns (names of at most 8 characters), which every reader takes."""
    field = "    %-8s  %-8s  %12s   %-8s  %12s\n"
    with open(path, "w") as f:
        f.write("NAME          %s\nROWS\n N  obj\n" % name)
        for i in range(len(balances)):
            f.write(" E  n%d\n" % i)
        f.write("COLUMNS\n")
        for j, (t, h, c, _) in enumerate(arcs):
            f.write(field % ("a%d" % j, "obj", "%g" % c, "n%d" % t, "-1"))
            f.write(("    %-8s  %-8s  %12s\n") % ("a%d" % j, "n%d" % h, "1"))
        f.write("RHS\n")
        for i, b in enumerate(balances):
            if b != 0:
                f.write("    %-8s  %-8s  %12s\n" % ("rhs", "n%d" % i, "%g" % b))
        f.write("BOUNDS\n")
        for j, (_, _, _, u) in enumerate(arcs):
            if u is not None:
                f.write(" UP %-8s  %-8s  %12s\n" % ("bnd", "a%d" % j, "%g" % u))
        f.write("ENDATA\n")


def transport(arcs, rng):
    """A balanced transportation model of about `arcs` arcs."""
    sources = max(2, int(arcs ** 0.5))
    sinks = max(2, arcs // sources)
    supply = [rng.randint(10, 100) for _ in range(sources)]
    total = sum(supply)
    demand = [total // sinks] * sinks
    demand[-1] += total - sum(demand)
    balances = [-s for s in supply] + demand
    arc_list = [(i, sources + k, rng.randint(1, 1000), None)
                for i in range(sources) for k in range(sinks)]
    return balances, arc_list


def min_cost_flow(arcs, rng):
    """Nodes = arcs / 8; a ring of uncapacitated dear arcs keeps it feasible,
    the other arcs are random with costs 1..100 and capacities 5..50; a
    tenth of the nodes supply, another tenth demand."""
    nodes = max(10, arcs // 8)
    arc_list = [(i, (i + 1) % nodes, 1000, None) for i in range(nodes)]
    while len(arc_list) < arcs:
        t, h = rng.randrange(nodes), rng.randrange(nodes)
        if t != h:
            arc_list.append((t, h, rng.randint(1, 100), rng.randint(5, 50)))
    balances = [0] * nodes
    picked = rng.sample(range(nodes), 2 * max(1, nodes // 10))
    half = len(picked) // 2
    for i in picked[:half]:
        balances[i] = -rng.randint(10, 60)
    total = -sum(balances[i] for i in picked[:half])
    share = total // half
    for i in picked[half:]:
        balances[i] = share
    balances[picked[-1]] += total - share * half
    return balances, arc_list


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--clp", default="clp")
    ap.add_argument("--example", default=None,
                    help="our example program (default: build/release/ksm_example)")
    ap.add_argument("--sizes", default="10000,100000,1000000", help="arc counts")
    ap.add_argument("--seed", type=int, default=20261220)
    ap.add_argument("--timeout", type=float, default=900.0)
    ap.add_argument("--keep", default=None, help="folder to keep the MPS files in")
    args = ap.parse_args(argv)

    example = args.example or os.path.normpath(
        os.path.join(HERE, "..", "build", "release", "ksm_example"))
    if not os.path.exists(example):
        print("example program not found: %s" % example, file=sys.stderr)
        return 2
    clp = shutil.which(args.clp)
    folder = args.keep or tempfile.mkdtemp(prefix="network_compare_")
    os.makedirs(folder, exist_ok=True)

    runs = [("ours-net", lambda p: solve([example, p, "NetworkAlg=1", "Method=0", "Presolve=0"],
                                         parse_ours, args.timeout)),
            ("ours-dual", lambda p: solve([example, p, "NetworkAlg=0", "Method=1", "Presolve=0"],
                                          parse_ours, args.timeout))]
    if clp is not None:
        runs.append(("clp-net", lambda p: solve(
            [clp, p, "-presolve", "off", "-network", "-primalsimplex"], parse_clp_network,
            args.timeout)))
        runs.append(("clp-dual", lambda p: solve([clp, p, "-presolve", "off", "-dualsimplex"],
                                                 parse_clp, args.timeout)))

    header = "%-16s %8s %8s" % ("model", "rows", "arcs")
    for name, _ in runs:
        header += " %10s %16s" % (name + " s", "objective")
    header += "  agree"
    print("wall seconds per run; objectives compared to ours-dual (1e-6 relative)")
    print(header)
    print("-" * len(header))
    for size in [int(s) for s in args.sizes.split(",") if s.strip()]:
        for kind, build in (("transport", transport), ("mcf", min_cost_flow)):
            rng = random.Random(args.seed + size + (0 if kind == "transport" else 1))
            balances, arcs = build(size, rng)
            name = "%s-%d" % (kind, size)
            path = os.path.join(folder, name + ".mps")
            write_mps(path, name, balances, arcs)
            line = "%-16s %8d %8d" % (name, len(balances), len(arcs))
            results = [(rn, run(path)) for rn, run in runs]
            ref = dict(results).get("ours-dual")
            same = True
            for rn, r in results:
                shown = r.objective if r.status == "optimal" else None
                line += " %10s %16s" % (fmt(r.wall, ".2f"),
                                        fmt(shown, ".8g") if shown is not None else r.status)
                if shown is not None and ref is not None and ref.status == "optimal":
                    same = same and agrees(shown, ref.objective)
            line += "  %s" % ("yes" if same else "NO")
            print(line, flush=True)
            if args.keep is None:
                os.remove(path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
