#!/usr/bin/env python3
"""The whole update, end to end: the real updater program against a real release server.

e2e_test.py --target linux|windows --build DIR --tools DIR --scenario NAME --work DIR

One scenario per run. It makes a run directory holding the updater (the program with the
window tracer, tests/e2e/traced_updater.cpp), an installation record, a release served by
Debian's nginx on loopback (the notice written by `zemvo-release notice`, the program
signed by `zemvo-release sign` on Linux and by osslsigncode on Windows, with a test
certificate authority made here), and a running dummy player. Then it starts the updater
and checks what a user would see and have afterwards: the window's texts, the player
ended or still running, the new program started (it writes a mark) or not, the files left
in the run directory, the installation record untouched, and the exit code. The scenarios
(SCENARIOS, one row per state a run can end in) cover each state of the status box: checking,
no release information (after three tries), suspended, up to date, downloading and
retrying, download failed, file refused, starting; a failure stays on screen until the
window is closed (by the window manager's close), and then the exit code is 1.

Windows: the .exe files run under Wine through cmake/wine-run.sh, on the display of the
calling CTest fixture, in that display's prefix (the record then lives in the prefix's
documents folder, so the Windows scenarios take one lock). --tools names a Linux build
whose zemvo-release writes the notice and signs nothing for Windows.

Every wait is for a state (a line in the trace, a process gone, a file present), bounded
by a generous limit that only a hang reaches.
"""

import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
NGINX = os.path.join(ROOT, "tests", "support", "nginx.sh")
WINE_RUN = os.path.join(ROOT, "cmake", "wine-run.sh")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import test_server  # noqa: E402
MAKE_PKI = os.path.join(ROOT, "scripts", "make_pki.sh")
PUBLISHER = "Zemvo Software"
LIMIT = 180  # seconds: only a hang reaches it

# The window's texts, code page 936.
NO_UPDATE = " 无需更新".encode("cp936")
# The version each new-player program is a release of (tests/e2e/CMakeLists.txt gives the
# Windows programs the same in their version resources).
PROGRAM_VERSIONS = {"release": "2.0.1", "old": "2.0.0"}
CHECKING = " 正在检查更新".encode("cp936")
CHECK_FAILED = " 无法获取更新信息".encode("cp936")
DOWNLOAD_FAILED = " 下载失败".encode("cp936")
REFUSED = " 更新文件未通过校验".encode("cp936")
STARTING = " 正在启动新版本".encode("cp936")
RETRYING = " 重试 ".encode("cp936")
PROGRESS = " 更新进度：".encode("cp936")
NEW_VERSION = "新版：".encode("cp936")
CURRENT = "当前：".encode("cp936")
SUSPENDED = "很抱歉的通知您，软件被暂停使用！给您造成的不便，请您谅解。".encode("cp936")


def descendants(pid):
    """The processes below pid (under Wine the program runs as a child of cmake/wine-run.sh)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(cmd, check=True, **kw):
    """CMD's result; with `check`, a failure names the command and shows what it said."""
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.STDOUT)
    result = subprocess.run(cmd, **kw)
    if check and result.returncode != 0:
        said = result.stdout.decode(errors="replace") if result.stdout else ""
        fail("%s exited with %d:\n%s" % (" ".join(map(str, cmd)), result.returncode, said))
    return result


def free_port():
    import socket
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def wait_for(what, done, limit=LIMIT, process=None):
    """Until done(); a failure when `process` (the updater) ends first."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if done():
            return
        if process is not None and process.poll() is not None and not done():
            fail("the updater ended (exit code %d) before %s" % (process.returncode, what))
        time.sleep(0.05)
    fail("waited %d s for %s" % (limit, what))


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Trace:
    """The window's changes as the tracer wrote them."""

    def __init__(self, path):
        self.path = path

    def lines(self):
        try:
            with open(self.path) as f:
                return [l.split() for l in f.read().splitlines() if l.strip()]
        except FileNotFoundError:
            return []

    def labels(self, n):
        out = []
        for parts in self.lines():
            if parts[0] == "label" and parts[1] == str(n):
                out.append(b"" if parts[2] == "-" else bytes.fromhex(parts[2]))
        return out

    def label(self, n, initial=b""):
        texts = self.labels(n)
        return texts[-1] if texts else initial

    def values(self, kind):
        return [int(p[1]) for p in self.lines() if p[0] == kind]


