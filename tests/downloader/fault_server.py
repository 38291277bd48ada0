#!/usr/bin/env python3
"""Loopback HTTP and HTTPS server for the downloader's tests: a generated file, ranges, faults.

Start: fault_server.py --daemon --state-dir DIR [--lifetime 900]
  returns once it listens; writes DIR/ports "<http> <https> <untrusted https> <other-name
  https> <http on ::1> <https on ::1>" and the test authority DIR/ca.pem, DIR/ca.der (made
  with openssl by tests/support/test_server.py, as for recording_server.py; the https
  ports' certificate for 127.0.0.1 and ::1 is signed by it, the untrusted one by nobody,
  the other-name one by it but for the host name "zemvo-other.invalid" only). The last two ports are on the IPv6
  loopback, 0 when the machine has none.
Stop:  fault_server.py --stop --state-dir DIR   (or GET /_quit). Ends by itself after --lifetime.
  (tests/support/test_server.py: the start and stop, the listeners and the authority shared
  by the test servers; the routes and faults below are this server's own.)
Standard library only; 127.0.0.1 only; HTTP/1.1 with keep-alive (an answer that ends
plainly leaves its connection open for the client's next request; every request is logged
with the number of the connection it came on).

The file: GET or HEAD /f/SIZE[/anything]?params   SIZE bytes, byte i of seed S being
    (row * 13 + (i >> 16) * 7 + (i >> 24) * 17 + S + (i & 255) * 31) & 0xFF,  row = i >> 8
  (content(seed, i) below; tests compute the same bytes). Answers 200 with Content-Length and
  "Accept-Ranges: bytes", or 206 with "Content-Range: bytes a-b/SIZE" to "Range: bytes=a-b",
  "bytes=a-" or "bytes=-n"; 416 to a range past the end. ETag '"SIZE-SEED"' and a fixed
  Last-Modified unless told otherwise.

Parameters (combine freely; numbers are decimal):
  seed=S            the content's seed (default 0)
  key=K             the name requests are counted under (default: the whole path and query);
                    /_log?key=K reads them back
  times=N           the faults below apply to the first N requests of the key only; later
                    requests are served plainly (a fault that a retry gets past)
  at=N              the faults below apply only to answers that start at byte N (a request
                    without a range starts at 0); others are served plainly
  change_after=N    from the key's request N+1 on, size2 / seed2 / etag2 are served instead
  size2=, seed2=, etag2=
  etag=X            ETag '"X"' ("etag=" alone: no ETag); lastmod=TEXT the Last-Modified text
                    ("lastmod=" alone: none)
  drop_after=N      close the connection after N body bytes (chunked: inside the chunk that
                    holds byte N)
  reset=N           send N body bytes, then a TCP reset
  stall=N           send N body bytes, then nothing until the client goes or the key's
                    stalls are released (GET /_release?key=K)
  delay_head=MS     wait before the answer's head
  endless_head=MS   a head that never ends: after the status line, one header line every MS
                    milliseconds until the client goes (or 30 s have passed: a client that
                    cannot cut its own blocked read, WinINet's under Wine, is let go then)
  rate=B            at most B body bytes a second (per connection)
  norange           200 with the whole body to a range request, no Accept-Ranges
  chunked           the whole body chunked, no Content-Length, no Accept-Ranges (unknown size)
  badrange          206 whose Content-Range starts one byte after the range asked for
  encoding=E        200 with "Content-Encoding: E" whatever the request's Accept-Encoding:
                    the whole file gzip-compressed for "gzip", else as it is; no ranges
  status=N          answer N with a short text body (404, 500, 503, 429, ...)
  retry_after=S     a Retry-After of S seconds with that status; retry_after_date=S the same
                    as an HTTP date S seconds from now
  redirect_to=URL   302 to URL (redirect_status=N for another code); URL is percent-decoded;
                    "self" sends the request back to its own path (a loop)

Control:
  GET /_log[?key=K]  the recorded requests as JSON lines, oldest first: {"n", "method",
                     "path", "key", "range", "status", "sent", "done", "agent", "referer",
                     "encoding", "conn"}; "sent" counts body bytes written so far, "done" is
                     true once the answer ended (fully sent or cut), "encoding" is the
                     request's Accept-Encoding (null when absent), "conn" numbers the TCP
                     connection (the same number: the same connection, kept alive)
  GET /_clear        forgets the log and the counters
  GET /_quit         stops the server
  GET /_blackhole    opens a black hole and answers its port: a listening socket whose queue
                     is full, so that the system drops every further connection attempt
                     unanswered (a connect there waits as for an address that drops packets)
  GET /_blackhole_release?port=N  closes it: a connect still waiting is refused at its next
                     try (a test lets a thread that is still connecting go so)
"""

