#!/usr/bin/env python3
"""The cost of a recording and of its replay on the models of ../shared/data/miplib.

For every model it runs, each in a process and a directory of its own,

    a solve without Record        (KSMreadmodel, KSMoptimize, Threads=1)
    the same solve with Record=1  (writes recording000.ksmr)
    KSMreplay of that recording   (in a fresh directory)

through the library (ctypes on build/release/libkestrum140.so); the two
solves run --repeat times, alternating, and the fastest of each counts.  It
prints
per model the wall time of the read and solve with and without the
recording, their ratio, the objectives of both runs, whether the replay
completed without a "mismatch" line, and the replay's own "Kestrum API
routine runtime" and "Kestrum solve routine runtime" with their ratio.

Goals: the recorded run at most 2% slower than the plain one (geometric
mean), identical objectives, the replay's API time at most 5% of its solve
time (sums over the models).

    bench/replay_check.py
    bench/replay_check.py --models p0033,lseu --time-limit 30
"""

import argparse
import ctypes
import glob
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEFAULT_LIB = os.path.join(ROOT, "build", "release", "libkestrum140.so")
DEFAULT_DATA = os.path.join(ROOT, "..", "shared", "data", "miplib")


def load(path):
    lib = ctypes.CDLL(path)
    p = ctypes.c_void_p
    lib.KSMemptyenv.argtypes = [ctypes.POINTER(p)]
    lib.KSMstartenv.argtypes = [p]
    lib.KSMsetintparam.argtypes = [p, ctypes.c_char_p, ctypes.c_int]
    lib.KSMsetdblparam.argtypes = [p, ctypes.c_char_p, ctypes.c_double]
    lib.KSMreadmodel.argtypes = [p, ctypes.c_char_p, ctypes.POINTER(p)]
    lib.KSMoptimize.argtypes = [p]
    lib.KSMgetdblattr.argtypes = [p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_double)]
    lib.KSMfreemodel.argtypes = [p]
    lib.KSMfreeenv.argtypes = [p]
    lib.KSMreplay.argtypes = [ctypes.c_char_p]
    return lib


def solve_one(lib_path, model, record, time_limit):
    """In this process: read and solve; prints TIME and OBJ."""
    lib = load(lib_path)
    env = ctypes.c_void_p()
    lib.KSMemptyenv(ctypes.byref(env))
    lib.KSMsetintparam(env, b"OutputFlag", 0)
    lib.KSMsetintparam(env, b"Threads", 1)
    lib.KSMsetdblparam(env, b"TimeLimit", float(time_limit))
    if record:
        lib.KSMsetintparam(env, b"Record", 1)
    if lib.KSMstartenv(env) != 0:
        sys.exit("start failed")
    m = ctypes.c_void_p()
    start = time.perf_counter()
    rc = lib.KSMreadmodel(env, model.encode(), ctypes.byref(m))
    if rc == 0:
        rc = lib.KSMoptimize(m)
    elapsed = time.perf_counter() - start
    obj = ctypes.c_double(float("nan"))
    if rc == 0:
        lib.KSMgetdblattr(m, b"ObjVal", ctypes.byref(obj))
    lib.KSMfreemodel(m)
    lib.KSMfreeenv(env)
    print("RC %d TIME %.6f OBJ %.17g" % (rc, elapsed, obj.value))


def replay_one(lib_path, recording):
    lib = load(lib_path)
    sys.stdout.flush()
    rc = lib.KSMreplay(recording.encode())
    print("RC %d" % rc)


def run(args, cwd):
    out = subprocess.run([sys.executable, os.path.abspath(__file__)] + args, cwd=cwd,
                         capture_output=True, text=True)
    return out.stdout


