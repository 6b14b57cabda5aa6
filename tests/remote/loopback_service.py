#!/usr/bin/env python3
"""Loopback service for the remote-client tests.

Plays cluster manager, router, compute-server worker and cloud service on
127.0.0.1 from a scenario the test writes, and logs every request.  It has
its own reading of the little-endian command frames the client sends and
its own writing of the big-endian replies, so that a fault on one side is
not hidden by the same fault on the other.

Usage: loopback_service.py SCENARIO.json LOG.jsonl [CERT.pem KEY.pem]

Prints "PORT <n>" on standard output once it listens (port 0 is asked of
the system).  Each request adds one JSON line to the log.  The service
ends by itself after "max_requests" requests or "lifetime" seconds, so a
test that forgets it cannot leave it running.

Scenario (every key optional):
  routes: list of {"method", "path" (fnmatch pattern on the raw path; a
          route also overrides the worker emulation of its path),
          "replies": [{"status", "body" (text or JSON value), "headers",
          "drop" (close the connection without an answer), "body_file"
          (a file whose bytes are the body, sent as they are),
          "content_type"}]}; the replies
          are taken in turn and the last one repeats.  "{port}" and
          "{host}" in texts become the service's port and 127.0.0.1:port.
  worker: {"threads", "time_limit", "mem_limit", "soft_mem_limit",
           "open_status" (status word of routine 66), "sync_status"
           (HTTP status of a sync command, 204 makes the client fetch),
           "fetch" ("answer", "drop", "empty": always 204, or "stall":
           the first fetch that has a reply sends half of it and then
           nothing for "stall_seconds" (default 30), the reply staying for
           the next fetch), "fault" (a damaged reply of
           routine 66: truncated, short_length, args26, overflow_count,
           bomb, unknown_type, negative_count), "compress" (deflate reply
           arguments above 16 bytes), "stream" (texts of the file a
           "?stream=true" fetch returns, every second one deflated)}
  pool: {"jobs" (how many job requests are granted, default 1), "workers"
          (addresses "127.0.0.1:<port>" of loopback workers), "refuse"
          (the reply to a request beyond the count, default status 503)}:
          the service plays the manager of a worker pool.  Each job request
          (POST /api/v1/cluster/jobs) up to the count takes one job from
          the next worker in turn (its own POST of that path to the
          worker) and answers with the worker's jobId and address; the
          log line names the grant ("granted": 1, 2, ...).  A route for
          the path overrides this.
  save_dir: every request body outside the worker emulation is also
          written to SAVE_DIR/<n>.bin (n counts the requests from 1), and
          the log line names the file ("saved").
  max_requests (default 5000), lifetime (seconds, default 240).
"""

import base64
import fnmatch
import http.server
import json
import os
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import urllib.request
import zlib

SCALAR_SIZES = {0: 1, 1: 4, 2: 8, 4: 8, 5: 8, 12: 8}
ELEMENT = {1: ('i', 4), 2: ('d', 8), 4: ('q', 8), 7: ('i', 4), 8: ('d', 8), 10: ('q', 8),
           9: ('Q', 8), 12: ('Q', 8), 13: ('Q', 8)}
SWAPPED = {1, 2, 4, 7, 8, 10}


def payload_size(code, count):
    if code in (3, 6):
        return count
    if code in (0,):
        return 1
    if code in (1,):
        return 4
    if code in (2, 4, 5, 12):
        return 8
    if code == 7:
        return 4 * count
    if 8 <= code <= 13:
        return 8 * count
    return -1


class FrameError(Exception):
    pass


def decode_value(code, count, data, order):
    """The elements of one argument as a JSON-able value (small ones only)."""
    if code in (3, 6, 0):
        if code == 3:
            return data[:-1].decode('utf-8', 'replace') if data.endswith(b'\0') else \
                data.decode('utf-8', 'replace')
        return base64.b16encode(data[:256]).decode()
    if code in ELEMENT:
        fmt, width = ELEMENT[code]
        n = len(data) // width
        if n > 64:
            return None
        return list(struct.unpack(order + fmt * n, data[:n * width]))
    return None


