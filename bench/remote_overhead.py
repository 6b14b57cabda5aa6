#!/usr/bin/env python3
"""Overhead of remote models against local ones, by hand (not in CI).

Starts the loopback worker (tests/loopback_worker of the build) and runs
bench/remote_overhead_bench for every netlib model twice, locally and on a
remote session of the worker: read, optimized, X read and freed.  Printed per
model: HTTP requests, bytes sent and received, the load's bytes against the
raw size of the model's arrays, and the times side by side, with the goals

  - at most 8 requests per model, whatever its size;
  - remote minus local time at most 20 ms where the local run takes < 0.1 s;
  - load bytes sent no more than the raw size of the arrays;

and then KSMoptimizebatch of the largest model against the loopback manager
(tests/remote/loopback_service.py with the batch routes): its peak resident
memory above the loaded model, goal at most 2 MB.

Usage: bench/remote_overhead.py [--worker PATH] [BUILD_DIR] [MODEL ...]
  (default build/release, its tests/loopback_worker, every model of
  ../shared/data/netlib)
"""

import glob
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NETLIB = os.path.join(os.path.dirname(ROOT), 'shared', 'data', 'netlib')
if not os.path.isdir(NETLIB):
    NETLIB = '/work/shared/data/netlib'
MAX_REQUESTS = 8
MAX_EXTRA_SECONDS = 0.020
FAST_LOCAL = 0.1
MAX_BATCH_PEAK = 2 * 1024 * 1024
TIME_LIMIT = 600


def parse(text):
    out = {'phases': {}}
    for line in text.splitlines():
        f = line.split()
        if not f:
            continue
        if f[0] == 'phase':
            out['phases'][f[1]] = {f[i]: float(f[i + 1]) for i in range(2, len(f) - 1, 2)}
        elif len(f) == 2:
            try:
                out[f[0]] = float(f[1])
            except ValueError:
                out[f[0]] = f[1]
        elif f[0] == 'commstats':
            out['commstats'] = [float(v) for v in f[1:]]
    return out


