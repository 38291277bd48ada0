#!/usr/bin/env python3
"""zemvo-release fetch against the real servers of this folder (nginx_server.py,
apache_server.py, proftpd_server.py, and squid_server.py's proxy in front of nginx), one
case per run:

  fetch_check.py --case NAME --tool TOOL [--emulator PROGRAM] --servers DIR --work DIR

DIR holds the fixtures' state folders (nginx/, apache/, proftpd/, squid/). TOOL runs under PROGRAM
when one is given (the Windows build under Wine). Each case checks the exit code, the bytes
against the served file, that nothing else is left in its work folder (no .part, no .ctl),
and what the server's own log says of the requests and connections. A server that is not
installed skips the case (exit 77) with the reason the fixture wrote. The tool runs without
the proxy variables of the environment (its built-in proxy setting is the system's), unless a
case gives them.
"""

import argparse
import os
import re
import secrets
import shutil
import socket
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_servers import FILES  # noqa: E402

SKIP = 77
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy")
BIG = "big.bin"
ODD_NAME = [name for name in FILES if " " in name][0]


class Failure(Exception):
    pass


def expect(condition, text):
    if not condition:
        raise Failure(text)


class Run:
    def __init__(self, args):
        self.args = args
        self.tool = ([args.emulator] if args.emulator else []) + [args.tool]
        self.work = args.work
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        # Every request of this run carries it, so that the servers' logs, shared by the
        # cases that run side by side and by repeated runs, give this run's lines alone.
        self.token = "%s-%s" % (args.case, secrets.token_hex(6))

    def server(self, name):
        folder = os.path.join(self.args.servers, name)
        absent = os.path.join(folder, "absent")
        if os.path.exists(absent):
            with open(absent) as f:
                print("skipped: " + f.read().strip())
            sys.exit(SKIP)
        with open(os.path.join(folder, "ports")) as f:
            return folder, [int(p) for p in f.read().split()]

    def run_tool(self, arguments, env):
        environment = {k: v for k, v in os.environ.items() if k.lower() not in PROXY_VARIABLES}
        environment.update(env or {})
        return subprocess.run(self.tool + arguments, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120, env=environment)

    def fetch(self, url, output, *options, env=None):
        began = time.monotonic()
        done = self.run_tool(["fetch", url, "--output=" + os.path.join(self.work, output),
                              *options], env)
        text = done.stderr.decode("utf-8", "replace")
        # The time is for the reader of a slow run, never a check.
        print("$ fetch %s %s -> exit %d after %.1f s\n%s" % (
            url, " ".join(options), done.returncode, time.monotonic() - began, text.rstrip()),
            flush=True)
        return done.returncode, text

    def fetched(self, url, output, served, *options, env=None):
        """A fetch that must succeed with the served file's bytes."""
        code, text = self.fetch(url, output, *options, env=env)
        expect(code == 0, "%s: exit %d, wanted 0: %s" % (url, code, text.strip()))
        with open(served, "rb") as f:
            want = f.read()
        with open(os.path.join(self.work, output), "rb") as f:
            got = f.read()
        expect(got == want, "%s: %d bytes, not the served %d bytes" % (url, len(got),
                                                                      len(want)))
        return text

    def left(self, *wanted):
        names = sorted(os.listdir(self.work))
        expect(names == sorted(wanted), "left in the work folder: %s, wanted %s"
               % (names, sorted(wanted)))


