"""The start and stop of the tests' loopback servers, in one place.

The servers that CTest starts as fixtures (tests/downloader/fault_server.py and ftp_server.py,
tests/http/recording_server.py, and the real-server suite's nginx, apache and proftpd scripts
in tests/realserver/) hand their serve() to run(), which gives each script the same command
line (cmake/ZemvoTesting.cmake, zemvo_add_server_fixture):

  SCRIPT --daemon --state-dir DIR [--lifetime S]   starts the server in a session of its own
      and returns once it has written DIR/<ready file>; its process id goes to DIR/pid_<name>
  SCRIPT --stop --state-dir DIR                    ends that process (SIGTERM to its id)
  SCRIPT --state-dir DIR                           serves in the foreground

The fixtures' own listeners, each suite keeping its handler and fault routes:
  LoopbackServer                 a thread per connection on a free port of 127.0.0.1 or ::1,
                                 with the TLS context its handler wraps connections in
  loopback_servers(...)          a suite's listeners over both loopbacks (0 for the ::1 ones
                                 when the machine has none), and serve_until_stopped(), which
                                 publishes their ports and serves until stop or the lifetime
  make_test_authority(dir)       the test certificate authority (DIR/ca.pem, DIR/ca.der) and
                                 its server certificates, made with openssl; tls_context()
  publish(dir, file, numbers)    a ports file, written whole (a reader never sees a part)
  wait_for_client_to_go(...), reset_on_close(conn)   the silent and the reset answer

A test script that serves for itself while it runs (tests/check/release_tool_test.py,
tests/convert/planting_test.py, tests/e2e/e2e_test.py) takes HttpServer: a threaded HTTP server
on a free 127.0.0.1 port until it is stopped (or for the length of a with block).
"""

import argparse
import http.server
import os
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time


