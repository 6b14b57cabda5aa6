#!/usr/bin/env python3
"""Builds and runs cholesky_bench and prints its tables: the fill of our
orderings against natural order, AMD and METIS; the rate of the numeric
factorization against one-core DGEMM; its speed-up on several threads.

    bench/cholesky_bench.py                          # everything
    bench/cholesky_bench.py --grids 30,50 --no-netlib --dense ''
    bench/cholesky_bench.py --models d2q06c,pilot87 --threads 1,8
    bench/cholesky_bench.py --raw out.tsv            # the program's records too

Set-up: the references AMD and METIS come from SuiteSparse (Debian's
libsuitesparse-dev); the script installs it with apt-get when it is absent
and it may (root), unless --no-install. Without it the benchmark is built
and run without the two reference columns.
"""

import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from table_format import geomean  # noqa: E402

SRC = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def have_suitesparse():
    return any(os.path.exists(os.path.join(d, "cholmod.h"))
               for d in ("/usr/include/suitesparse", "/usr/include"))


def set_up(args):
    if have_suitesparse() or args.no_install:
        return
    if os.geteuid() != 0 or shutil.which("apt-get") is None:
        print("note: libsuitesparse-dev is absent; AMD and METIS are left out")
        return
    print("installing libsuitesparse-dev for the AMD and METIS references ...", flush=True)
    install = ["apt-get", "install", "-y", "-q", "libsuitesparse-dev"]
    if subprocess.run(install, stdout=subprocess.DEVNULL, check=False).returncode != 0:
        # A machine whose package lists were never fetched.
        subprocess.run(["apt-get", "update", "-q"], stdout=subprocess.DEVNULL, check=False)
        subprocess.run(install, stdout=subprocess.DEVNULL, check=False)
    if not have_suitesparse():
        print("note: libsuitesparse-dev could not be installed; AMD and METIS are left out")