def log_size(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


def log_since(path, offset):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read().decode("utf-8", "replace").splitlines()


# nginx: "<connection> <client port> <status> <bytes sent> "<Range>" "<Accept-Encoding>"
# "<request line>" <end> <length>" (nginx_server.py). apache writes the same without the connection.
NGINX_LINE = re.compile(r'^(\d+) (\d+) (\d+) (\d+) "([^"]*)" "([^"]*)" "([^"]*)" [\d.]+ [\d.]+$')
APACHE_LINE = re.compile(r'^(\d+) (\d+) (\d+) "([^"]*)" "([^"]*)" "([^"]*)"$')


def http_requests(folder, token, pattern=NGINX_LINE):
    """The access log's entries of the requests that carry token, as dicts."""
    entries = []
    for line in log_since(os.path.join(folder, "access.log"), 0):
        match = pattern.match(line)
        if not match or token not in match.groups()[-1]:
            continue
        values = match.groups()
        if pattern is NGINX_LINE:
            connection, values = values[0], values[1:]
        else:
            connection = values[0]
        entries.append({"connection": connection, "port": values[0], "status": int(values[1]),
                        "sent": int(values[2]), "range": values[3], "encoding": values[4],
                        "request": values[5]})
    return entries


def settle(port, folder, token):
    """nginx logs a request when it ends it, which for a connection the client closed may
    be a moment after the tool has exited. One more request, on a connection of its own to
    nginx's one worker, is logged after the closes it saw before; wait (bounded) for it."""
    marker = token + "-settled"
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"HEAD /k1.bin?run=%s HTTP/1.0\r\n\r\n" % marker.encode())
        while s.recv(4096):
            pass
    deadline = time.time() + 30
    while time.time() < deadline:
        if http_requests(folder, marker):
            return
        time.sleep(0.05)
    raise Failure("nginx never logged the settling request")


def quoted(name):
    return urllib.parse.quote(name)


# The cases ---------------------------------------------------------------------------------

def nginx_files(run):
    """Each file of every size, and a name with spaces and non-ASCII characters, over plain
    HTTP with the default connections and with one."""
    folder, ports = run.server("nginx")
    outputs = []
    for index, name in enumerate(FILES):
        for connections in ("10", "1"):
            output = "out%d-%s.bin" % (index, connections)
            run.fetched("http://127.0.0.1:%d/%s?run=%s" % (ports[0], quoted(name), run.token),
                        output, os.path.join(folder, "files", name),
                        "--connections=" + connections)
            outputs.append(output)
    run.left(*outputs)


def nginx_one_byte_one_request(run):
    """A file smaller than one part costs one request: the first answer is kept."""
    folder, ports = run.server("nginx")
    for name in ("one.bin", "k1.bin"):
        run.fetched("http://127.0.0.1:%d/%s?run=%s" % (ports[0], name, run.token), name,
                    os.path.join(folder, "files", name))
    settle(ports[0], folder, run.token)
    for name in ("one.bin", "k1.bin"):
        asked = [e for e in http_requests(folder, run.token)
                 if "/%s?" % name in e["request"] and "settled" not in e["request"]]
        expect(len(asked) == 1, "%s: %d requests, wanted 1: %s" % (name, len(asked), asked))
    run.left("one.bin", "k1.bin")


def nginx_identity_encoding(run):
    """Every request asks for the bytes as they are (Accept-Encoding: identity)."""
    folder, ports = run.server("nginx")
    run.fetched("http://127.0.0.1:%d/%s?run=%s" % (ports[0], BIG, run.token), BIG,
                os.path.join(folder, "files", BIG))
    settle(ports[0], folder, run.token)
    asked = [e for e in http_requests(folder, run.token) if "settled" not in e["request"]]
    expect(asked, "no request logged")
    sent = sorted({e["encoding"] for e in asked})
    expect(sent == ["identity"], "Accept-Encoding sent: %s (\"-\" is none), wanted identity"
           % sent)
    run.left(BIG)


def nginx_redirect_chain(run):
    """A five-hop 302 chain to a mirror is walked once for the task: each hop answers one
    request, and every range after the first goes to the mirror directly."""
    folder, ports = run.server("nginx")
    run.fetched("http://127.0.0.1:%d/chain/1/%s?run=%s" % (ports[0], BIG, run.token), BIG,
                os.path.join(folder, "files", BIG), "--connections=10")
    settle(ports[0], folder, run.token)
    asked = [e for e in http_requests(folder, run.token) if "settled" not in e["request"]]
    for hop in range(1, 6):
        hits = [e for e in asked if "/chain/%d/" % hop in e["request"]]
        expect(len(hits) == 1 and hits[0]["status"] == 302,
               "hop %d answered %d requests, wanted one 302: %s" % (hop, len(hits), hits))
    mirror = [e for e in asked if "/mirror/" in e["request"]]
    print("requests to the mirror: %d" % len(mirror))
    expect(len(mirror) > 1, "the file came in %d request(s), not in parts" % len(mirror))
    run.left(BIG)


