"""The start and stop of the downloader's test servers, shared by fault_server.py and
ftp_server.py.

  SCRIPT --daemon --state-dir DIR [--lifetime S]   starts the server in a session of its own
      and returns once it has written DIR/<ready file>; its process id goes to DIR/pid_<name>
  SCRIPT --stop --state-dir DIR                    ends that process (SIGTERM to its id)
  SCRIPT --state-dir DIR                           serves in the foreground
"""

import argparse
import os
import signal
import subprocess
import sys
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