import email.utils
import gzip
import itertools
import http.server
import json
import os
import select
import socket
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import test_server  # noqa: E402

LOCK = threading.Lock()
LOG = []  # one dict per request
COUNTS = {}  # key -> requests seen
RELEASED = set()  # keys whose stalls have ended
STOP = threading.Event()
LAST_MODIFIED = "Wed, 01 Jan 2025 00:00:00 GMT"
ROWS = [bytes(((b + j * 31) & 0xFF) for j in range(256)) for b in range(256)]
MAX_SIZE = 1 << 34
CONNECTIONS = itertools.count(1)  # numbers the accepted connections


def content(seed, first, count):
    """Bytes first .. first+count-1 of the file of this seed."""
    out = bytearray()
    i = first
    end = first + count
    while i < end:
        row = i >> 8
        base = (row * 13 + (i >> 16) * 7 + (i >> 24) * 17 + seed) & 0xFF
        line = ROWS[base]
        start = i & 255
        stop = min(256, start + (end - i))
        out += line[start:stop]
        i += stop - start
    return bytes(out)


def parse_range(value, size):
    """(first, last) of a single "bytes=" range, "unsatisfiable", or None when absent/odd."""
    if not value or not value.startswith("bytes="):
        return None
    spec = value[6:].strip()
    if "," in spec or "-" not in spec:
        return None
    a, _, b = spec.partition("-")
    try:
        if a == "":
            n = int(b)
            if n <= 0:
                return "unsatisfiable"
            return (max(0, size - n), size - 1)
        first = int(a)
        last = int(b) if b else size - 1
    except ValueError:
        return None
    if first >= size or last < first:
        return "unsatisfiable"
    return (first, min(last, size - 1))