def nginx_limit_conn(run):
    """nginx grants 2 connections per client address (limit_conn) and answers 503 beyond
    them: the task completes with the connections it is granted, and the server sees at most
    one refusal for each of the task's ten connections (a refusal is no failed try, so none
    is asked again and again). Which connections are refused, and whether the last one asks
    once more after the others ended, depends on the order the answers come in."""
    folder, ports = run.server("nginx")
    run.fetched("http://127.0.0.1:%d/limited/%s?run=%s" % (ports[0], BIG, run.token), BIG,
                os.path.join(folder, "files", BIG))
    settle(ports[0], folder, run.token)
    asked = [e for e in http_requests(folder, run.token) if "/limited/" in e["request"]]
    refused = [e for e in asked if e["status"] == 503]
    print("requests %d, refused with 503: %d, connections %d"
          % (len(asked), len(refused), len({e["connection"] for e in asked})))
    expect(refused, "no answer 503: the limit was never met")
    expect(len(refused) <= 10, "%d answers 503 for a task of 10 connections" % len(refused))
    run.left(BIG)


def nginx_limit_rate(run):
    """A location with limit_rate per connection: right bytes, in parts."""
    folder, ports = run.server("nginx")
    run.fetched("http://127.0.0.1:%d/slow/%s?run=%s" % (ports[0], BIG, run.token), BIG,
                os.path.join(folder, "files", BIG))
    settle(ports[0], folder, run.token)
    parts = [e for e in http_requests(folder, run.token) if e["status"] == 206]
    expect(len(parts) >= 2, "%d ranges asked of the slow location, wanted parts" % len(parts))
    run.left(BIG)


def accepted(status_port):
    """The connections the untrusted instance has accepted, this status request's own
    included (stub_status)."""
    with socket.create_connection(("127.0.0.1", status_port), timeout=10) as s:
        s.sendall(b"GET /status HTTP/1.0\r\n\r\n")
        answer = b""
        while True:
            data = s.recv(4096)
            if not data:
                break
            answer += data
    match = re.search(rb"accepts handled requests\s+(\d+)", answer)
    expect(match, "no status from the untrusted instance: %r" % answer)
    return int(match.group(1))


def nginx_untrusted_certificate(run):
    """A certificate signed by nobody the tool trusts ends the task at once: exit 1, the
    cause named, one connection made (the server's count; a retry is a connection more),
    no file."""
    folder, ports = run.server("nginx")
    before = accepted(ports[3])
    code, text = run.fetch("https://127.0.0.1:%d/%s?run=%s" % (ports[2], BIG, run.token), BIG)
    expect(code == 1, "exit %d, wanted 1" % code)
    expect(re.search(r"certificate", text, re.I), "the cause is not named: %s" % text.strip())
    # Neither status request is the tool's; the untrusted case is that instance's one client
    # (a resource lock of its own in CMakeLists.txt).
    connections = accepted(ports[3]) - before - 1
    expect(connections == 1, "%d connections to the untrusted server, wanted 1" % connections)
    run.left()


def apache_files(run):
    folder, ports = run.server("apache")
    outputs = []
    for index, name in enumerate(FILES):
        output = "out%d.bin" % index
        run.fetched("http://127.0.0.1:%d/%s?run=%s" % (ports[0], quoted(name), run.token),
                    output, os.path.join(folder, "files", name))
        outputs.append(output)
    run.left(*outputs)


def apache_force_gzip(run):
    """apache compresses /gzip/ whatever the request asks (force-gzip): the gzip bytes are
    never saved as the file; the task ends with a failure that names the compressed
    answer."""
    folder, ports = run.server("apache")
    code, text = run.fetch("http://127.0.0.1:%d/gzip/%s?run=%s" % (ports[0], BIG, run.token),
                           BIG)
    expect(code == 1, "exit %d, wanted 1 (a compressed answer)" % code)
    expect(re.search(r"compress|encod|gzip", text, re.I),
           "the cause does not name the compressed answer: %s" % text.strip())
    run.left()


