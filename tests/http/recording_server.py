#!/usr/bin/env python3
"""Loopback HTTP and HTTPS test server that records requests byte for byte.

Every request path starts with a token, "/<token>/...". A test first scripts the answers
for its token, then makes its request, then reads back the exact bytes the server received:

  POST /_script/<token>   body: entries "<action> <length>\\n<bytes>", one per request in
                          order; the last entry answers every further request
  GET  /<token>/...       recorded; answered by the next scripted entry
  GET  /_record/<token>   every recorded request of the token, each as "<length>\\n<bytes>"
  GET  /_release/<token>  ends the token's silent answers: their connections close (a test
                          that cut a request loose lets its thread leave the library so)
  GET  /_quit             stops the server

Actions: "send" (send the bytes, close), "reset" (send the bytes, wait a moment, close with
a TCP reset), "silent" (send nothing and keep the connection open until the client goes),
"flood" (send the bytes, then FLOOD_BYTES more as fast as the client takes them, then close:
a body that would not end, bounded so that the server stops by itself), "trickle" (send the
bytes two a second, then "x" two a second until the client goes: an answer that never meets
a silence limit).
A request through a proxy carries an absolute URL; its path is read the same way.

Start: recording_server.py --daemon --state-dir DIR  (writes DIR/ports:
"<http> <https> <untrusted https> <http on ::1> <https on ::1>",
and DIR/ca.pem, DIR/ca.der: the test certificate authority, made with openssl; returns once
the server listens). Stop: recording_server.py --stop --state-dir DIR (tests/support/
test_server.py: the start and stop, the listeners and the authority shared by the test
servers; the routes and answers above are this server's own). The server also stops by
itself after --lifetime seconds. Standard library only; 127.0.0.1 only, and the IPv6 loopback
::1 for the last two ports (0 for both when the machine has no IPv6 loopback). The server
certificate names 127.0.0.1, ::1 (IP addresses) and localhost.
"""

import os
import socketserver
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import test_server  # noqa: E402

LOCK = threading.Lock()
SCRIPTS = {}  # token -> list of (action, bytes)
RECORDS = {}  # token -> list of request bytes
SERVED = {}  # token -> number of requests answered
RELEASED = set()  # tokens whose silent answers have ended
STOP = threading.Event()
MAX_HEAD = 1 << 20
FLOOD_BYTES = 17 << 20  # one MiB past the page request's 16 MiB limit


def parse_script(data):
    entries = []
    pos = 0
    while pos < len(data):
        nl = data.index(b"\n", pos)
        action, length = data[pos:nl].decode().split(" ")
        start = nl + 1
        end = start + int(length)
        entries.append((action, data[start:end]))
        pos = end
    return entries


def read_request(conn):
    """The whole request: head up to the empty line, then Content-Length bytes of body."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return data if data else None
        data += chunk
        if len(data) > MAX_HEAD:
            return data
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            try:
                length = int(value.strip())
            except ValueError:
                length = 0
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head + b"\r\n\r\n" + rest


def request_path(request):
    line = request.split(b"\r\n", 1)[0].decode("latin-1")
    parts = line.split(" ")
    target = parts[1] if len(parts) > 1 else "/"
    if "://" in target:  # absolute form, as sent to a proxy
        target = "/" + target.split("://", 1)[1].partition("/")[2]
    return target


def simple(status, body):
    return (
        b"HTTP/1.1 " + status + b"\r\nContent-Length: " + str(len(body)).encode()
        + b"\r\nConnection: close\r\n\r\n" + body
    )


def released(token):
    """Whether token's silent answers have ended."""
    with LOCK:
        return token in RELEASED


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        conn.settimeout(30)
        context = getattr(self.server, "context", None)
        if context is not None:
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (OSError, ssl.SSLError):
                return
        try:
            request = read_request(conn)
        except (OSError, ValueError):
            return
        if not request:
            return
        path = request_path(request)
        segments = path.lstrip("/").split("/")
        if segments[0] == "_script" and len(segments) > 1:
            body = request.partition(b"\r\n\r\n")[2]
            with LOCK:
                SCRIPTS[segments[1]] = parse_script(body)
            conn.sendall(simple(b"200 OK", b"scripted"))
            return
        if segments[0] == "_record" and len(segments) > 1:
            with LOCK:
                records = list(RECORDS.get(segments[1], []))
            out = b"".join(str(len(r)).encode() + b"\n" + r for r in records)
            conn.sendall(simple(b"200 OK", out))
            return
        if segments[0] == "_release" and len(segments) > 1:
            with LOCK:
                RELEASED.add(segments[1])
            conn.sendall(simple(b"200 OK", b"released"))
            return
        if segments[0] == "_quit":
            conn.sendall(simple(b"200 OK", b"bye"))
            STOP.set()
            return
        token = segments[0]
        with LOCK:
            RECORDS.setdefault(token, []).append(request)
            entries = SCRIPTS.get(token)
            index = SERVED.get(token, 0)
            SERVED[token] = index + 1
        if not entries:
            conn.sendall(simple(b"404 Not Found", b"no script"))
            return
        action, data = entries[min(index, len(entries) - 1)]
        if action == "send":
            conn.sendall(data)
        elif action == "reset":
            conn.sendall(data)
            time.sleep(0.3)
            test_server.reset_on_close(conn)
        elif action == "silent":
            test_server.wait_for_client_to_go(conn, STOP, lambda: released(token))
        elif action == "trickle":
            try:
                for i in range(0, 1 << 30):
                    if STOP.is_set():
                        break
                    conn.sendall(data[i:i + 1] if i < len(data) else b"x")
                    time.sleep(0.5)
            except OSError:
                pass
        elif action == "flood":
            conn.sendall(data)
            block = b"z" * 65536
            sent = 0
            try:
                while sent < FLOOD_BYTES and not STOP.is_set():
                    conn.sendall(block)
                    sent += len(block)
            except OSError:
                pass


def serve(state_dir, lifetime):
    test_server.make_test_authority(state_dir)
    trusted = test_server.tls_context(state_dir, "server")
    untrusted = test_server.tls_context(state_dir, "untrusted")
    servers, numbers = test_server.loopback_servers(Handler, [None, trusted, untrusted],
                                                    [None, trusted])
    test_server.serve_until_stopped(state_dir, lifetime, STOP, servers, numbers)


if __name__ == "__main__":
    test_server.on_terminate(STOP.set)
    sys.exit(test_server.run("recording_server", "ports", serve))