def run(name, ready_file, serve):
    """serve(state_dir, lifetime, stop_event_setter) runs until its lifetime ends or SIGTERM."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--lifetime", type=float, default=900)
    parser.add_argument("--daemon", action="store_true")
    parser.add_argument("--stop", action="store_true")
    args = parser.parse_args()
    state_dir = os.path.abspath(args.state_dir)
    ready = os.path.join(state_dir, ready_file)
    pid_file = os.path.join(state_dir, "pid_" + name)

    if args.stop:
        stop_previous(pid_file, state_dir)
        return 0

    os.makedirs(state_dir, exist_ok=True)
    if not args.daemon:
        with open(pid_file, "w") as f:
            f.write(str(os.getpid()))
        try:
            serve(state_dir, args.lifetime)
        finally:
            if os.path.exists(ready):
                os.remove(ready)
        return 0

    # A start repeated without its stop (ctest --repeat repeats the fixture's start) would
    # leave the earlier server running until its lifetime ends.
    stop_previous(pid_file, state_dir)
    if os.path.exists(ready):
        os.remove(ready)
    child = subprocess.Popen(
        [sys.executable, sys.argv[0], "--state-dir", state_dir, "--lifetime", str(args.lifetime)],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    deadline = time.time() + 30
    while time.time() < deadline and child.poll() is None:
        if os.path.exists(ready):
            return 0
        time.sleep(0.05)
    print("%s did not start" % name, file=sys.stderr)
    return 1


def stop_previous(pid_file, state_dir):
    """SIGTERM to the server recorded in pid_file, when that process is still this script
    serving state_dir (a process id may have been given to another process since); waits
    until it has gone (it removes its ready file on its way out, which must not be the next
    server's)."""
    try:
        with open(pid_file) as f:
            pid = int(f.read())
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            words = f.read().split(b"\0")
    except (OSError, ValueError):
        return
    if os.fsencode(sys.argv[0]) in words and os.fsencode(state_dir) in words:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            return
        deadline = time.time() + 20
        while time.time() < deadline and running(pid):
            time.sleep(0.05)


def running(pid):
    """Whether the process is alive (a zombie waiting for its reaper is not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def on_terminate(callback):
    signal.signal(signal.SIGTERM, lambda *unused: callback())


class HttpServer:
    """A threaded HTTP server for handler (a BaseHTTPRequestHandler class) on a free
    127.0.0.1 port, answering on a thread of its own from its making until stop(), which
    shuts it down, closes its socket and waits for the thread. Also a with block's server."""

    def __init__(self, handler):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()

    def __enter__(self):
        return self

    def __exit__(self, *unused):
        self.stop()


class LoopbackServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    """handler's connections on a free port of host ("127.0.0.1" or "::1"), each on a thread
    of its own. context: the TLS context the handler wraps its connections in (None: plain).
    Errors of connections that a test cut are not reported."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, host, handler, context=None):
        self.address_family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.context = context
        super().__init__((host, 0), handler)

    def handle_error(self, request, client_address):
        pass


def loopback_servers(handler, contexts, contexts6, server_class=LoopbackServer):
    """One server_class per context on 127.0.0.1 and per context of contexts6 on ::1, and
    their port numbers in that order (0 for each ::1 one when the machine has no IPv6
    loopback)."""
    servers = [server_class("127.0.0.1", handler, context) for context in contexts]
    try:
        servers6 = [server_class("::1", handler, context) for context in contexts6]
        numbers6 = [s.server_address[1] for s in servers6]
    except OSError:
        servers6, numbers6 = [], [0] * len(contexts6)
    return servers + servers6, [s.server_address[1] for s in servers] + numbers6


def serve_until_stopped(state_dir, lifetime, stop, servers, numbers, ports_file="ports"):
    """Serves on each server's thread, publishes numbers in state_dir/ports_file, and waits
    for stop or the end of lifetime; then shuts the servers down."""
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    publish(state_dir, ports_file, numbers)
    stop.wait(lifetime)
    for server in servers:
        server.shutdown()


def publish(state_dir, name, numbers):
    """state_dir/name holds the numbers on one line, written whole."""
    path = os.path.join(state_dir, name)
    with open(path + ".tmp", "w") as f:
        f.write(" ".join(str(n) for n in numbers) + "\n")
    os.replace(path + ".tmp", path)


def openssl(state_dir, *args):
    subprocess.run(["openssl", *args], cwd=state_dir, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_test_authority(state_dir):
    """The test certificate authority (ca.pem, ca.der, ca.key), a server certificate signed
    by it for 127.0.0.1 and ::1 (server.pem, server.key), and one of the same names signed
    by nobody the tests trust (untrusted.pem, untrusted.key)."""
    openssl(state_dir, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
            "-out", "ca.pem", "-days", "2", "-subj", "/CN=Zemvo Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl(state_dir, "x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der")
    sign_server_certificate(state_dir, "server", "127.0.0.1",
                            "IP:127.0.0.1,IP:::1,DNS:127.0.0.1,DNS:localhost")
    openssl(state_dir, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
            "untrusted.key", "-out", "untrusted.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
            "-addext", "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost")


def sign_server_certificate(state_dir, name, common_name, alt_names):
    """name.pem and name.key: a server certificate for alt_names signed by the test
    authority."""
    openssl(state_dir, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
            "-out", name + ".csr", "-subj", "/CN=" + common_name)
    with open(os.path.join(state_dir, name + ".ext"), "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                % alt_names)
    openssl(state_dir, "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey",
            "ca.key", "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile",
            name + ".ext")


def tls_context(state_dir, name):
    """A server's TLS context with the certificate state_dir/name.pem and its key."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(state_dir, name + ".pem"),
                            os.path.join(state_dir, name + ".key"))
    return context


def wait_for_client_to_go(conn, stop, released=lambda: False):
    """Reads and drops what the client sends until it goes, stop is set or released()."""
    conn.settimeout(0.2)
    while not stop.is_set() and not released():
        try:
            if not conn.recv(65536):
                return
        except socket.timeout:
            continue
        except OSError:
            return


def reset_on_close(conn):
    """The connection's close sends a TCP reset instead of an orderly end."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