def proftpd_url(ports, instance, name):
    index = {"limited": 0, "norestart": 1}[instance]
    return "ftp://127.0.0.1:%d/%s" % (ports[index], quoted(name))


def proftpd_files(run):
    """Each file over FTP, within the limited instance's 3 connections per client."""
    folder, ports = run.server("proftpd")
    outputs = []
    for index, name in enumerate(FILES):
        output = "out%d.bin" % index
        run.fetched(proftpd_url(ports, "limited", name), output,
                    os.path.join(folder, "files", name), "--connections=3")
        outputs.append(output)
    run.left(*outputs)


def sessions(lines):
    """session process -> [(command, argument, reply)] from proftpd's session log."""
    by_session = {}
    for line in lines:
        words = line.split(" ")
        if len(words) < 4:
            continue
        by_session.setdefault(words[0], []).append((words[1], " ".join(words[2:-1]),
                                                    words[-1]))
    return by_session


def proftpd_client_limit(run):
    """proftpd lets 3 connections of one client in (MaxClientsPerHost 3) and refuses more
    with 530: the task completes with those it is granted, and reports no timeout. A session
    carries a part (or what is left of one after a takeover) to its end: far fewer logins
    than 20 for the file's parts, where a transfer that gave up between two of the server's
    sends logged in again for every 16 KiB (about 200 sessions)."""
    folder, ports = run.server("proftpd")
    log = os.path.join(folder, "limited", "session.log")
    before = log_size(log)
    text = run.fetched(proftpd_url(ports, "limited", BIG), BIG,
                       os.path.join(folder, "files", BIG))
    expect("timeout" not in text.lower(), "a timeout was reported: %s" % text.strip())
    logged = sessions(log_since(log, before))
    refused = sum(1 for s in logged.values() for c in s if c[0] == "PASS" and c[2] == "530")
    print("sessions %d, logins refused %d" % (len(logged), refused))
    expect(refused, "no login refused: the limit was never met")
    granted = len(logged) - refused
    expect(granted <= 20, "%d logged-in sessions for one file" % granted)
    run.left(BIG)


def proftpd_no_restart(run):
    """proftpd answers REST with 350 and refuses the RETR after it (AllowRetrieveRestart
    off): the task takes that as no restarts and completes with one RETR from byte 0. (A
    RETR that the client cut once it had its part may still be logged as complete: on
    loopback the server can have sent the whole file by then.)"""
    folder, ports = run.server("proftpd")
    log = os.path.join(folder, "norestart", "session.log")
    before = log_size(log)
    run.fetched(proftpd_url(ports, "norestart", BIG), BIG, os.path.join(folder, "files", BIG))
    # Each RETR in the order sent, with the REST before it in its session (a session may
    # carry several).
    retrs = []
    rest = {}
    for line in log_since(log, before):
        for pid, commands in sessions([line]).items():
            command, argument, reply = commands[0]
            if command == "REST":
                rest[pid] = argument
            elif command == "RETR":
                retrs.append((rest.pop(pid, "0"), reply))
    served = [rest for rest, reply in retrs if rest != "0" and reply == "226"]
    expect(not served, "a RETR after a restart was served: REST %s" % served)
    # The last RETR to begin fetched the whole file from byte 0.
    expect(retrs and retrs[-1] == ("0", "226"),
           "the last RETR did not fetch the whole file from byte 0: %s" % retrs)
    run.left(BIG)


# squid: "<seconds> <port> <status> <method> <URL> <user>" (squid_server.py).
SQUID_LINE = re.compile(r"^\d+ (\d+) (\d+) (\S+) (\S+) (\S+)$")


def squid_requests(folder, needle):
    """(proxy port, status, method, URL, user) of each request the proxy logged whose URL
    holds needle."""
    path = os.path.join(folder, "access.log")
    out = []
    for line in log_since(path, 0):
        match = SQUID_LINE.match(line)
        if match and needle in match.group(4):
            out.append((int(match.group(1)), int(match.group(2)), match.group(3),
                        match.group(4), match.group(5)))
    return out


