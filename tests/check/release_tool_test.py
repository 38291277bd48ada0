#!/usr/bin/env python3
"""zemvo-release notice and check, as the publisher runs them.

Writes a notice with `notice`, serves it with a program file from a loopback server of its
own (one address that answers a range with a 206, one that sends the whole file), and checks
what `check` prints: the six fields, the decision and the range answer. Also a refused value,
and a table of command lines with their exit codes: --help, --version and the usage mistakes
of every command, each refused before anything is read or fetched. Standard library only;
127.0.0.1 only, a free port.

usage: release_tool_test.py WORK_DIR VERSION [EMULATOR...] TOOL
"""
import http.server
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import test_server  # noqa: E402

work, version, tool = sys.argv[1], sys.argv[2], sys.argv[3:]
# A Chinese name on both targets: under Wine the program takes its options from the wide
# command line (the ANSI code page would not hold them). The notes (a file) carry more.
NAME = "播放器"
os.makedirs(work, exist_ok=True)
PROGRAM = b"MZ" + b"x" * 998


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        requests.append(self.path)
        if self.path.startswith("/notice-"):
            body = open(os.path.join(work, self.path[1:]), "rb").read()
            self.send_response(200)
        elif self.path == "/ranges/p.exe" and re.match(r"bytes=0-0$", self.headers.get("Range", "")):
            body = PROGRAM[:1]
            self.send_response(206)
            self.send_header("Content-Range", "bytes 0-0/%d" % len(PROGRAM))
        elif self.path in ("/ranges/p.exe", "/whole/p.exe"):
            body = PROGRAM
            self.send_response(200)
        else:
            body = b"none"
            self.send_response(404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


requests = []
server = test_server.HttpServer(Handler)
base = "http://127.0.0.1:%d" % server.port
failures = []


# Wine reads the Unix command line in the locale's character set: a UTF-8 one.
ENV = dict(os.environ, LC_ALL="C.UTF-8")


def run(*args):
    done = subprocess.run(tool + list(args), capture_output=True, timeout=240, env=ENV)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def expect(what, condition, detail=""):
    if not condition:
        failures.append(what + ("\n" + detail if detail else ""))


notes = os.path.join(work, "notes.txt")
with open(notes, "w", encoding="utf-8") as f:
    f.write("修复播放卡顿\n新增皮肤]\n")

for name, path, installed, decision, rng in [
    ("ranges", "/ranges/p.exe", "2.0.0", "decision: update from 2.0.0 to 2.0.1, downloading " + base + "/ranges/p.exe",
     "range request: yes (206 for bytes=0-0, file size 1000)"),
    ("whole", "/whole/p.exe", "2.0.1", "decision: nothing to do", "range request: no (200 with the whole file)"),
]:
    code, out, err = run("notice", "--name=" + NAME, "--version=2.0.1", "--status=0",
                         "--address=" + base + path, "--website=https://zemvo.example.com",
                         "--notes=" + notes)
    expect(name + ": notice exits 0", code == 0, err)
    page = "notice-%s.html" % name
    with open(os.path.join(work, page), "w", encoding="utf-8", newline="") as f:
        f.write(out)
    code, out, err = run("check", base + "/" + page, "--installed=" + installed)
    lines = out.replace("\r\n", "\n").splitlines()
    expect(name + ": check exits 0", code == 0, err)
    for line in ["name: " + NAME, "version: 2.0.1", "status: 0", "address: " + base + path,
                 "website: https://zemvo.example.com", decision, rng]:
        expect(name + ": check prints " + line, line in lines, out)
    # The notes as the window shows them: one line for each paragraph break, the later ones
    # under the first.
    at = lines.index("notes: 修复播放卡顿") if "notes: 修复播放卡顿" in lines else -1
    expect(name + ": check prints the notes on two lines",
           at >= 0 and lines[at + 1:at + 2] == ["       新增皮肤]"], out)

code, out, err = run("notice", "--name=a]b", "--version=1", "--status=0", "--address=x",
                     "--website=w", "--notes=" + notes)
expect("a ] in the name is refused", code == 1 and "--name" in err and out == "", err)

# Usage mistakes: exit 2 and one line on standard error naming the mistake, nothing on
# standard output, and no request made.
six = ["--name=p", "--version=1", "--status=0", "--address=http://a/p.exe", "--website=w",
       "--notes=" + notes]
notice_url = base + "/notice-ranges.html"
for args, pattern in [
    (["publish"], r"unknown command 'publish'"),
    (["check", notice_url, "--instaled=2.0.1"], r"^zemvo-release check: unknown option '--instaled'$"),
    (["check", notice_url, "--installed"], r"'--installed' needs a value: --installed=VER$"),
    (["check"], r"give one URL"),
    (["notice"] + six + ["--nmae=x"], r"^zemvo-release notice: unknown option '--nmae'$"),
    (["notice"] + six[:-1] + ["--notes"], r"'--notes' needs a value: --notes=FILE$"),
    (["notice", "--name=a"], r"--version= is missing"),
    (["fetch", base + "/whole/p.exe", "--output=" + os.path.join(work, "p"), "--conections=2"],
     r"^zemvo-release fetch: unknown option '--conections'$"),
    (["sign", "--key=k", "--cert=c", "--replace=yes", "f"], r"'--replace' takes no value$"),
    (["verify", "--trust-anchor=a", "f"], r"^zemvo-release verify: unknown option '--trust-anchor'$"),
]:
    asked = len(requests)
    code, out, err = run(*args)
    lines = err.splitlines()
    if args == ["publish"]:
        lines = lines[:1]  # the list of commands follows
    expect(" ".join(args) + ": exit 2, one line", code == 2 and out == "" and len(lines) == 1
           and re.search(pattern, lines[0]), "exit %d\n%s%s" % (code, out, err))
    expect(" ".join(args) + ": nothing fetched", len(requests) == asked, str(requests[asked:]))

code, out, err = run("--version")
expect("--version", code == 0 and out.splitlines() == ["zemvo-release " + version], out + err)
# --help: each command's usage line, then what it does on the next line.
code, out, err = run("--help")
lines = out.splitlines()
usage = [i for i, line in enumerate(lines) if line.startswith("  zemvo-release ")]
commands = [lines[i].split()[1] for i in usage]
expect("--help exits 0", code == 0, err)
expect("--help lists every command, --help and --version",
       sorted(commands) == ["--help", "--version", "check", "fetch", "notice", "sign", "verify"],
       out)
for i in usage:
    said = lines[i + 1] if i + 1 < len(lines) else ""
    expect("--help says what %s does" % lines[i].split()[1],
           said.startswith("      ") and len(said.split()) >= 3, out)
code, out, err = run()
expect("no command: exit 2, the help on standard error",
       code == 2 and out == "" and "zemvo-release verify" in err, err)

server.stop()
for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