def run(bench, args):
    try:
        p = subprocess.run([bench] + args, capture_output=True, text=True, timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        return None, 'timeout'
    if p.returncode != 0:
        return None, (p.stderr.strip() or 'exit %d' % p.returncode).splitlines()[-1]
    return parse(p.stdout), None


def start_worker(program):
    proc = subprocess.Popen([program],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().split()
    if len(line) != 2 or line[0] != 'PORT':
        proc.kill()
        raise SystemExit('loopback_worker did not start')
    return proc, '127.0.0.1:%s' % line[1]


def batch_scenario(save_dir):
    def route(method, path, replies):
        return {'method': method, 'path': path, 'replies': replies}
    return {'max_requests': 500, 'lifetime': 900, 'routes': [
        route('POST', '/api/v1/batches', [{'status': 201, 'body': {'id': 'b1'}}]),
        route('POST', '/api/v1/storage/objects',
              [{'status': 201, 'body': {'id': 's%d' % i}} for i in (1, 2, 3)]),
        route('PUT', '/api/v1/storage/objects/*/content', [{'status': 204}]),
        route('POST', '/api/v1/batches/*/objects', [{'status': 204}]),
        route('POST', '/api/v1/batches/*/processing', [{'status': 204}]),
        route('DELETE', '/api/v1/batches/*', [{'status': 204}])]}


def batch_peak(bench, model, tmp):
    scenario = os.path.join(tmp, 'batch.json')
    with open(scenario, 'w') as f:
        json.dump(batch_scenario(tmp), f)
    svc = subprocess.Popen([sys.executable, os.path.join(ROOT, 'tests/remote/loopback_service.py'),
                            scenario, os.path.join(tmp, 'batch_log.jsonl')],
                           stdout=subprocess.PIPE, text=True)
    try:
        port = int(svc.stdout.readline().split()[1])
        return run(bench, ['batch', model, 'http://127.0.0.1:%d' % port])
    finally:
        svc.terminate()
        svc.wait()


def main():
    args = sys.argv[1:]
    worker_program = None
    if len(args) >= 2 and args[0] == '--worker':
        worker_program = os.path.abspath(args[1])
        args = args[2:]
    build = os.path.join(ROOT, 'build/release')
    if args and os.path.isdir(args[0]):
        build = os.path.abspath(args.pop(0))
    bench = os.path.join(build, 'remote_overhead_bench')
    models = args or sorted(glob.glob(os.path.join(NETLIB, '*.mps*')))
    worker, host = start_worker(worker_program or os.path.join(build, 'tests', 'loopback_worker'))
    misses = []
    nonzeros = {}
    print('%-10s %6s %6s %4s %10s %10s %10s %10s %9s %9s %9s  %s' % (
        'model', 'rows', 'cols', 'req', 'sent', 'received', 'load_sent', 'raw', 'local_s',
        'remote_s', 'extra_ms', 'goals'))
    try:
        for path in models:
            name = os.path.basename(path).split('.')[0]
            local, err = run(bench, ['local', path])
            if local is None:
                print('%-10s local run failed: %s' % (name, err))
                continue
            nonzeros[path] = local['nonzeros']
            remote, err = run(bench, ['remote', path, host])
            if remote is None:
                print('%-10s remote run failed: %s' % (name, err))
                misses.append((name, 'remote run failed: %s' % err))
                continue
            ph = remote['phases']
            req = int(sum(p['requests'] for p in ph.values()))
            sent = int(sum(p['up'] for p in ph.values()))
            recv = int(sum(p['down'] for p in ph.values()))
            load_sent = int(ph['load']['up'])
            raw = int(local['raw_bytes'])
            lt, rt = local['total_seconds'], remote['total_seconds']
            miss = []
            if req > MAX_REQUESTS:
                miss.append('requests %d (%s)' % (req, ' '.join(
                    '%s %d' % (k, v['requests']) for k, v in ph.items())))
            if lt < FAST_LOCAL and rt - lt > MAX_EXTRA_SECONDS:
                miss.append('extra %.1f ms (%s)' % ((rt - lt) * 1e3, ' '.join(
                    '%s %+.1f' % (k, (v['seconds'] - local['phases'][k]['seconds']) * 1e3)
                    for k, v in ph.items())))
            if load_sent > raw:
                miss.append('load %d > raw %d' % (load_sent, raw))
            if remote.get('status') != local.get('status') or \
                    abs(remote.get('objval', 0) - local.get('objval', 0)) > \
                    1e-6 * max(1.0, abs(local.get('objval', 0))):
                miss.append('result differs (status %s/%s, obj %s/%s)' % (
                    local.get('status'), remote.get('status'), local.get('objval'),
                    remote.get('objval')))
            rows, cols = int(local['rows']), int(local['cols'])
            print('%-10s %6s %6s %4d %10d %10d %10d %10d %9.4f %9.4f %9.1f  %s' % (
                name, rows, cols, req, sent, recv, load_sent, raw, lt, rt, (rt - lt) * 1e3,
                'ok' if not miss else 'MISS'))
            sys.stdout.flush()
            for m in miss:
                misses.append((name, m))
    finally:
        worker.stdin.close()
        worker.wait()
    # The largest model (most nonzeros) for the batch submission.
    largest = max(nonzeros, key=nonzeros.get) if nonzeros else models[-1]
    with tempfile.TemporaryDirectory() as tmp:
        b, err = batch_peak(bench, largest, tmp)
    name = os.path.basename(largest).split('.')[0]
    if b is None:
        print('batch %s: failed: %s' % (name, err))
        misses.append((name, 'batch failed: %s' % err))
    else:
        peak = int(b['batch_peak_bytes'])
        print('batch %s: peak %d bytes over the loaded model (resident %d), %.3f s%s' % (
            name, peak, int(b['batch_rss_before_bytes']), b['batch_seconds'],
            '' if b.get('batch_peak_reset') == 1 else ' (peak reset unavailable)'))
        if b.get('batch_env_peak_bytes', -1) >= 0:
            print('  the library\'s own allocations: peak %d bytes over the model\'s %d' % (
                int(b['batch_env_peak_bytes']), int(b['batch_env_used_before_bytes'])))
        if peak > MAX_BATCH_PEAK:
            misses.append((name, 'batch peak %d bytes > %d' % (peak, MAX_BATCH_PEAK)))
    print()
    print('goals missed: %d' % len(misses))
    for name, m in misses:
        print('  %-10s %s' % (name, m))


if __name__ == '__main__':
    main()