def squid_proxy(run):
    """Through the proxy: a name that only the proxy resolves (no answer without it), the
    download by the given proxy, by the system's (the environment's http_proxy, which Wine's
    preconfigured settings read too) and with basic authentication (a wrong password fails),
    the notice request, and HTTPS by CONNECT: the untrusted server's certificate is still
    refused through the tunnel. The proxy's log shows each of them."""
    folder, ports = run.server("nginx")
    proxy_folder, (open_port, login_port) = run.server("squid")
    with open(os.path.join(proxy_folder, "behind")) as f:
        behind = f.read().strip()
    served = os.path.join(folder, "files", BIG)
    base = "http://%s:%d/%s?run=%s" % (behind, ports[0], BIG, run.token)
    given = "--proxy=http://127.0.0.1:%d" % open_port
    login = "http://zemvo:proxy%%20pass%%3A1@127.0.0.1:%d" % login_port

    code, text = run.fetch(base + "-direct", "direct.bin", "--proxy=direct")
    expect(code == 1, "without the proxy: exit %d, wanted 1: %s" % (code, text.strip()))
    run.fetched(base + "-given", "given.bin", served, given)
    run.fetched(base + "-system", "system.bin", served, "--proxy=system",
                env={"http_proxy": "http://127.0.0.1:%d" % open_port})
    run.fetched(base + "-login", "login.bin", served, "--proxy=" + login)
    code, text = run.fetch(base + "-wrong", "wrong.bin",
                           "--proxy=http://zemvo:wrong@127.0.0.1:%d" % login_port)
    expect(code == 1, "a wrong proxy password: exit %d, wanted 1" % code)
    expect("proxy pass" not in text and ":wrong@" not in text,
           "a proxy password is shown: %s" % text.strip())

    done = run.run_tool(["check", base + "-notice", given], None)
    text = done.stderr.decode("utf-8", "replace")
    print("$ check %s -> exit %d\n%s" % (base + "-notice", done.returncode, text.rstrip()))
    expect(done.returncode == 0 and "no page" not in text, "no notice through the proxy")

    code, text = run.fetch("https://127.0.0.1:%d/%s?run=%s-tls" % (ports[2], BIG, run.token),
                           "tls.bin", given)
    expect(code == 1 and re.search(r"certificate", text, re.I),
           "the untrusted certificate through the proxy: exit %d: %s" % (code, text.strip()))
    run.left("given.bin", "system.bin", "login.bin")

    for suffix, port, user in (("-given", open_port, "-"), ("-system", open_port, "-"),
                               ("-login", login_port, "zemvo"), ("-notice", open_port, "-")):
        lines = squid_requests(proxy_folder, run.token + suffix)
        served_lines = [line for line in lines if line[1] in (200, 206)]
        expect(served_lines, "the proxy logged no answered request for %s: %s" % (suffix, lines))
        expect(all(line[0] == port and line[2] == "GET" and line[4] == user
                   for line in served_lines),
               "%s: not all through port %d as %s: %s" % (suffix, port, user, served_lines))
    wrong = squid_requests(proxy_folder, run.token + "-wrong")
    expect(wrong and all(line[1] == 407 for line in wrong),
           "the wrong password was not refused by the proxy: %s" % wrong)
    expect(not squid_requests(proxy_folder, run.token + "-direct"),
           "the direct fetch went through the proxy")
    tunnels = [line for line in squid_requests(proxy_folder, "127.0.0.1:%d" % ports[2])
               if line[2] == "CONNECT"]
    expect(tunnels, "no CONNECT to the https server in the proxy's log")


CASES = {f.__name__: f for f in (
    nginx_files, nginx_one_byte_one_request, nginx_identity_encoding, nginx_redirect_chain,
    nginx_limit_conn,
    nginx_limit_rate, nginx_untrusted_certificate, apache_files, apache_force_gzip,
    proftpd_files, proftpd_client_limit, proftpd_no_restart, squid_proxy)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--tool", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--servers", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    run = Run(args)
    try:
        CASES[args.case](run)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
