#!/usr/bin/env python3
"""Loopback FTP server for the downloader's tests (Debian's python3-pyftpdlib).

Start: ftp_server.py --daemon --state-dir DIR [--lifetime 900]
  returns once it listens; writes DIR/ftp_port ("<port on 127.0.0.1> <port on ::1>", the
  second 0 when the machine has no IPv6 loopback), and serves DIR/ftp_root read-only to the
  user "zemvo" with the password "secret" and to anonymous.
Stop:  ftp_server.py --stop --state-dir DIR. Ends by itself after --lifetime.

Files made at start:
  data.bin    100000 bytes of fault_server.content(seed 5): the same bytes the HTTP server
              serves for /f/100000?seed=5
  lines.txt   "line 1\\n" .. "line 300\\n" (LF only; TYPE A sends each line ending as CR LF)
  private/secret.bin  4096 bytes of seed 9, readable by "zemvo" only
  norestart/data.bin  the bytes of data.bin; its REST is accepted (350), but a RETR after a
              REST above 0 is refused with 451, as a server that does not let downloads
              resume answers (a RETR from byte 0 is served)
pyftpdlib refuses REST in TYPE A ("Resuming transfers not allowed in ASCII mode").

Connection limits, per user name so that tests running side by side do not meet each other's
sessions (any password logs these users in, and they see what anonymous sees):
  full<N>-<tag>  at most N sessions of this user name at once: the USER of one more is
                 answered "421 There are too many connections from your internet address."
                 and the connection closed (as a server's per-address limit answers)
  busy<N>-<tag>  the same limit, answered "530 Sorry, the maximum number of clients (N) from
                 your host are already connected." (the connection stays open)
  hold.bin       the bytes of data.bin; to these users, its first 8192 bytes, then nothing
                 until a session of the same name was turned away (at most 30 s): a session
                 that holds the user's place while a test asks for one more
nat-<tag>      any password; sees what anonymous sees; its PASV reply names 127.0.0.2, where
               nothing listens (a NAT set up wrongly: the control connection's address is the
               one that serves); its EPSV is refused (502), so that a client must use PASV
drop-<tag>     any password; sees what anonymous sees; the server ends its session right after
               each transfer's end reply (226 or 426), as a server ends an idle session: a
               client that keeps its sessions must find that out and log in again
mute-<command>-<tag>  any password; sees what anonymous sees; the server answers nothing from
               the first <command> of the session on (PASS, SIZE, EPSV, RETR, ...), the
               connection left open: a server that stops answering mid-dialogue
endless-<tag>  its PASS is answered with "230-" lines, one each 50 ms for 30 s, and never a
               last line: a server that is never silent and never done
pause.bin   the bytes of data.bin, sent 8192 bytes at a time with 50 ms between: a server that
            sends at a limited rate (proftpd's TransferRate), so that the client finds nothing
            to read now and then
Every command received is appended to DIR/ftp_log, one line "<user> <command>".
"""

import os
import re
import signal
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, PassiveDTP
from pyftpdlib.ioloop import IOLoop
from pyftpdlib.servers import ThreadedFTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import test_server  # noqa: E402
from fault_server import content  # noqa: E402

LOG_LOCK = threading.Lock()
SESSIONS_LOCK = threading.Lock()
SESSIONS = {}  # limited user name -> sessions logged in now
LIMITED_USER = re.compile(r"^(full|busy)([0-9]+)-[A-Za-z0-9_.-]+$")
NAT_USER = re.compile(r"^nat-[A-Za-z0-9_.-]+$")
DROP_USER = re.compile(r"^drop-[A-Za-z0-9_.-]+$")
MUTE_USER = re.compile(r"^mute-([A-Z]+)-[A-Za-z0-9_.-]+$")
ENDLESS_USER = re.compile(r"^endless-[A-Za-z0-9_.-]+$")
TURNED_AWAY = {}  # limited user name -> set once a session of it was turned away


