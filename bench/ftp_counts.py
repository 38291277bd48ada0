#!/usr/bin/env python3
"""What an FTP download costs the server, counted from its own logs: zemvo-release fetch
against Debian's proftpd on loopback (one instance of the real-server fixture's
configuration, without its client limit or rate), for a file of SIZE MiB over C connections.

  bench/ftp_counts.py [--build DIR]... [--mib 64] [--connections 10] [--runs 3]

Each --build names a build folder (default build/linux) whose tools/zemvo-release is
measured; several are measured in turns within each run. For every run it prints the
sessions (logins: PASS), the transfers (RETR), the bytes proftpd sent over the data
connections (its TransferLog, complete and cut transfers alike) against the file's size, and
the wall time, then the medians. The fetched bytes are compared with the served file; a run
that fails or delivers other bytes is shown as failed, never as a count.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REALSERVER = os.path.join(HERE, "..", "tests", "realserver")
sys.path.insert(0, REALSERVER)
import proftpd_server  # noqa: E402
import real_servers  # noqa: E402

NAME = "bench.bin"


def serve_main():
    # The fixture's own start, with one open instance: no client limit, no rate.
    proftpd_server.INSTANCES = {"open": "MaxClientsPerHost 64"}
    return real_servers.run("ftp_counts", "proftpd", "proftpd-basic", proftpd_server.serve)


def lines_since(path, offset):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read().decode("utf-8", "replace").splitlines()


def size_of(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


def sent_bytes(transfer_lines):
    # xferlog: weekday month day time year seconds host BYTES name ...
    return sum(int(line.split()[7]) for line in transfer_lines if len(line.split()) > 8)


def one_run(tool, url, served, work, connections, folder):
    session_log = os.path.join(folder, "open", "session.log")
    transfer_log = os.path.join(folder, "open", "transfer.log")
    s0, t0 = size_of(session_log), size_of(transfer_log)
    output = os.path.join(work, "out.bin")
    for leftover in os.listdir(work):
        os.remove(os.path.join(work, leftover))
    began = time.monotonic()
    done = subprocess.run([tool, "fetch", url, "--output=" + output,
                           "--connections=%d" % connections],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - began
    # proftpd writes a cut transfer's line when its session ends: wait for the sessions to go.
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        sessions = lines_since(session_log, s0)
        logins = sum(1 for line in sessions if " PASS " in line)
        quits = len({line.split()[0] for line in sessions if line.split()})
        transfers = [line for line in lines_since(transfer_log, t0)]
        retrs = sum(1 for line in sessions if " RETR " in line)
        if len(transfers) >= retrs and quits >= logins:
            break
        time.sleep(0.2)
    ok = done.returncode == 0 and os.path.exists(output)
    if ok:
        with open(output, "rb") as a, open(served, "rb") as b:
            ok = a.read() == b.read()
    return {"ok": ok, "logins": logins, "retrs": retrs, "sent": sent_bytes(transfers),
            "seconds": seconds, "error": done.stderr.decode("utf-8", "replace").strip()}


def main():
    if "--state-dir" in sys.argv:
        return serve_main()
    p = argparse.ArgumentParser()
    p.add_argument("--build", action="append")
    p.add_argument("--mib", type=int, default=64)
    p.add_argument("--connections", type=int, default=10)
    p.add_argument("--runs", type=int, default=3)
    args = p.parse_args()
    builds = args.build or [os.path.join(HERE, "..", "build", "linux")]
    with tempfile.TemporaryDirectory(prefix="zemvo-ftp-counts-") as state:
        folder = os.path.join(state, "server")
        os.makedirs(folder)
        me = os.path.abspath(__file__)
        subprocess.run([sys.executable, me, "--daemon", "--state-dir", folder], check=True)
        try:
            with open(os.path.join(folder, "ports")) as f:
                port = int(f.read().split()[0])
            served = os.path.join(folder, "files", NAME)
            with open(served, "wb") as f:
                block = bytes(range(256)) * 4096
                for i in range(args.mib):
                    f.write(bytes([i % 251]) + block[1:])
            url = "ftp://127.0.0.1:%d/%s" % (port, NAME)
            size = args.mib * 1024 * 1024
            results = {b: [] for b in builds}
            for _ in range(args.runs):
                for build in builds:
                    work = os.path.join(state, "work%d" % builds.index(build))
                    os.makedirs(work, exist_ok=True)
                    tool = os.path.join(build, "tools", "zemvo-release")
                    r = one_run(tool, url, served, work, args.connections, folder)
                    results[build].append(r)
                    print("%s: %s" % (build, "failed: " + r["error"] if not r["ok"] else
                          "%d logins, %d RETR, sent %.4fx the file, %.2f s"
                          % (r["logins"], r["retrs"], r["sent"] / size, r["seconds"])),
                          flush=True)
            print("median of %d runs, %d MiB over %d connections:"
                  % (args.runs, args.mib, args.connections))
            for build, rs in results.items():
                good = [r for r in rs if r["ok"]]
                if not good:
                    print("  %s: every run failed" % build)
                    continue
                print("  %s: %g logins, %g RETR, sent %.4fx the file, %.2f s (%d of %d ok)"
                      % (build, statistics.median(r["logins"] for r in good),
                         statistics.median(r["retrs"] for r in good),
                         statistics.median(r["sent"] for r in good) / size,
                         statistics.median(r["seconds"] for r in good), len(good), len(rs)))
        finally:
            subprocess.run([sys.executable, me, "--stop", "--state-dir", folder])
    return 0


if __name__ == "__main__":
    sys.exit(main())
