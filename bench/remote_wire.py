#!/usr/bin/env python3
"""Wire figures of the remote client against the loopback service, by hand.

Starts tests/remote/loopback_service.py on 127.0.0.1 and measures
  1. the mean time of one KSMpingserver request (1000 requests; goal at most
     0.5 ms on loopback), through the public library with ctypes;
  2. one command carrying 8e6 doubles (remote_wire_bench): its wire bytes and
     the peak memory above the start (goal: below 2.2 x the payload).

Usage: bench/remote_wire.py [BUILD_DIR]   (default build/release)
"""

import ctypes
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def start_service(tmp):
    scenario = os.path.join(tmp, 'scenario.json')
    with open(scenario, 'w') as f:
        json.dump({'max_requests': 20000, 'lifetime': 600}, f)
    proc = subprocess.Popen([sys.executable, os.path.join(ROOT, 'tests/remote/loopback_service.py'),
                             scenario, os.path.join(tmp, 'log.jsonl')], stdout=subprocess.PIPE,
                            text=True)
    port = int(proc.stdout.readline().split()[1])
    return proc, port


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'build/release')
    with tempfile.TemporaryDirectory() as tmp:
        proc, port = start_service(tmp)
        try:
            host = '127.0.0.1:%d' % port
            out = subprocess.run([sys.executable, '-c', (
                'import ctypes,sys; lib=ctypes.CDLL(sys.argv[1]); '
                'sys.exit(lib.KSMpingserver(sys.argv[2].encode(), None))'),
                os.path.join(build, 'libkestrum140.so'), host],
                capture_output=True, text=True)
            m = re.search(r'Compute Server responded in (\S+) seconds', out.stdout)
            print('ping: result %d, mean %s s per request' % (out.returncode,
                                                             m.group(1) if m else '?'))
            big = subprocess.run([os.path.join(build, 'remote_wire_bench'), host, '8000000'],
                                 capture_output=True, text=True)
            print(big.stdout.strip())
            if big.returncode != 0:
                print(big.stderr.strip())
            with open(os.path.join(tmp, 'log.jsonl')) as f:
                for line in f:
                    e = json.loads(line)
                    if e.get('cmd') == '999':
                        a = e['frames']['args'][0]
                        print('service: body %d bytes, argument code %d (compressed %s), '
                              'count %d' % (e['body_bytes'], a['wire_code'], a['compressed'],
                                            a['count']))
        finally:
            proc.terminate()
            proc.wait()


if __name__ == '__main__':
    main()
