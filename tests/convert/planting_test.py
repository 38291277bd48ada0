#!/usr/bin/env python3
"""Libraries planted beside the updater never run.

Copies the programs into a fresh folder, plants the marking library (planted_marker.c)
there under the name of each system library given, and runs each program case there. Under
Wine the overrides make each of those names prefer a library beside the program to Wine's
own, as Windows' search order would for a library outside its always-from-the-system set.
A control run first loads each name with the ordinary search and must find every mark:
it shows the planting works here. Then no case may leave a mark, and each must exit 0.

planting_test.py --runner WINE_RUN --library MARKER.dll --work DIR --names a,b,...
                 --copy PROGRAM ... --control CONTROL.exe --case "PROGRAM ARGS" ...
A case's arguments may hold {server}: the host:port of a small HTTP server of the test's
own, which answers every GET with "planted?".
"""
import argparse
import http.server
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import test_server  # noqa: E402


class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"planted?"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def marks(folder):
    return sorted(name for name in os.listdir(folder) if name.lower().endswith(".ran"))


def run(runner, folder, program, args, env):
    command = [runner, os.path.join(folder, program)] + args
    try:
        done = subprocess.run(command, cwd=folder, env=env, capture_output=True, text=True,
                              errors="replace", timeout=240)
    except subprocess.TimeoutExpired:
        return None, ""
    return done.returncode, done.stdout + done.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--names", required=True)
    parser.add_argument("--copy", action="append", default=[])
    parser.add_argument("--control", required=True)
    parser.add_argument("--case", action="append", default=[])
    args = parser.parse_args()

    names = args.names.split(",")
    os.makedirs(args.work, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="planted-", dir=args.work)
    for program in args.copy + [args.control]:
        shutil.copy(program, folder)
    for name in names:
        shutil.copy(args.library, os.path.join(folder, name + ".dll"))

    env = dict(os.environ)
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;" + ",".join(names) + "=n,b"
    for proxy in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"):
        env.pop(proxy, None)  # the request goes to the test's own server, directly

    server = test_server.HttpServer(Answer)
    address = "127.0.0.1:%d" % server.port

    failures = []
    control = os.path.basename(args.control)
    code, output = run(args.runner, folder, control, names, env)
    expected = sorted(name + ".dll.ran" for name in names)
    found = [m.lower() for m in marks(folder)]
    if found != expected:
        failures.append("control: the ordinary search should have run every planted library;"
                        " marks %s (exit %s)\n%s" % (found, code, output))
    for mark in marks(folder):
        os.remove(os.path.join(folder, mark))

    for case in args.case:
        words = [w.replace("{server}", address) for w in shlex.split(case)]
        program = os.path.basename(words[0])
        code, output = run(args.runner, folder, program, words[1:], env)
        ran = marks(folder)
        if ran:
            failures.append("%s: planted libraries ran: %s" % (case, ", ".join(ran)))
        if code != 0:
            failures.append("%s: exit code %s, expected 0\n%s" % (
                case, "none (it did not end)" if code is None else code, output))
        for mark in ran:
            os.remove(os.path.join(folder, mark))

    server.stop()
    for failure in failures:
        print(failure)
    if failures:
        return 1
    shutil.rmtree(folder, ignore_errors=True)
    print("no planted library ran in %d cases" % len(args.case))
    return 0


if __name__ == "__main__":
    sys.exit(main())