def parse_command(body):
    """Reads a little-endian command: header frame, then argument frames."""
    if len(body) < 20:
        raise FrameError('body of %d bytes' % len(body))
    length, routine, nargs = struct.unpack_from('<QIQ', body, 0)
    if length != 12:
        raise FrameError('header length %d' % length)
    pos = 20
    args = []
    for _ in range(nargs):
        if pos + 20 > len(body):
            raise FrameError('argument head past the body')
        length, code, count = struct.unpack_from('<QIQ', body, pos)
        if length < 12 or pos + 8 + length > len(body):
            raise FrameError('argument length %d' % length)
        payload = body[pos + 20:pos + 8 + length]
        compressed = code >= 100
        plain = code - 100 if compressed else code
        if compressed:
            payload = zlib.decompress(payload)
        expect = payload_size(plain, count)
        if expect >= 0 and count > 0 and len(payload) != expect:
            raise FrameError('payload of %d bytes for code %d count %d' %
                             (len(payload), plain, count))
        args.append({'code': plain, 'wire_code': code, 'count': count, 'length': length,
                     'compressed': compressed, 'data': payload})
        pos += 8 + length
    if pos != len(body):
        raise FrameError('%d bytes after the last argument' % (len(body) - pos))
    return routine, args


def decode_batch(args):
    """The calls of a routine-67 command, from its ten arguments."""
    vals = [a['data'] for a in args]
    needs_reply = struct.unpack('<i', vals[0])[0]
    n_calls = args[1]['count']
    routines = struct.unpack('<%di' % n_calls, vals[1])
    call_nargs = struct.unpack('<%di' % n_calls, vals[2])
    n_args = args[3]['count']
    types = struct.unpack('<%di' % n_args, vals[3])
    counts = struct.unpack('<%dq' % n_args, vals[4])
    pos = {'b': 0, 'i': 0, 'd': 0, 'l': 0, 's': 0}
    buffers = {'b': vals[5], 'i': vals[6], 'd': vals[7], 'l': vals[8], 's': vals[9]}
    kind_of = {0: ('b', 1, None), 3: ('b', 1, None), 6: ('b', 1, None), 1: ('i', 4, 'i'),
               7: ('i', 4, 'i'), 2: ('d', 8, 'd'), 8: ('d', 8, 'd'), 4: ('l', 8, 'q'),
               10: ('l', 8, 'q'), 5: ('s', 8, 'q'), 11: ('s', 8, 'q')}
    calls = []
    k = 0
    for r, na in zip(routines, call_nargs):
        call_args = []
        for _ in range(na):
            code, count = types[k], counts[k]
            k += 1
            buf, width, fmt = kind_of[code]
            chunk = buffers[buf][pos[buf]:pos[buf] + width * count]
            pos[buf] += width * count
            if fmt is None:
                value = decode_value(3 if code == 3 else 6, count, chunk, '<')
            else:
                value = list(struct.unpack('<%d%s' % (count, fmt), chunk))
            call_args.append({'code': code, 'count': count, 'value': value})
        calls.append({'routine': r, 'args': call_args})
    return {'needs_reply': needs_reply, 'calls': calls}


def frame(code, count, payload, compress):
    if compress and len(payload) > 16:
        packed = zlib.compress(payload, 1)
        if len(packed) < len(payload):
            payload = packed
            code += 100
    return struct.pack('>QIQ', 12 + len(payload), code, count) + payload


