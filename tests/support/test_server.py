"""The start and stop of the tests' loopback servers, in one place.

The servers that CTest starts as fixtures (tests/downloader/fault_server.py and ftp_server.py,
tests/http/recording_server.py, and the real-server suite's nginx, apache and proftpd scripts
in tests/realserver/) hand their serve() to run(), which gives each script the same command
line (cmake/ZemvoTesting.cmake, zemvo_add_server_fixture):

  SCRIPT --daemon --state-dir DIR [--lifetime S]   starts the server in a session of its own
      and returns once it has written DIR/<ready file>; its process id goes to DIR/pid_<name>
  SCRIPT --stop --state-dir DIR                    ends that process (SIGTERM to its id)
  SCRIPT --state-dir DIR                           serves in the foreground

A test script that serves for itself while it runs (tests/check/release_tool_test.py,
tests/convert/planting_test.py, tests/e2e/e2e_test.py) takes HttpServer: a threaded HTTP server
on a free 127.0.0.1 port until it is stopped (or for the length of a with block).
"""

import argparse
import http.server
import os
import signal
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