def turned_away(username):
    with SESSIONS_LOCK:
        return TURNED_AWAY.setdefault(username, threading.Event())


class HoldFile:
    """A file whose reads after the first wait until `released` is set (30 s at most)."""

    def __init__(self, file, released):
        self.file = file
        self.released = released
        self.first = True
        self.name = file.name

    @property
    def closed(self):
        return self.file.closed

    def read(self, size=-1):
        if self.first:
            self.first = False
            return self.file.read(8192)
        self.released.wait(30)
        return self.file.read(size)

    def seek(self, *args):
        return self.file.seek(*args)

    def close(self):
        self.file.close()


class PausedFile(HoldFile):
    """A file read 8192 bytes at a time, each read after a pause."""

    def __init__(self, file):
        super().__init__(file, None)

    def read(self, size=-1):
        time.sleep(0.05)
        return self.file.read(8192 if size < 0 else min(size, 8192))


class HoldingFS(AbstractedFS):
    def open(self, filename, mode):
        opened = super().open(filename, mode)
        if os.path.basename(filename) == "pause.bin":
            return PausedFile(opened)
        channel = self.cmd_channel
        user = channel.username if channel else None
        if os.path.basename(filename) == "hold.bin" and user and LIMITED_USER.match(user):
            return HoldFile(opened, turned_away(user))
        return opened


def make_files(root):
    os.makedirs(os.path.join(root, "private"), exist_ok=True)
    with open(os.path.join(root, "data.bin"), "wb") as f:
        f.write(content(5, 0, 100000))
    with open(os.path.join(root, "lines.txt"), "wb") as f:
        f.write(b"".join(b"line %d\n" % n for n in range(1, 301)))
    with open(os.path.join(root, "private", "secret.bin"), "wb") as f:
        f.write(content(9, 0, 4096))
    for name in ("hold.bin", "pause.bin"):
        with open(os.path.join(root, name), "wb") as f:
            f.write(content(5, 0, 100000))
    os.makedirs(os.path.join(root, "norestart"), exist_ok=True)
    with open(os.path.join(root, "norestart", "data.bin"), "wb") as f:
        f.write(content(5, 0, 100000))


def any_password(username):
    users = (LIMITED_USER, NAT_USER, DROP_USER, MUTE_USER, ENDLESS_USER)
    return any(p.match(username) for p in users)


class PrivateAuthorizer(DummyAuthorizer):
    """Anonymous sees everything but the root's private/ (judged below the root only, so
    that a checkout in a folder named "private" is served like any other)."""

    def __init__(self, root):
        super().__init__()
        self.root = root

    def validate_authentication(self, username, password, handler):
        if any_password(username):
            if not self.has_user(username):
                self.add_user(username, "", self.root, perm="elr")
            return
        super().validate_authentication(username, password, handler)

    def has_perm(self, username, perm, path=None):
        if any_password(username):
            username = "anonymous"
        if username == "anonymous" and path:
            home = os.path.realpath(self.get_home_dir(username))
            below = os.path.relpath(os.path.realpath(path), home)
            if below == "private" or below.startswith("private" + os.sep):
                return False
        return super().has_perm(username, perm, path)