def parse_solve(text):
    m = re.search(r"RC (-?\d+) TIME (\S+) OBJ (\S+)", text)
    if not m:
        return None
    return int(m.group(1)), float(m.group(2)), float(m.group(3))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--lib", default=DEFAULT_LIB)
    ap.add_argument("--data", default=DEFAULT_DATA)
    ap.add_argument("--models", default="")
    ap.add_argument("--time-limit", type=float, default=120.0)
    ap.add_argument("--repeat", type=int, default=3,
                    help="runs of each solve, alternating plain and recorded; the fastest counts")
    ap.add_argument("--solve", nargs=2, metavar=("MODEL", "RECORD"), help=argparse.SUPPRESS)
    ap.add_argument("--replay", metavar="FILE", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.solve:
        solve_one(args.lib, args.solve[0], args.solve[1] == "1", args.time_limit)
        return
    if args.replay:
        replay_one(args.lib, args.replay)
        return
    files = sorted(glob.glob(os.path.join(args.data, "*.mps.gz")))
    if args.models:
        wanted = set(args.models.split(","))
        files = [f for f in files if os.path.basename(f).split(".")[0] in wanted]
    if not files:
        sys.exit("no models in %s" % args.data)
    print("%-10s %9s %9s %7s %18s %18s %5s %8s %8s" %
          ("model", "plain s", "record s", "ratio", "objective", "recorded obj", "same",
           "api s", "solve s"))
    ratios, api_sum, solve_sum, all_same = [], 0.0, 0.0, True
    for f in files:
        name = os.path.basename(f).split(".")[0]
        work = tempfile.mkdtemp(prefix="replay_check_")
        try:
            common = ["--lib", args.lib, "--time-limit", str(args.time_limit)]
            plain = recorded = None
            rec_dir = os.path.join(work, "rec")
            for k in range(max(1, args.repeat)):
                p = parse_solve(run(common + ["--solve", f, "0"], work))
                shutil.rmtree(rec_dir, ignore_errors=True)
                os.mkdir(rec_dir)
                q = parse_solve(run(common + ["--solve", f, "1"], rec_dir))
                if p and (plain is None or p[1] < plain[1]):
                    plain = p
                if q and (recorded is None or q[1] < recorded[1]):
                    recorded = q
            rep_dir = os.path.join(work, "rep")
            os.mkdir(rep_dir)
            text = run(["--lib", args.lib, "--replay", os.path.join(rec_dir, "recording000.ksmr")],
                       rep_dir)
        finally:
            pass
        api = re.search(r"Kestrum API routine runtime: (\S+)s", text)
        solve = re.search(r"Kestrum solve routine runtime: (\S+)s", text)
        complete = "*Replay* Replay complete" in text and "mismatch" not in text
        same = plain is not None and recorded is not None and plain[2] == recorded[2] and complete
        all_same = all_same and same
        ratio = recorded[1] / plain[1] if plain and recorded and plain[1] > 0 else float("nan")
        if not math.isnan(ratio):
            ratios.append(ratio)
        a = float(api.group(1)) if api else float("nan")
        s = float(solve.group(1)) if solve else float("nan")
        api_sum += a if not math.isnan(a) else 0.0
        solve_sum += s if not math.isnan(s) else 0.0
        print("%-10s %9.3f %9.3f %7.3f %18.10g %18.10g %5s %8.2f %8.2f" %
              (name, plain[1] if plain else float("nan"), recorded[1] if recorded else float("nan"),
               ratio, plain[2] if plain else float("nan"), recorded[2] if recorded else float("nan"),
               "yes" if same else "NO", a, s))
        shutil.rmtree(work, ignore_errors=True)
    gm = math.exp(sum(math.log(r) for r in ratios) / len(ratios)) if ratios else float("nan")
    print()
    print("recorded / plain, geometric mean: %.4f (goal <= 1.02)" % gm)
    print("objectives identical and replays without mismatch: %s" % ("yes" if all_same else "NO"))
    share = api_sum / solve_sum if solve_sum > 0 else float("nan")
    print("replay API time %.2fs, solve time %.2fs, share %.2f%% (goal <= 5%%)" %
          (api_sum, solve_sum, 100 * share))


if __name__ == "__main__":
    main()