def number(params, name, default=None):
    try:
        return int(params[name])
    except (KeyError, ValueError):
        return default


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60

    def setup(self):
        with LOCK:
            self.connection_number = next(CONNECTIONS)
        context = getattr(self.server, "context", None)
        if context is not None:
            self.request.settimeout(30)
            self.request = context.wrap_socket(self.request, server_side=True)
        super().setup()

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.answer(head_only=True)

    def do_GET(self):
        self.answer(head_only=False)

    def send_text(self, status, text, extra=()):
        body = text.encode()
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def answer(self, head_only):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        params = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if path == "/_quit":
            self.send_text(200, "bye")
            STOP.set()
            return
        if path == "/_release":
            # Ends the stalled answers of a key: a test that cut its transfer loose lets the
            # transfer's thread leave the network library so, instead of at its timeout.
            if params.get("key"):
                with LOCK:
                    RELEASED.add(params["key"])
            self.send_text(200, "released")
            return
        if path == "/_blackhole":
            self.send_text(200, str(open_black_hole()))
            return
        if path == "/_blackhole_release":
            with LOCK:
                sockets = BLACK_HOLES.pop(number(params, "port", 0), [])
            for sock in sockets:
                sock.close()
            self.send_text(200, "released")
            return
        if path == "/_clear":
            with LOCK:
                LOG.clear()
                COUNTS.clear()
            self.send_text(200, "cleared")
            return
        if path == "/_log":
            want = params.get("key")
            with LOCK:
                lines = [json.dumps(e) for e in LOG if want is None or e["key"] == want]
            self.send_text(200, "".join(line + "\n" for line in lines),
                           [("Content-Type", "application/json")])
            return
        parts = path.split("/")
        if len(parts) < 3 or parts[1] != "f":
            self.send_text(404, "not here")
            return
        try:
            size = int(parts[2])
        except ValueError:
            self.send_text(404, "no size")
            return
        key = params.get("key", self.path)
        with LOCK:
            index = COUNTS.get(key, 0)
            COUNTS[key] = index + 1
            entry = {"n": len(LOG), "method": self.command, "path": self.path, "key": key,
                     "range": self.headers.get("Range"), "status": 0, "sent": 0,
                     "done": False, "agent": self.headers.get("User-Agent"),
                     "referer": self.headers.get("Referer"),
                     "encoding": self.headers.get("Accept-Encoding"),
                     "host": self.headers.get("Host"),
                     "conn": self.connection_number}
            LOG.append(entry)
        try:
            self.serve_file(entry, params, index, size, head_only)
        finally:
            with LOCK:
                entry["done"] = True

    def serve_file(self, entry, params, index, size, head_only):
        seed = number(params, "seed", 0)
        etag = '"%d-%d"' % (size, seed)
        change_after = number(params, "change_after")
        if change_after is not None and index >= change_after:
            size = number(params, "size2", size)
            seed = number(params, "seed2", seed)
            etag = '"%d-%d"' % (size, seed)
            if "etag2" in params:
                etag = '"%s"' % params["etag2"] if params["etag2"] else ""
        elif "etag" in params:
            etag = '"%s"' % params["etag"] if params["etag"] else ""
        size = max(0, min(size, MAX_SIZE))
        times = number(params, "times")
        faulty = times is None or index < times
        at = number(params, "at")
        if at is not None:
            asked = parse_range(self.headers.get("Range"), size)
            faulty = faulty and (asked[0] if isinstance(asked, tuple) else 0) == at
        lastmod = params.get("lastmod", LAST_MODIFIED)

        def status_only(code, extra):
            with LOCK:
                entry["status"] = code
            self.send_text(code, "status %d\n" % code, extra)

        if faulty and number(params, "delay_head"):
            time.sleep(number(params, "delay_head") / 1000.0)
        if faulty and "redirect_to" in params:
            target = params["redirect_to"]
            status_only(number(params, "redirect_status", 302),
                        [("Location", self.path if target == "self" else target)])
            return
        if faulty and "status" in params:
            code = number(params, "status", 500)
            extra = []
            if "retry_after" in params:
                extra.append(("Retry-After", params["retry_after"]))
            if "retry_after_date" in params:
                when = time.time() + number(params, "retry_after_date", 0)
                extra.append(("Retry-After", email.utils.formatdate(when, usegmt=True)))
            status_only(code, extra)
            return

        if faulty and "encoding" in params:
            body = content(seed, 0, min(size, 1 << 24))
            if params["encoding"] == "gzip":
                body = gzip.compress(body)
            with LOCK:
                entry["status"] = 200
            self.send_response(200)
            self.send_header("Content-Encoding", params["encoding"])
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if not head_only:
                self.wfile.write(body)
                with LOCK:
                    entry["sent"] = len(body)
            return

        norange = faulty and "norange" in params
        chunked = faulty and "chunked" in params
        wanted = None if (norange or chunked) else parse_range(self.headers.get("Range"), size)
        if wanted == "unsatisfiable":
            status_only(416, [("Content-Range", "bytes */%d" % size)])
            return
        first, last = (0, size - 1) if wanted is None else wanted
        code = 200 if wanted is None else 206
        self.send_response(code)
        with LOCK:
            entry["status"] = code
        if faulty and number(params, "endless_head"):
            try:
                ends = time.monotonic() + 30
                for line in itertools.count():
                    if time.monotonic() > ends:
                        self.close_connection = True
                        return
                    self.send_header("X-Wait", str(line))
                    self.flush_headers()
                    time.sleep(number(params, "endless_head") / 1000.0)
            except OSError:
                self.close_connection = True
                return
        if etag:
            self.send_header("ETag", etag)
        if lastmod:
            self.send_header("Last-Modified", lastmod)
        if not (norange or chunked):
            self.send_header("Accept-Ranges", "bytes")
        if code == 206:
            shown = first + 1 if faulty and "badrange" in params else first
            self.send_header("Content-Range", "bytes %d-%d/%d" % (shown, last, size))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(last - first + 1))
        self.end_headers()
        self.wfile.flush()
        if head_only:
            return

        limit = None  # body bytes after which a fault strikes
        fault = None
        for name in ("drop_after", "reset", "stall"):
            if faulty and name in params:
                limit, fault = number(params, name, 0), name
        rate = number(params, "rate") if faulty else None
        position = first
        end = last + 1
        started = time.monotonic()
        sent = 0
        while position < end:
            if fault and sent >= limit:
                self.strike(fault, params.get("key", ""))
                return
            step = min(16384, end - position)
            if fault:
                step = min(step, limit - sent)
            if rate:
                step = min(step, max(1, rate // 20))
                due = started + (sent + step) / float(rate)
                pause = due - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
            data = content(seed, position, step)
            try:
                if chunked and fault and sent + step >= limit:
                    # The cut comes inside a chunk, as a connection lost on the way cuts it.
                    self.wfile.write(b"%x\r\n" % (len(data) + 1) + data)
                elif chunked:
                    self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
                else:
                    self.wfile.write(data)
            except OSError:
                self.close_connection = True
                return
            position += step
            sent += step
            with LOCK:
                entry["sent"] = sent
        if chunked:
            self.wfile.write(b"0\r\n\r\n")

    def strike(self, fault, key):
        self.wfile.flush()
        self.close_connection = True
        conn = self.connection
        if fault == "reset":
            test_server.reset_on_close(conn)
            return
        if fault == "stall":
            test_server.wait_for_client_to_go(conn, STOP, lambda: released(key))
        # drop_after: the connection simply closes (finish() shuts it).


def released(key):
    """Whether key's stalls have ended."""
    with LOCK:
        return key in RELEASED


class Server(test_server.LoopbackServer):
    request_queue_size = 64


BLACK_HOLES = {}  # port -> the listening socket and the connections that fill its queue


def open_black_hole():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    sockets = [listener]
    for _ in range(3):
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        filler.setblocking(False)
        try:
            filler.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        sockets.append(filler)
    # The queue is taken once a filler's handshake is done: the listener then has a connection
    # to accept (never accepted), and later handshakes find no room.
    select.select([listener], [], [], 10)
    with LOCK:
        BLACK_HOLES[port] = sockets
    return port


def serve(state_dir, lifetime):
    test_server.make_test_authority(state_dir)
    # A certificate the test authority signed for another host name than 127.0.0.1.
    test_server.sign_server_certificate(state_dir, "othername", "zemvo-other.invalid",
                                        "DNS:zemvo-other.invalid")
    contexts = {name: test_server.tls_context(state_dir, name)
                for name in ("server", "untrusted", "othername")}
    servers, numbers = test_server.loopback_servers(
        Handler, [None, contexts["server"], contexts["untrusted"], contexts["othername"]],
        [None, contexts["server"]], Server)
    test_server.serve_until_stopped(state_dir, lifetime, STOP, servers, numbers)


if __name__ == "__main__":
    test_server.on_terminate(STOP.set)
    sys.exit(test_server.run("fault_server", "ports", serve))