def serve(state_dir, lifetime):
    root = os.path.join(state_dir, "ftp_root")
    make_files(root)
    log_path = os.path.join(state_dir, "ftp_log")
    open(log_path, "w").close()

    class ProbeSafePassiveDTP(PassiveDTP):
        """On an IPv6 listener pyftpdlib closes a probe socket before it takes it off the
        loop; by then another session's thread may have opened a file under its number, and
        the loop's epoll refuses that file (EPERM), which ended the session. The probe was
        closed already: nothing is left to take off."""

        def del_channel(self, map=None):
            try:
                super().del_channel(map)
            except PermissionError:
                pass

    class Handler(FTPHandler):
        passive_dtp = ProbeSafePassiveDTP
        counted = None  # the limited user name this session counts under
        muted = False  # a mute- user's session once its command came

        def pre_process_command(self, line, cmd, arg):
            with LOG_LOCK, open(log_path, "a") as f:
                shown = "PASS ***" if cmd == "PASS" else line
                f.write("%s %s\n" % (self.username or "-", shown))
            mute = MUTE_USER.match(self.username or "")
            self.muted = self.muted or bool(mute and mute.group(1) == cmd)
            if self.muted:
                return
            return super().pre_process_command(line, cmd, arg)

        def ftp_USER(self, line):
            limited = LIMITED_USER.match(line)
            if limited:
                with SESSIONS_LOCK:
                    full = SESSIONS.get(line, 0) >= int(limited.group(2))
                if full:
                    turned_away(line).set()
                if full and limited.group(1) == "full":
                    self.respond("421 There are too many connections from your internet "
                                 "address.")
                    self.close_when_done()
                    return
                if full:
                    self.respond("530 Sorry, the maximum number of clients (%s) from your "
                                 "host are already connected." % limited.group(2))
                    return
            super().ftp_USER(line)

        def ftp_PASS(self, line):
            if self.username and ENDLESS_USER.match(self.username):
                try:  # on this session's own thread, past the handler's buffering
                    for _ in range(600):
                        self.socket.sendall(b"230-still logging in\r\n")
                        time.sleep(0.05)
                except OSError:
                    pass
                return
            return super().ftp_PASS(line)

        def on_login(self, username):
            if LIMITED_USER.match(username):
                with SESSIONS_LOCK:
                    SESSIONS[username] = SESSIONS.get(username, 0) + 1
                self.counted = username

        def on_disconnect(self):
            if self.counted:
                with SESSIONS_LOCK:
                    SESSIONS[self.counted] -= 1
                self.counted = None

        def ftp_PASV(self, line):
            if self.username and NAT_USER.match(self.username):
                self.masquerade_address = "127.0.0.2"
            return super().ftp_PASV(line)

        def ftp_EPSV(self, line):
            if self.username and NAT_USER.match(self.username):
                self.respond("502 EPSV not implemented.")
                return
            return super().ftp_EPSV(line)

        def on_file_sent(self, file):
            if self.username and DROP_USER.match(self.username):
                self.close_when_done()

        def on_incomplete_file_sent(self, file):
            self.on_file_sent(file)

        def ftp_RETR(self, file):
            below = os.path.relpath(os.path.realpath(file), os.path.realpath(root))
            if self._restart_position and below.startswith("norestart" + os.sep):
                self._restart_position = 0
                self.respond("451 Restart not permitted, try again.")
                return
            return super().ftp_RETR(file)

    authorizer = PrivateAuthorizer(root)
    authorizer.add_user("zemvo", "secret", root, perm="elr")
    authorizer.add_anonymous(root, perm="elr")
    Handler.authorizer = authorizer
    Handler.abstracted_fs = HoldingFS
    Handler.use_sendfile = False  # the hold file is read through its own read()
    Handler.passive_ports = None
    Handler.masquerade_address = None
    Handler.banner = "zemvo test ftp"
    Handler.timeout = 60
    server = ThreadedFTPServer(("127.0.0.1", 0), Handler)
    server.max_cons = 64
    try:
        # A loop of its own: two threads polling the one shared loop send the same bytes twice.
        server6 = ThreadedFTPServer(("::1", 0), Handler, ioloop=IOLoop())
        server6.max_cons = 64
        threading.Thread(target=lambda: server6.serve_forever(handle_exit=False),
                         daemon=True).start()
        port6 = server6.address[1]
    except OSError:
        server6, port6 = None, 0
    test_server.publish(state_dir, "ftp_port", [server.address[1], port6])
    threading.Thread(target=lambda: (time.sleep(lifetime), os.kill(os.getpid(), signal.SIGTERM)),
                     daemon=True).start()

    def close_all():
        if server6:
            server6.close_all()
        server.close_all()

    test_server.on_terminate(close_all)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    sys.exit(test_server.run("ftp_server", "ftp_port", serve))