class FlakyServer:
    """Serves one file with ranges over HTTP/1.1, cutting the first `drops` answers after
    32 KiB, as a connection that breaks mid-download does, after closing the first `outage`
    connections unanswered (a server that is away) and answering the next `busy` requests
    with 503; counts what it served."""

    def __init__(self, path, drops, busy=0, outage=0):
        import http.server
        import threading
        data = open(path, "rb").read()
        state = {"drops": drops, "requests": 0, "cut": 0, "busy": busy, "outage": outage,
                 "asked": 0}
        lock = threading.Lock()

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                with lock:
                    state["asked"] += 1
                    away = state["outage"] > 0
                    state["outage"] -= 1 if away else 0
                    busy = not away and state["busy"] > 0
                    state["busy"] -= 1 if busy else 0
                if away:
                    self.close_connection = True
                    self.connection.shutdown(2)
                    return
                if busy:
                    self.send_response(503)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                first, last = 0, len(data) - 1
                wanted = self.headers.get("Range", "")
                if wanted.startswith("bytes="):
                    a, _, b = wanted[6:].partition("-")
                    first = int(a) if a else len(data) - int(b)
                    last = min(int(b), len(data) - 1) if a and b else len(data) - 1
                body = data[first:last + 1]
                self.send_response(206 if wanted else 200)
                if wanted:
                    self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Accept-Ranges", "bytes")
                self.send_header("ETag", '"flaky-1"')
                self.end_headers()
                with lock:
                    state["requests"] += 1
                    cut = state["drops"] > 0 and len(body) > 32768
                    if cut:
                        state["drops"] -= 1
                        state["cut"] += 1
                if cut:
                    self.wfile.write(body[:32768])
                    self.wfile.flush()
                    self.close_connection = True
                    self.connection.shutdown(2)
                    return
                self.wfile.write(body)

        self.state = state
        self.server = test_server.HttpServer(Handler)
        self.port = self.server.port

    def stop(self):
        self.server.stop()


class Pki:
    """A test certificate authority, the publisher's code-signing certificate and another
    publisher's, from the project's one recipe (scripts/make_pki.sh)."""

    def __init__(self, folder):
        run(["bash", MAKE_PKI, folder, "--days=30", "ca:ca:self:Zemvo Test Root",
             "publisher:code:ca:" + PUBLISHER, "other:code:ca:Other Software"])
        self.ca_cert, self.ca_der = (os.path.join(folder, "ca" + e) for e in (".pem", ".der"))
        self.leaf = tuple(os.path.join(folder, "publisher" + e) for e in (".key", ".pem"))
        self.other = tuple(os.path.join(folder, "other" + e) for e in (".key", ".pem"))