def build(args):
    subprocess.run(["cmake", "-S", SRC, "-B", args.build, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL, check=True)
    subprocess.run(["ninja", "-C", args.build, "-j", str(args.jobs), "cholesky_bench"],
                   stdout=subprocess.DEVNULL, check=True)
    return os.path.join(args.build, "cholesky_bench")


def run(args, program):
    cmd = [program, "--threads", args.threads, "--budget", str(args.budget),
           "--grids", args.grids, "--dense", args.dense, "--min-rows", str(args.min_rows)]
    if args.no_netlib:
        cmd += ["--netlib", "none"]
    elif args.netlib:
        cmd += ["--netlib", args.netlib]
    if args.models:
        cmd += ["--models", args.models]
    if args.no_natural:
        cmd.append("--no-natural")
    records = []
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
    for line in proc.stdout:
        fields = line.rstrip("\n").split("\t")
        records.append(fields)
        if args.verbose:
            print(line, end="", flush=True)
    rc = proc.wait()
    return records, rc


def millions(v):
    return "-" if v is None else "%.3f" % (v / 1e6)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(SRC, "build", "release"))
    p.add_argument("--jobs", type=int, default=6)
    p.add_argument("--threads", default="1,2,4,8")
    p.add_argument("--grids", default="30,50,63,79", help="grid sides k of the k^3 Laplacians")
    p.add_argument("--dense", default="2000,4000", help="orders of the dense matrices")
    p.add_argument("--netlib", default="", help="folder of the Netlib models")
    p.add_argument("--models", default="", help="Netlib models (default: those with --min-rows rows)")
    p.add_argument("--min-rows", type=int, default=500)
    p.add_argument("--no-netlib", action="store_true")
    p.add_argument("--no-natural", action="store_true", help="skip the natural order's fill")
    p.add_argument("--budget", type=float, default=3.0, help="seconds of re-timing per measurement")
    p.add_argument("--no-install", action="store_true")
    p.add_argument("--raw", help="write the program's records to this file")
    p.add_argument("--verbose", action="store_true", help="echo the records as they come")
    args = p.parse_args()

    set_up(args)
    program = build(args)
    load_before = load_average()
    records, rc = run(args, program)
    load_after = load_average()
    if args.raw:
        with open(args.raw, "w") as f:
            for r in records:
                f.write("\t".join(r) + "\n")

    notes = {}
    dgemm = {}
    fill = {}  # case -> order -> (nnz, ops, seconds)
    sizes = {}
    cases = []
    factors = []
    for r in records:
        if r[0] == "note" and len(r) == 3:
            notes[r[1]] = r[2]
        elif r[0] == "note":
            print("note:", r[1])
        elif r[0] == "dgemm":
            dgemm[r[1]] = (float(r[3]), float(r[4]))
        elif r[0] == "fill":
            name = r[1]
            if name not in fill:
                fill[name] = {}
                cases.append(name)
                sizes[name] = (int(r[2]), int(r[3]))
            fill[name][r[4]] = (int(r[5]), float(r[6]), float(r[7]))
        elif r[0] == "factor":
            times = {}
            for item in r[18:]:
                t, v = item.split(":")
                times[int(t)] = float(v)
            rec = {"case": r[1], "n": int(r[2]), "order": r[3], "nnz": int(r[4]),
                   "ops": float(r[5]), "wide": float(r[6]), "symbolic": float(r[7]),
                   "analysed": int(r[8]), "same": r[9], "resid": float(r[10]), "par": float(r[11]),
                   "tasks": int(r[12]), "dgemm": float(r[13]), "dgemm_cpu": float(r[14]),
                   "cpu1": float(r[15]), "panel": int(r[16]), "times": times}
            if r[17] == "one" or not factors or factors[-1]["case"] != r[1]:
                factors.append({"case": r[1], "one": rec if r[17] == "one" else None, "all": None})
            if r[17] == "all":
                factors[-1]["all"] = rec

    print("kernels: %s; AMD/METIS references: %s" % (notes.get("table", "?"), notes.get("suitesparse", "?")))
    print("load average: %s before, %s after" % (load_before, load_after))
    print("one-core DGEMM (n = 2000, dense kernels' table), GFLOP/s by wall clock / processor time: %s" %
          ", ".join("%.2f / %.2f %s" % (v[0], v[1], k) for k, v in dgemm.items()))

    orders = ["natural", "md", "nd", "ndfull", "ndlevel", "driver", "amd", "metis"]
    print()
    print("Fill: entries of L in millions (diagonal included), exact counts under each order;")
    print("ours = driver, the library's ordering driver (else the order of fewer operations of nd and ndfull);")
    print("ratio = ours / min(amd, metis);")
    print("ndlevel (a diagnostic, not an order of the library) = ndfull with one stage per dissection level;")
    print("t-ours = seconds of the driver's ordering")
    head = "%-14s %8s %10s" % ("case", "n", "nnz(A)") + "".join(" %10s" % o for o in orders) + \
        " %7s %7s %9s %9s %9s" % ("ours", "ratio", "t-ours", "t-amd", "t-metis")
    print(head)
    ratios = []
    for name in cases:
        n, length = sizes[name]
        f = fill[name]
        cells = [millions(f[o][0]) if o in f else "-" for o in orders]
        cand = [o for o in ("nd", "ndfull") if o in f]
        ours = "driver" if "driver" in f else min(cand, key=lambda o: f[o][1]) if cand else None
        refs = [f[o][0] for o in ("amd", "metis") if o in f]
        ratio = f[ours][0] / min(refs) if ours and refs else None
        if ratio:
            ratios.append(ratio)
        t_ours = f["driver"][2] if "driver" in f else sum(f[o][2] for o in cand)
        print("%-14s %8d %10d" % (name, n, length // 2 + n) + "".join(" %10s" % c for c in cells) +
              " %7s %7s %9.3f %9s %9s" % (
                  ours or "-", "%.3f" % ratio if ratio else "-", t_ours,
                  "%.3f" % f["amd"][2] if "amd" in f else "-",
                  "%.3f" % f["metis"][2] if "metis" in f else "-"))
    if ratios:
        print("fill ratio ours / better reference: geometric mean %.3f, largest %.3f, within 1.10 on %d of %d" %
              (geomean(ratios), max(ratios), sum(1 for x in ratios if x <= 1.10), len(ratios)))

    print()
    threads = [int(t) for t in args.threads.split(",") if t]
    print("Numeric factorization (explicit matrix, double). One thread, the factor analysed for one thread:")
    print("pw1 = its widest panel; ms1 = best time; GF/s = 1e-9 ops / ms1; dgemm = one-core DGEMM (n = 2000)")
    print("just before; %dgemm = GF/s / dgemm; %cpu = the same ratio by the thread's processor time (of the")
    print("factorization and of DGEMM). Then the factor analysed for %d threads, whose panels the analysis" % max(threads))
    print("narrows for parallelism: pwT = its widest panel; ms-T = best time on T threads; sp-T = ms-1 / ms-T;")
    print("par = work / span of its schedule, the speed-up its dependencies allow; bits: the factors of every")
    print("thread count equal bit for bit. ops = sum of the squared column counts of the analysed factor;")
    print("wide = share of ops in supernodes of width >= 64; resid = residual of a solve with the factor")
    head = "%-12s %7s %7s %10s %10s %5s" % ("case", "n", "order", "nnz(L)", "ops", "wide") + \
        " %4s %9s %6s %6s %6s %5s" % ("pw1", "ms1", "GF/s", "dgemm", "%dgemm", "%cpu") + " %4s" % "pwT" + \
        "".join(" %9s" % ("ms-%d" % t) for t in threads) + \
        "".join(" %5s" % ("sp-%d" % t) for t in threads if t != 1) + " %5s %4s %7s" % ("par", "bits", "resid")
    print(head)
    for fc in factors:
        one, al = fc["one"], fc["all"]
        base = one or al
        line = "%-12s %7d %7s %10d %10.3e %5.2f" % (fc["case"], base["n"], base["order"], base["nnz"], base["ops"],
                                                  base["wide"])
        if one and one["times"].get(1, -1) > 0:
            t1 = one["times"][1]
            rate = one["ops"] / t1 * 1e-9
            line += " %4d %9.1f %6.2f %6.1f %6.2f %5s" % (
                one["panel"], 1e3 * t1, rate, one["dgemm"], rate / one["dgemm"],
                "%.2f" % (one["ops"] / one["cpu1"] * 1e-9 / one["dgemm_cpu"]) if one["cpu1"] > 0 else "-")
        else:
            line += " %4s %9s %6s %6s %6s %5s" % ("-", "-", "-", "-", "-", "-")
        if al:
            t = al["times"]
            t1 = t.get(1, -1)
            line += " %4d" % al["panel"] + "".join(
                " %9s" % ("%.1f" % (1e3 * t[k]) if t.get(k, -1) > 0 else "-") for k in threads)
            line += "".join(" %5s" % ("%.2f" % (t1 / t[k]) if t1 > 0 and t.get(k, -1) > 0 else "-")
                            for k in threads if k != 1)
            line += " %5.1f %4s %7.1e" % (al["par"], al["same"], al["resid"])
        else:
            line += " %4s" % "-" + "".join(" %9s" % "-" for k in threads) + \
                "".join(" %5s" % "-" for k in threads if k != 1) + " %5s %4s %7.1e" % ("-", one["same"], one["resid"])
        print(line)
    print()
    print("Goals:")
    wide = [(fc["case"], fc["one"]["ops"] / fc["one"]["times"][1] * 1e-9 / fc["one"]["dgemm"],
             fc["one"]["ops"] / fc["one"]["cpu1"] * 1e-9 / fc["one"]["dgemm_cpu"]) for fc in factors
            if fc["one"] and fc["one"]["wide"] >= 0.9 and fc["one"]["times"].get(1, -1) > 0 and fc["one"]["cpu1"] > 0]
    if wide:
        print("  one-thread rate / one-core DGEMM (goal 0.60) where 90% of the ops lie in supernodes of width >= 64,")
        print("  by wall clock / processor time:")
        print("   " + ", ".join("%s %.2f / %.2f" % w for w in wide))
    if ratios:
        print("  fill / better of AMD and METIS (goal 1.10): largest %.3f, geometric mean %.3f" %
              (max(ratios), geomean(ratios)))
    laps = [fc for fc in factors if fc["case"].startswith("lap3d-") and fc["all"]]
    top = max(threads)
    if laps and top > 1:
        big = max(laps, key=lambda fc: fc["all"]["n"])["all"]
        t = big["times"]
        if t.get(1, -1) > 0 and t.get(top, -1) > 0:
            print("  speed-up on %d threads, largest Laplacian %s (goal 4): %.2f (work / span %.1f)" %
                  (top, big["case"], t[1] / t[top], big["par"]))
    records_checked = [rec for fc in factors for rec in (fc["one"], fc["all"]) if rec]
    bad = [rec["case"] for rec in records_checked if rec["same"] == "DIFF" or not rec["resid"] < 1e-8]
    if bad:
        print("CHECK FAILED (thread counts differ or residual above 1e-8):", ", ".join(bad))
        rc = rc or 1
    return rc


if __name__ == "__main__":
    sys.exit(main())