def reply(routine, values, compress=False):
    """A big-endian reply: values are (code, python value) pairs."""
    out = [struct.pack('>QIQ', 12, routine, len(values))]
    for code, value in values:
        if code == 1:
            out.append(frame(1, 1, struct.pack('>i', value), compress))
        elif code == 2:
            out.append(frame(2, 1, struct.pack('>d', value), compress))
        elif code == 8:
            out.append(frame(8, len(value), struct.pack('>%dd' % len(value), *value), compress))
        elif code == 3:
            data = value.encode() + b'\0'
            out.append(frame(3, len(data), data, compress))
        else:
            raise ValueError(code)
    return b''.join(out)


def fault_reply(kind):
    good = reply(66, [(1, 0), (1, 1), (1, 4), (2, 1e100), (2, 1e100), (2, 1e100)])
    if kind == 'truncated':
        return good[:-5]
    if kind == 'short_length':
        return struct.pack('>QIQ', 12, 66, 1) + struct.pack('>QIQ', 8, 1, 1) + b'\0' * 4
    if kind == 'args26':
        return struct.pack('>QIQ', 12, 66, 26) + b''.join(
            struct.pack('>QIQ', 16, 1, 1) + struct.pack('>i', 0) for _ in range(26))
    if kind == 'overflow_count':
        return struct.pack('>QIQ', 12, 66, 1) + struct.pack('>QIQ', 20, 8, (1 << 61) + 1) + \
            b'\0' * 8
    if kind == 'negative_count':
        return struct.pack('>QIQ', 12, 66, 1) + struct.pack('>QIQ', 20, 8, (1 << 64) - 1) + \
            b'\0' * 8
    if kind == 'unknown_type':
        return struct.pack('>QIQ', 12, 66, 1) + struct.pack('>QIQ', 16, 42, 1) + b'\0' * 4
    if kind == 'bomb':
        payload = zlib.compress(bytes(4096), 9)[:20]
        return struct.pack('>QIQ', 12, 66, 1) + \
            struct.pack('>QIQ', 12 + len(payload), 108, 10 ** 12) + payload
    raise ValueError(kind)


class Service:
    def __init__(self, scenario, log_path):
        self.scenario = scenario
        self.log = open(log_path, 'a', encoding='utf-8')
        self.lock = threading.Lock()
        self.turns = {}
        self.requests = 0
        self.port = 0
        self.pending = []  # reply bodies waiting for a fetch
        self.worker = scenario.get('worker', {})
        self.stalled = False
        self.granted = 0  # jobs the pool has handed out

    def fill(self, text):
        return text.replace('{port}', str(self.port)).replace('{host}',
                                                             '127.0.0.1:%d' % self.port)

    def route(self, method, path):
        for i, r in enumerate(self.scenario.get('routes', [])):
            if r.get('method', method) == method and fnmatch.fnmatchcase(path, r['path']):
                replies = r.get('replies') or [{'status': 200, 'body': {}}]
                turn = self.turns.get(i, 0)
                self.turns[i] = turn + 1
                return replies[min(turn, len(replies) - 1)]
        return None

    def pool_reply(self, entry):
        pool = self.scenario['pool']
        with self.lock:
            granted = self.granted
            if granted < pool.get('jobs', 1):
                self.granted += 1
        if granted >= pool.get('jobs', 1):
            return pool.get('refuse', {'status': 503,
                                       'body': {'message': 'no machine available'}})
        workers = pool.get('workers', [])
        if not workers:
            return {'status': 500, 'body': {'message': 'pool without workers'}}
        address = workers[granted % len(workers)]
        try:
            req = urllib.request.Request('http://%s/api/v1/cluster/jobs' % address, data=b'{}',
                                         method='POST',
                                         headers={'Content-Type': 'application/json'})
            with urllib.request.urlopen(req, timeout=30) as answer:
                job = json.loads(answer.read().decode('utf-8'))
        except (OSError, ValueError) as e:
            return {'status': 503, 'body': {'message': 'worker refused: %s' % e}}
        entry['granted'] = granted + 1
        return {'status': 200, 'body': {'jobId': job['jobId'], 'address': job['address']}}

    def default_reply(self, method, path):
        if method == 'POST' and path.startswith('/api/v1/cluster/jobs'):
            return {'status': 200, 'body': {'jobId': 'j1', 'address': '{host}'}}
        if path.startswith('/api/v1/') and method in ('POST', 'DELETE', 'GET'):
            return {'status': 200, 'body': {}}
        return {'status': 404, 'body': 'no such route'}

    def worker_reply(self, routine, args):
        w = self.worker
        if routine == 66:
            if 'fault' in w:
                return fault_reply(w['fault'])
            return reply(66, [(1, w.get('open_status', 0)), (1, 1), (1, w.get('threads', 1024)),
                              (2, w.get('time_limit', 1e100)), (2, w.get('mem_limit', 1e100)),
                              (2, w.get('soft_mem_limit', 1e100))], w.get('compress', False))
        if routine == 67:
            needs = struct.unpack('<i', args[0]['data'])[0] if args else 0
            if needs:
                return reply(67, [(1, w.get('batch_status', 0))])
        if routine == 999:
            # Echo of a double array: the bench's reply of a large command.
            return reply(999, [(1, 0)])
        return reply(routine, [(1, 0)])