class Scenario:
    def __init__(self, args):
        self.target = args.target
        self.build = os.path.abspath(args.build)
        self.tools = os.path.abspath(args.tools)
        self.work = os.path.abspath(args.work)
        self.exe = ".exe" if self.target == "windows" else ""
        shutil.rmtree(self.work, ignore_errors=True)
        # A space, as users' folders have; some scenarios take a name outside ASCII.
        self.run_dir = os.path.join(self.work, RUN_DIRS.get(args.scenario, "run dir"))
        self.www = os.path.join(self.work, "www")
        self.player_dir = os.path.join(self.work, "player")
        for d in (self.run_dir, self.www, self.player_dir):
            os.makedirs(d)
        self.trace = Trace(os.path.join(self.work, "window-trace.txt"))
        self.server_dir = os.path.join(self.work, "server")
        self.processes = []
        self.pki = Pki(os.path.join(self.work, "pki"))
        self.release_tool = os.path.join(self.tools, "tools", "zemvo-release")
        shutil.copy(os.path.join(self.build, "tests", "e2e", "traced_updater" + self.exe),
                    os.path.join(self.run_dir, "zemvo-updater" + self.exe))
        # Scenarios run side by side: each player has a name of its own, so that no updater
        # ends another scenario's player.
        self.player_name = PLAYER_NAMES.get(args.scenario, "ZemvoPlayer") + "-%s.exe" % args.scenario
        self.env = dict(os.environ, ZEMVO_WINDOW_TRACE=self.trace.path)
        if self.target == "linux":
            home = os.path.join(self.work, "home")
            self.documents = os.path.join(home, "Documents")
            self.env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        else:
            # The scenario's root, trusted in the prefix (which this first Wine start makes),
            # so that its signatures verify there.
            trust = os.path.join(self.build, "tests", "e2e", "trust_root.exe")
            if self.wine_run([trust, self.pki.ca_der]).returncode != 0:
                fail("the test root could not be trusted in the Wine prefix")
            self.documents = self._wine_documents()
        self.record = os.path.join(self.documents, "Zemvo", "my.q2y")

    # ---- the pieces ------------------------------------------------------------------------

    def _wine_documents(self):
        # The prefix's documents folder: drive_c/users/<the user>/Documents under Wine 8.
        import pwd
        user = os.environ.get("USER") or pwd.getpwuid(os.getuid()).pw_name
        folder = os.path.join(self.wine_env()["WINEPREFIX"], "drive_c", "users", user,
                              "Documents")
        if not os.path.isdir(folder):
            fail("no documents folder in the Wine prefix: " + folder)
        return folder

    def wine_env(self):
        key = "".join(c if c.isalnum() else "_" for c in os.environ.get("DISPLAY", "none"))
        return dict(self.env, WINEPREFIX=os.path.join(self.build, "wineprefix-" + key),
                    WINEARCH="win32", WINEDEBUG="-all")

    def wine_run(self, cmd, capture=False):
        result = run(["bash", WINE_RUN] + cmd, env=self.env, check=False, cwd=self.build)
        if capture:
            return result.stdout.decode(errors="replace")
        return result

    def write_record(self, exe, version):
        os.makedirs(os.path.dirname(self.record), exist_ok=True)
        with open(self.record, "w", newline="\r\n", encoding="cp936") as f:
            f.write("[Updata]\nExe=%s\nVer=%s\n" % (exe, version))
        self.record_hash = sha(self.record)

    def program(self, mark, signer="publisher", tamper=False):
        """A new-player program file: built with MARK, signed by SIGNER (None: unsigned), with
        its mark's version (PROGRAM_VERSIONS): on Windows its version resource, on Linux
        signed with `zemvo-release sign --version`."""
        src = os.path.join(self.build, "tests", "e2e", "new_player_" + mark + self.exe)
        out = os.path.join(self.work, "program-%s-%s%s%s" % (
            mark, signer or "unsigned", "-tampered" if tamper else "", self.exe))
        if os.path.exists(out):
            return out  # made once: osslsigncode writes no file over another
        if signer is None:
            shutil.copy(src, out)
        else:
            key, cert = self.pki.leaf if signer == "publisher" else self.pki.other
            if self.target == "linux":
                run([self.release_tool, "sign", "--key=" + key, "--cert=" + cert, src,
                     "--output=" + out, "--version=" + PROGRAM_VERSIONS[mark]])
            else:
                chain = out + ".chain.pem"
                with open(chain, "wb") as f:
                    f.write(open(cert, "rb").read() + open(self.pki.ca_cert, "rb").read())
                run(["osslsigncode", "sign", "-certs", chain, "-key", key, "-h", "sha256",
                     "-n", "Zemvo Player", "-in", src, "-out", out])
        if tamper:
            data = bytearray(open(out, "rb").read())
            data[len(data) // 3] ^= 0x01
            open(out, "wb").write(bytes(data))
        return out

    def notice(self, name, version, status="0", address="", notes="修复播放卡顿\n新增皮肤"):
        notes_file = os.path.join(self.work, "notes.txt")
        with open(notes_file, "w", encoding="utf-8") as f:
            f.write(notes)
        html = run([self.release_tool, "notice", "--name=" + name, "--version=" + version,
                    "--status=" + status, "--address=" + address, "--website=home",
                    "--notes=" + notes_file]).stdout
        self.write_www("notice.html", b"<html><body>" + html + b"</body></html>")

    def write_www(self, name, data):
        with open(os.path.join(self.www, name), "wb") as f:
            f.write(data)

    def serve(self):
        # /slow/ gives about two seconds for the new program (ten connections at 100 KiB/s),
        # so the percentage is seen moving.
        run(["bash", NGINX, "start", self.server_dir, self.www],
            env=dict(os.environ, ZEMVO_NGINX_SLOW_RATE="100k"))
        with open(os.path.join(self.server_dir, "port")) as f:
            self.base = "http://127.0.0.1:%s" % f.read().strip()

    def start_dummy(self, name, options=()):
        """The dummy player under NAME with OPTIONS; returns the process and its id."""
        path = os.path.join(self.player_dir, name)
        shutil.copy(os.path.join(self.build, "tests", "e2e", "dummy_player" + self.exe), path)
        # An ASCII name: the dummy takes its arguments in the ANSI code page.
        pid_file = os.path.join(self.work, "dummy-%d.pid" % len(self.processes))
        cmd = [path, pid_file] + list(options)
        if self.target == "windows":
            cmd = ["bash", WINE_RUN] + cmd
        process = subprocess.Popen(cmd, env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        self.processes.append(process)
        wait_for(name + " to start", lambda: os.path.exists(pid_file))
        with open(pid_file) as f:
            return process, int(f.read().strip())

    def start_player(self, ignore_term=False):
        self.player, _ = self.start_dummy(self.player_name, ["ignore-term"] if ignore_term else [])

    def player_running(self):
        return self.player.poll() is None

    def start_updater(self, extra=()):
        updater = os.path.join(self.run_dir, "zemvo-updater" + self.exe)
        args = ["--notice-url=%s/notice.html" % self.base, "--publisher=" + PUBLISHER,
                "--trust-anchors=" + self.pki.ca_cert] + list(extra)
        cmd = [updater] + args
        if self.target == "windows":
            cmd = ["bash", WINE_RUN] + cmd
        self.updater = subprocess.Popen(cmd, env=self.env, cwd=self.work,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.processes.append(self.updater)

    def close_window(self, how="wm"):
        """The window manager's close command (Alt+F4's) on this updater's window, as a user
        gives it; or, for the scenarios on a display of their own (most scenarios share one,
        their windows on the same spot, where a key or a click could reach another's
        updater), Esc on the window made active (how="escape") or a click on the close mark
        at the title strip's right end (how="mark")."""
        def closed():
            found = []
            for pid in [self.updater.pid] + descendants(self.updater.pid):
                found += run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                             check=False).stdout.split()
            for window in found:
                window = window.decode()
                if how == "escape":
                    run(["xdotool", "windowactivate", "--sync", window, "key", "Escape"],
                        check=False)
                elif how == "mark":
                    where = run(["xdotool", "getwindowgeometry", "--shell", window],
                                check=False).stdout.decode()
                    place = dict(l.split("=", 1) for l in where.split() if "=" in l)
                    if "X" in place and "Y" in place:
                        x, y = int(place["X"]) + 325, int(place["Y"]) + 15
                        run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"],
                            check=False)
                else:
                    run(["wmctrl", "-i", "-c", window], check=False)
            return self.updater.poll() is not None
        wait_for("the window to close", closed)

    def wait_exit(self):
        try:
            self.updater.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            fail("the updater did not end")
        output = self.updater.stdout.read().decode(errors="replace")
        if output.strip():
            print("updater output:\n" + output)
        return self.updater.returncode

    def expect_clean_exit(self, expected=0):
        code = self.wait_exit()
        self.expect(code == expected, "exit code %d (0x%08x), expected %d"
                    % (code, code & 0xFFFFFFFF, expected))

    def expect_states(self, *states):
        """标签6's texts in order, the progress display's left out."""
        shown = [t for t in self.trace.labels(6)
                 if not t.startswith(PROGRESS) and not t.startswith(RETRYING)]
        self.expect(shown == list(states), "标签6: %r, expected %r" % (
            [t.decode("cp936", "replace") for t in shown], [t.decode("cp936") for t in states]))

    def expect_failure_shown(self, state, how="wm"):
        """A failure: shown and left on screen until the user closes the window, then 1."""
        wait_for("the failure shown", lambda: self.trace.label(6) == state, process=self.updater)
        self.expect(self.trace.label(7) != b"", "no reason in 标签7")
        self.close_window(how)
        self.expect_clean_exit(1)

    def started_marks(self):
        path = os.path.join(self.run_dir, "new-player-started.txt")
        try:
            # The program's path after the mark is in the ANSI code page under Wine.
            with open(path, errors="replace") as f:
                return [l.split()[0] for l in f.read().splitlines() if l.strip()]
        except FileNotFoundError:
            return []

    def work_files(self):
        """The scenario's folder around the run directory, the trace file left out."""
        return sorted(f for f in os.listdir(self.work) if f != os.path.basename(self.trace.path))

    def run_dir_files(self):
        return sorted(os.listdir(self.run_dir))

    def finish(self):
        for p in self.processes:
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()
        run(["bash", NGINX, "stop", self.server_dir], check=False)

    # ---- shared checks ---------------------------------------------------------------------

    def expect(self, condition, message):
        if not condition:
            print("window trace:")
            for parts in self.trace.lines():
                if parts[0] == "label" and parts[2] != "-":
                    print("  label %s %r" % (parts[1], bytes.fromhex(parts[2]).decode("cp936", "replace")))
                else:
                    print("  " + " ".join(parts))
            print("run directory:", self.run_dir_files())
            fail(message)

    def expect_record_untouched(self):
        self.expect(sha(self.record) == self.record_hash, "the installation record changed")

    def expect_updater_only(self):
        files = [f for f in self.run_dir_files() if f != "zemvo-updater" + self.exe]
        self.expect(files == [], "files left in the run directory: %r" % files)


# ---- the scenarios ---------------------------------------------------------------------------

def no_update(s, close="wm"):
    s.write_record(s.player_name, "2.0.1")
    s.serve()
    s.notice("player2", "2.0.1", address=s.base + "/player2.exe")
    s.start_player()
    s.start_updater()
    wait_for("the new version shown", lambda: s.trace.label(5) == NEW_VERSION + b"2.0.1", process=s.updater)
    wait_for("the outcome", lambda: s.trace.label(6) == NO_UPDATE, process=s.updater)
    s.close_window(close)
    s.expect_clean_exit()
    # Checking first: never " 无需更新" before the notice has said so.
    s.expect_states(CHECKING, NO_UPDATE)
    s.expect(s.trace.label(4) == CURRENT + b"2.0.1", "标签4")
    s.expect(s.player_running(), "the player was ended")
    s.expect_updater_only()
    s.expect_record_untouched()


def suspended(s):
    s.write_record(s.player_name, "2.0.0")
    s.serve()
    s.notice("player2", "2.0.1", status="1", address=s.base + "/player2.exe")
    s.write_www("player2.exe", open(s.program("release"), "rb").read())
    s.start_player()
    s.start_updater()
    wait_for("the suspension message", lambda: s.trace.label(7) == SUSPENDED, process=s.updater)
    s.close_window()
    s.expect_clean_exit()
    s.expect_states(CHECKING, NO_UPDATE)
    s.expect(s.trace.values("timer") == [], "a download started")
    s.expect(s.player_running(), "the player was ended")
    s.expect_updater_only()


def update(s, older_copy=False, path="/slow/player2", signer="publisher", tamper=False,
           expect_start=True, name="player2", mark="release"):
    s.write_record(s.player_name, "2.0.0")
    s.serve()
    s.notice(name, "2.0.1", address=s.base + path + ".exe")
    released = s.program(mark, signer, tamper)
    s.write_www("player2.exe", open(released, "rb").read())
    target = os.path.join(s.run_dir, name + ".exe")
    older = s.program("old")
    if older_copy:
        shutil.copy(older, target)
    s.start_player()
    s.start_updater()
    if expect_start:
        s.expect_clean_exit()
        s.expect_states(CHECKING, STARTING)
    else:
        # The refusal stays until the user closes the window.
        s.expect_failure_shown(REFUSED)
        s.expect_states(CHECKING, REFUSED)
    shown = [int(t[len(PROGRESS):-1]) for t in s.trace.labels(6) if t.startswith(PROGRESS)]
    s.expect(len(set(shown)) >= 2, "the percentage did not move: %r" % sorted(set(shown)))
    # The last frame of the display shows the whole file.
    s.expect(shown == sorted(shown) and shown[-1] == 100, "the percentage: %r" % shown)
    if expect_start:
        wait_for("the new program's mark", lambda: s.started_marks() != [])
        s.expect(s.started_marks() == ["release"], "started: %r" % s.started_marks())
        wait_for("the player to end", lambda: not s.player_running())
    else:
        s.expect(s.started_marks() == [], "a program was started: %r" % s.started_marks())
        s.expect(s.player_running(), "the player was ended although nothing was started")
    if older_copy:
        # Only verified bytes take the target's name; a refused download leaves nothing.
        s.expect(sha(target) == sha(released if expect_start else older),
                 "player2.exe holds the wrong bytes")
    if expect_start:
        s.expect(sha(target) == sha(released), "%s.exe is not the released program" % name)
    leftovers = [f for f in s.run_dir_files() if f.startswith(name) and f != name + ".exe"]
    s.expect(leftovers == [], "files left beside the target: %r" % leftovers)
    s.expect_record_untouched()


def rollback_notice(s):
    """A notice of an older version than the installed one, pointing at that older signed
    release: no update, nothing downloaded, the player left running."""
    s.write_record(s.player_name, "2.0.1")
    s.serve()
    s.write_www("player2.exe", open(s.program("old"), "rb").read())
    s.notice("player2", "2.0.0", address=s.base + "/player2.exe")
    s.start_player()
    s.start_updater()
    wait_for("the notice's version shown", lambda: s.trace.label(5) == NEW_VERSION + b"2.0.0",
             process=s.updater)
    s.close_window()
    s.expect_clean_exit()
    s.expect_states(CHECKING, NO_UPDATE)
    s.expect(s.trace.values("timer") == [], "a download started")
    s.expect(s.player_running(), "the player was ended")
    s.expect(s.started_marks() == [], "a program was started: %r" % s.started_marks())
    s.expect_updater_only()
    s.expect_record_untouched()


def dropped_connections(s, busy=0):
    """Connections cut mid-download (drops), or refused with 503 at first (busy): the
    download goes on and the update is done; while the tries fail the window says so, with
    the last failure's reason."""
    s.write_record(s.player_name, "2.0.0")
    s.serve()
    program = s.program("release")
    flaky = FlakyServer(program, drops=0 if busy else 6, busy=busy)
    try:
        s.notice("player2", "2.0.1", address="http://127.0.0.1:%d/player2.exe" % flaky.port)
        s.start_player()
        s.start_updater()
        s.expect_clean_exit()
        wait_for("the new program's mark", lambda: s.started_marks() != [])
        s.expect(s.started_marks() == ["release"], "started: %r" % s.started_marks())
        if busy:
            retrying = [t for t in s.trace.labels(6) if t.startswith(RETRYING)]
            s.expect(retrying, "标签6 never said that the download retries")
            s.expect(any(b"503" in t for t in s.trace.labels(7)), "标签7 never gave the 503")
        else:
            s.expect(flaky.state["cut"] == 6, "connections cut: %d" % flaky.state["cut"])
        s.expect(sha(os.path.join(s.run_dir, "player2.exe")) == sha(program),
                 "the downloaded bytes differ from the served ones")
        wait_for("the player to end", lambda: not s.player_running())
    finally:
        flaky.stop()


def closed(s, when):
    """The window closed by the user at the start, during the check or during the download:
    exit 0, nothing started, nothing ended, no file at the target."""
    s.write_record(s.player_name, "2.0.0")
    s.serve()
    stall = None
    if when == "check":
        import socket
        stall = socket.socket()  # accepts (the backlog) and never answers
        stall.bind(("127.0.0.1", 0))
        stall.listen(8)
        extra = ["--notice-url=http://127.0.0.1:%d/notice.html" % stall.getsockname()[1]]
    else:
        extra = []
        s.notice("player2", "2.0.1", address=s.base + "/crawl/player2.exe")
        s.write_www("player2.exe", open(s.program("release"), "rb").read())
    s.start_player()
    s.start_updater(extra)
    if when == "start":
        wait_for("the window", lambda: s.trace.label(4) != b"", process=s.updater)
    elif when == "check":
        wait_for("the window", lambda: s.trace.label(4) != b"", process=s.updater)
    else:
        wait_for("the download under way", lambda: any(
            t.startswith(PROGRESS) and t != PROGRESS + b"0%" for t in s.trace.labels(6)),
            process=s.updater)
    if when == "check":
        s.expect(s.trace.label(6) == CHECKING, "标签6 does not say that the check runs")
    s.close_window()
    # Closed before the new program started: the update did not happen.
    s.expect_clean_exit(1)
    s.expect(NO_UPDATE not in s.trace.labels(6), "标签6 said there was nothing to update")
    if stall:
        stall.close()
    s.expect(s.started_marks() == [], "a program was started")
    s.expect(s.player_running(), "the player was ended")
    s.expect("player2.exe" not in s.run_dir_files(), "a file at the target: %r" % s.run_dir_files())
    s.expect_record_untouched()


def closed_during_handover_wait(s):
    """The window closed inside the hand-over's 500 ms wait, after the player was asked to
    end: the hand-over still starts the new program before the updater ends, exit 0."""
    s.write_record(s.player_name, "2.0.0")
    s.serve()
    s.notice("player2", "2.0.1", address=s.base + "/player2.exe")
    s.write_www("player2.exe", open(s.program("release"), "rb").read())
    s.env["ZEMVO_E2E_HOLD_HANDOVER"] = "1"
    s.start_player()
    s.start_updater()
    wait_for("the hand-over to end the player",
             lambda: ["handover", "player-ended"] in s.trace.lines(), process=s.updater)
    s.close_window()
    s.expect_clean_exit()
    wait_for("the new program's mark", lambda: s.started_marks() != [])
    s.expect(s.started_marks() == ["release"], "started: %r" % s.started_marks())
    wait_for("the player to end", lambda: not s.player_running())
    s.expect_record_untouched()


def check_failed(s, page):
    s.write_record(s.player_name, "2.0.0")
    s.serve()
    extra = []
    if page is None:  # nobody listens there
        extra = ["--notice-url=http://127.0.0.1:%d/notice.html" % free_port()]
    else:
        s.write_www("notice.html", page)
    s.start_player()
    s.start_updater(extra)
    # Asked three times, then nothing is done: no download.
    s.expect_failure_shown(CHECK_FAILED)
    s.expect_states(CHECKING, CHECK_FAILED)
    s.expect(s.trace.values("timer") == [], "a download started")
    s.expect(s.player_running(), "the player was ended")
    s.expect_updater_only()
    s.expect_record_untouched()


def notice_outage(s):
    """The notice server away for the first try: asked again 5 s later, the update is done."""
    s.write_record(s.player_name, "2.0.0")
    s.serve()
    s.notice("player2", "2.0.1", address=s.base + "/player2.exe")
    s.write_www("player2.exe", open(s.program("release"), "rb").read())
    outage = FlakyServer(os.path.join(s.www, "notice.html"), drops=0, outage=1)
    try:
        s.start_player()
        s.start_updater(["--notice-url=http://127.0.0.1:%d/notice.html" % outage.port])
        s.expect_clean_exit()
        s.expect(outage.state["asked"] == 2, "notice requests: %d" % outage.state["asked"])
        wait_for("the new program's mark", lambda: s.started_marks() != [])
        s.expect(s.started_marks() == ["release"], "started: %r" % s.started_marks())
        s.expect_states(CHECKING, STARTING)
    finally:
        outage.stop()


def download_failed(s, close="wm"):
    """The download answers 404: the failure and its reason stay until the window is closed;
    nothing is ended, started or left behind."""
    s.write_record(s.player_name, "2.0.0")
    s.serve()
    s.notice("player2", "2.0.1", address=s.base + "/missing/player2.exe")
    s.start_player()
    s.start_updater()
    s.expect_failure_shown(DOWNLOAD_FAILED, close)
    s.expect(b"404" in s.trace.label(7), "标签7: %r" % s.trace.label(7))
    s.expect(s.started_marks() == [], "a program was started")
    s.expect(s.player_running(), "the player was ended")
    s.expect_updater_only()
    s.expect_record_untouched()


def bad_name(s, name):
    s.write_record(s.player_name, "2.0.0")
    s.serve()
    # The publisher's tool refuses such a name: the notice is the tool's with the name put in.
    s.notice("player2", "2.0.1", address=s.base + "/player2.exe")
    page_path = os.path.join(s.www, "notice.html")
    page = open(page_path, "rb").read()
    marker = "名称：[".encode()
    s.expect(page.count(marker + b"player2]") == 1, "the notice's name field")
    s.write_www("notice.html", page.replace(marker + b"player2]", marker + name.encode() + b"]"))
    s.write_www("player2.exe", open(s.program("release"), "rb").read())
    s.start_player()
    before = s.work_files()
    s.start_updater()
    s.expect_failure_shown(DOWNLOAD_FAILED)
    s.expect(100 not in s.trace.values("timer"), "the progress display started")
    s.expect_updater_only()
    s.expect(s.work_files() == before, "files written beside the run directory")
    s.expect(s.player_running(), "the player was ended")


def folder_without_a_name(s):
    """The updater in a folder that code page 936 cannot name (Hangul): the fatal end at
    start-up with its message, before any request; nothing is written anywhere, the player
    keeps running."""
    s.write_record(s.player_name, "2.0.0")
    s.serve()
    s.notice("player2", "2.0.1", address=s.base + "/player2.exe")
    s.write_www("player2.exe", open(s.program("release"), "rb").read())
    s.start_player()
    before = s.work_files()
    s.start_updater()
    s.close_window()  # the message's dialog
    code = s.wait_exit()
    s.expect(code == 255, "exit code %d, not the fatal end's" % code)
    s.expect(s.trace.lines() == [], "the window was shown")
    s.expect_updater_only()
    s.expect(s.work_files() == before, "files written beside the run directory")
    s.expect(s.player_running(), "the player was ended")
    s.expect_record_untouched()


def decoy_window(s):
    """A window titled with the player's name whose process is not the player: on Linux its
    _NET_WM_PID names an unrelated process of the user, under Wine the title is the name in
    other letter case (FindWindowA ignores case). The update ends the player and neither."""
    s.write_record(s.player_name, "2.0.0")
    s.serve()
    s.notice("player2", "2.0.1", address=s.base + "/player2.exe")
    s.write_www("player2.exe", open(s.program("release"), "rb").read())
    unrelated, unrelated_pid = s.start_dummy("unrelated" + s.exe)
    if s.target == "linux":
        options = ["title=" + s.player_name, "wm-pid=%d" % unrelated_pid]
    else:
        options = ["title=" + s.player_name.lower()]
    decoy, _ = s.start_dummy("decoy" + s.exe, options)
    s.start_player()
    s.start_updater()
    s.expect_clean_exit()
    wait_for("the new program's mark", lambda: s.started_marks() != [])
    s.expect(s.started_marks() == ["release"], "started: %r" % s.started_marks())
    wait_for("the player to end", lambda: not s.player_running())
    s.expect(decoy.poll() is None, "the decoy window's process was ended")
    s.expect(unrelated.poll() is None, "the process the decoy window names was ended")
    s.expect_record_untouched()


# Scenarios whose run directory or player has a name outside ASCII, and the release name they
# deliver. é is in code page 936 (A8 A6) and in 1252 (E9, which is no lead byte there); the
# Chinese names are in 936 only; Hangul is in neither.
RUN_DIRS = {
    "update-in-folder-e-acute": "run d\u00e9",
    "update-chinese-names": "\u8fd0\u884c dir",
    "folder-without-a-name": "\uc2e4\ud589 dir",
}
PLAYER_NAMES = {"update-chinese-names": "\u64ad\u653e\u5668"}

SCENARIOS = {
    "no-update": no_update,
    "suspended": suspended,
    "update": update,
    "update-over-older-copy": lambda s: update(s, older_copy=True),
    "update-dropped-connections": dropped_connections,
    "update-retrying": lambda s: dropped_connections(s, busy=30),
    "notice-outage": notice_outage,
    "download-failed": download_failed,
    "no-update-closed-by-esc": lambda s: no_update(s, close="escape"),
    "download-failed-closed-by-the-mark": lambda s: download_failed(s, close="mark"),
    "closed-at-start": lambda s: closed(s, "start"),
    "closed-during-check": lambda s: closed(s, "check"),
    "closed-during-download": lambda s: closed(s, "download"),
    "closed-during-handover-wait": closed_during_handover_wait,
    "tampered": lambda s: update(s, tamper=True, expect_start=False),
    "unsigned": lambda s: update(s, signer=None, expect_start=False),
    "other-publisher": lambda s: update(s, signer="other", expect_start=False),
    "refused-over-older-copy-tampered":
        lambda s: update(s, older_copy=True, tamper=True, expect_start=False),
    "refused-over-older-copy-unsigned":
        lambda s: update(s, older_copy=True, signer=None, expect_start=False),
    "unreachable": lambda s: check_failed(s, None),
    "no-markers": lambda s: check_failed(s, b"<html><body>nothing here</body></html>"),
    "name-backslash": lambda s: bad_name(s, "..\\x"),
    "name-slash": lambda s: bad_name(s, "a/b"),
    "name-colon": lambda s: bad_name(s, "c:d"),
    "decoy-window": decoy_window,
    # The version that runs is the version the notice promised, never older than installed.
    "older-release-behind-newer-notice": lambda s: update(s, mark="old", expect_start=False),
    "rollback-notice": rollback_notice,
    "update-in-folder-e-acute": update,
    "update-chinese-names": lambda s: update(s, name="\u64ad\u653e\u5668"),
    "folder-without-a-name": folder_without_a_name,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", choices=["linux", "windows"], required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--scenario", choices=sorted(SCENARIOS), required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    s = Scenario(args)
    try:
        SCENARIOS[args.scenario](s)
    finally:
        s.finish()
    print("PASS " + args.scenario)


if __name__ == "__main__":
    main()
