"""What the real-server fixtures share (nginx_server.py, apache_server.py, proftpd_server.py).

Each fixture runs Debian's server program as a child process of its own, non-daemon, with a
configuration, logs, pid and temporary files generated into its state folder (the build
folder), listening on 127.0.0.1 on ports picked free at start. The fixture's process stays
with its child: SIGTERM (the fixture's stop) or the end of its lifetime ends the child, and a
child that dies ends the fixture.

DIR/files holds the files every server serves, made anew at each start:
  empty.bin                 0 bytes
  one.bin                   1 byte
  k1.bin                    1000 bytes
  big.bin                   3 MiB (several parts of the update's task)
  "a file ü 更新.bin"       1000 bytes, a name with spaces and non-ASCII characters
The bytes differ from file to file and at every position of a file.

A server program that is not installed is no failure of the fixture: it writes DIR/absent,
one line naming what is missing, and the cases skip with that reason (fetch_check.py,
realserver_engine_test.cpp).
"""

import hashlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import test_server  # noqa: E402

FILES = {
    "empty.bin": 0,
    "one.bin": 1,
    "k1.bin": 1000,
    "big.bin": 3 * 1024 * 1024,
    "a file \u00fc \u66f4\u65b0.bin": 1000,
}


def file_bytes(name, size):
    """size bytes, a SHA-256 counter stream seeded by the name."""
    seed = name.encode("utf-8")
    out = bytearray()
    block = 0
    while len(out) < size:
        out += hashlib.sha256(seed + block.to_bytes(8, "little")).digest()
        block += 1
    return bytes(out[:size])


def make_files(folder):
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    for name, size in FILES.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(file_bytes(name, size))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_atomically(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def answers(port, greeting=None, request=None):
    """Whether 127.0.0.1:port accepts a connection (and, for FTP, greets with greeting, or
    for HTTP answers request with a status line)."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            if request:
                s.sendall(request)
            data = s.recv(64)
    except OSError:
        return False
    if greeting:
        return data.startswith(greeting)
    return data.startswith(b"HTTP/")


class Child:
    """A server program started with its own configuration and ended with the fixture."""

    def __init__(self, command, log_path, stop_signal=signal.SIGTERM):
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.stop_signal = stop_signal

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        if self.alive():
            self.process.send_signal(self.stop_signal)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def start_with_free_ports(count, start, ready):
    """start(ports) makes a configuration for count free ports and returns the Children it
    started; ready(ports) says whether they answer. A port taken between the pick and the
    server's bind (tests run in parallel) makes the start again, on new ports, up to five
    times. Returns (ports, children)."""
    for _ in range(5):
        ports = [free_port() for _ in range(count)]
        children = start(ports)
        deadline = time.time() + 15
        while time.time() < deadline and all(c.alive() for c in children):
            if ready(ports):
                return ports, children
            time.sleep(0.05)
        for child in children:
            child.stop()
    raise RuntimeError("the server did not start (its log is in the state folder)")


def absent(state_dir, what):
    """Records that a server program is missing, so the cases skip with the reason."""
    write_atomically(os.path.join(state_dir, "absent"), what + "\n")


def supervise(state_dir, lifetime, children, ready_file, text, cleanup=None):
    """Writes DIR/ready_file once the children answer, then holds until SIGTERM, the end of
    lifetime or a child's end, and ends them all."""
    stop = threading.Event()
    test_server.on_terminate(stop.set)
    write_atomically(os.path.join(state_dir, ready_file), text)
    deadline = time.time() + lifetime
    while not stop.is_set() and time.time() < deadline and all(c.alive() for c in children):
        stop.wait(0.2)
    for child in children:
        child.stop()
    if cleanup:
        cleanup()


def run(name, binary, package, serve):
    """The fixture's entry: test_server's command line around serve(state_dir, lifetime,
    program), which writes DIR/ports once its server answers. When binary (looked up on
    PATH and in /usr/sbin) is not installed, the fixture writes DIR/absent and an empty
    DIR/ports instead, and holds until its stop like a server."""

    def serve_or_mark(state_dir, lifetime):
        mark = os.path.join(state_dir, "absent")
        if os.path.exists(mark):
            os.remove(mark)
        program = shutil.which(binary) or shutil.which(binary, path="/usr/sbin:/sbin")
        if program:
            serve(state_dir, lifetime, program)
            return
        absent(state_dir, "%s is not installed (Debian package %s)" % (binary, package))
        stop = threading.Event()
        test_server.on_terminate(stop.set)
        write_atomically(os.path.join(state_dir, "ports"), "")
        stop.wait(lifetime)

    return test_server.run(name, "ports", serve_or_mark)


def current_user():
    import grp
    import pwd
    return pwd.getpwuid(os.getuid()).pw_name, grp.getgrgid(os.getgid()).gr_name