def make_handler(svc):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.1'
        disable_nagle_algorithm = True

        def log_message(self, fmt, *a):
            pass

        def handle_one_request(self):
            try:
                super().handle_one_request()
            except (ConnectionError, ssl.SSLError):
                self.close_connection = True

        def do_any(self):
            with svc.lock:
                svc.requests += 1
                number = svc.requests
                over = svc.requests > svc.scenario.get('max_requests', 5000)
            length = int(self.headers.get('Content-Length') or 0)
            body = b''
            if self.headers.get('Transfer-Encoding', '').lower() == 'chunked':
                parts = []
                while True:
                    size = int(self.rfile.readline().strip() or b'0', 16)
                    if size == 0:
                        self.rfile.readline()
                        break
                    parts.append(self.rfile.read(size))
                    self.rfile.readline()
                body = b''.join(parts)
            elif length:
                body = self.rfile.read(length)
            raw_path, _, query = self.path.partition('?')
            entry = {'method': self.command, 'path': raw_path, 'query': query,
                     'headers': [[k, v] for k, v in self.headers.items()],
                     'body_bytes': len(body)}
            status, out, extra, drop = 200, b'', {}, False
            ctype = 'application/json'
            with svc.lock:
                routed = svc.route(self.command, raw_path)
            if routed is None and '/worker' in raw_path and raw_path.startswith('/api/v1/jobs/'):
                status, out, drop = self.worker(query, body, entry)
                ctype = 'application/octet-stream'
            else:
                if body and svc.scenario.get('save_dir'):
                    saved = os.path.join(svc.scenario['save_dir'], '%d.bin' % number)
                    with open(saved, 'wb') as f:
                        f.write(body)
                    entry['saved'] = saved
                if len(body) <= 65536:
                    entry['body'] = body.decode('utf-8', 'replace')
                if body:
                    try:
                        entry['json'] = json.loads(body.decode('utf-8'))
                    except ValueError:
                        entry['json_error'] = True
                if (routed is None and 'pool' in svc.scenario and self.command == 'POST'
                        and raw_path == '/api/v1/cluster/jobs'):
                    routed = svc.pool_reply(entry)
                r = routed or svc.default_reply(self.command, raw_path)
                status = r.get('status', 200)
                drop = r.get('drop', False)
                b = r.get('body', '')
                if 'body_file' in r:
                    with open(r['body_file'], 'rb') as f:
                        out = f.read()
                else:
                    out = svc.fill(b if isinstance(b, str) else json.dumps(b)).encode()
                ctype = r.get('content_type', ctype)
                extra = {k: svc.fill(v) for k, v in r.get('headers', {}).items()}
            entry['status'] = status
            with svc.lock:
                svc.log.write(json.dumps(entry) + '\n')
                svc.log.flush()
            if over:
                os._exit(3)
            if drop == 'stall':
                self.close_connection = True
                self.stall_reply(out, svc.worker.get('stall_seconds', 30))
                return
            if drop:
                self.close_connection = True
                self.connection.shutdown(2) if hasattr(self.connection, 'shutdown') else None
                return
            self.send_response(status)
            for k, v in extra.items():
                self.send_header(k, v)
            if status != 204:
                self.send_header('Content-Type', ctype)
                self.send_header('Content-Length', str(len(out)))
            self.end_headers()
            if status != 204:
                self.wfile.write(out)

        def worker(self, query, body, entry):
            q = urllib.parse.parse_qs(query)
            w = svc.worker
            if self.command == 'GET' and q.get('stream', [''])[0] == 'true':
                # The text frames of a file the worker wrote, then the
                # closing frame of one zero byte; every second one deflated.
                parts = []
                for i, text in enumerate(w.get('stream', [])):
                    data = text.encode()
                    if i % 2 == 1:
                        packed = zlib.compress(data, 1)
                        parts.append(struct.pack('>QIQ', 12 + len(packed), 103, len(data)) + packed)
                    else:
                        parts.append(struct.pack('>QIQ', 12 + len(data), 6, len(data)) + data)
                parts.append(struct.pack('>QIQ', 13, 6, 1) + b'\0')
                return 200, b''.join(parts), False
            if self.command == 'GET':
                if w.get('fetch') == 'drop':
                    return 0, b'', True
                if w.get('fetch') == 'empty':
                    return 204, b'', False
                if w.get('fetch') == 'stall':
                    with svc.lock:
                        out = svc.pending[0] if svc.pending else b''
                        stall = bool(out) and not svc.stalled
                        svc.stalled = svc.stalled or stall
                    if stall:
                        return 200, out, 'stall'
                with svc.lock:
                    out = svc.pending.pop(0) if svc.pending else b''
                return (200 if out else 204), out, False
            cmd = q.get('cmd', ['0'])[0]
            entry['cmd'] = cmd
            try:
                routine, args = parse_command(body)
            except (FrameError, struct.error, zlib.error) as e:
                entry['frame_error'] = str(e)
                return 400, json.dumps({'message': 'bad frames: %s' % e}).encode(), False
            frames = {'routine': routine, 'args': []}
            for a in args:
                item = {k: a[k] for k in ('code', 'wire_code', 'count', 'length', 'compressed')}
                item['value'] = decode_value(a['code'], a['count'], a['data'], '<')
                frames['args'].append(item)
            if routine == 67 and len(args) == 10:
                frames['batch'] = decode_batch(args)
            entry['frames'] = frames
            out = svc.worker_reply(routine, args)
            if q.get('sync', [''])[0] == 'true':
                if w.get('sync_status') == 204:
                    with svc.lock:
                        svc.pending.append(out)
                    return 204, b'', False
                return 200, out, False
            if routine == 67 and struct.unpack('<i', args[0]['data'])[0] == 0:
                return 200, b'', False
            return 200, b'', False

        # A reply that stops half-way: the head announces all of it, half
        # is sent, then the connection stays silent.
        def stall_reply(self, out, seconds):
            self.send_response(200)
            self.send_header('Content-Type', 'application/octet-stream')
            self.send_header('Content-Length', str(len(out)))
            self.end_headers()
            self.wfile.write(out[:len(out) // 2])
            self.wfile.flush()
            time.sleep(seconds)

        do_GET = do_POST = do_PUT = do_DELETE = do_any

    return Handler


def main():
    scenario = json.load(open(sys.argv[1], encoding='utf-8'))
    svc = Service(scenario, sys.argv[2])
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), make_handler(svc))
    server.daemon_threads = True
    if len(sys.argv) >= 5:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    svc.port = server.server_address[1]
    lifetime = scenario.get('lifetime', 240)
    threading.Timer(lifetime, lambda: os._exit(2)).start()
    print('PORT %d' % svc.port, flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
