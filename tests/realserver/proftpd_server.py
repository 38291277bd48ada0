#!/usr/bin/env python3
"""Debian's proftpd as a fixture of the real-server suite (real_servers.py): two instances of
the proftpd program in the foreground (-n), each with its configuration, pid file,
scoreboard and logs in a folder of the state folder, as the user who starts them.

Start: proftpd_server.py --daemon --state-dir DIR; stop: proftpd_server.py --stop --state-dir DIR.
DIR/ports: "<limited> <no restart>" on 127.0.0.1. Both serve DIR/files, read-only, to
anonymous (the login the downloader's FTP makes; proftpd takes it as the user "zemvo" of a
user file of its own, with the starting user's ids, and started as root shuts it into
DIR/files; otherwise the login starts there, a file's name relative to it):
  limited     at most 3 logins from one client address (MaxClientsPerHost 3: a 530 beyond),
              512 KiB/s per transfer
  norestart   REST is accepted, a RETR after it refused (AllowRetrieveRestart off)
DIR/NAME/session.log: one line per command, "<session process> <command> <argument>
<reply code>"; each connection is a process of its own.
"""

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_servers  # noqa: E402

# The limited instance sends 512 KiB/s per transfer (TransferRate), so that the connections of
# a download are open at the same time; unthrottled, a part is sent before the next login.
INSTANCES = {"limited": "MaxClientsPerHost 3\nTransferRate RETR 512",
             "norestart": "AllowRetrieveRestart off"}

CONF = """ServerType standalone
ServerName "zemvo {name}"
Port {port}
DefaultAddress 127.0.0.1
SocketBindTight on
User {user}
Group {group}
PidFile {d}/proftpd.pid
ScoreboardFile {d}/proftpd.scoreboard
DelayEngine off
UseIPv6 off
WtmpLog off
UseReverseDNS off
SystemLog {d}/system.log
TransferLog {d}/transfer.log
LogFormat session "%P %m %J %s"
ExtendedLog {d}/session.log ALL session
ControlsEngine off
AuthOrder mod_auth_file.c
AuthUserFile {d}/passwd
AuthGroupFile {d}/group
RequireValidShell off
MaxInstances 64
{rule}
<Limit WRITE>
  DenyAll
</Limit>
{login}
"""

# Anonymous is shut into the files (a chroot), which only root may do.
AS_ROOT = """RootLogin on
<Anonymous {files}>
  User zemvo
  Group {group}
  UserAlias anonymous zemvo
  AnonRequirePassword off
  RequireValidShell off
  RootLogin on
</Anonymous>"""

# Without root, "anonymous" is another name of the user, whose empty password field takes any
# password (as anonymous logins go), and whose home, the files, is where a login starts.
AS_USER = """UserAlias anonymous zemvo"""


def serve(state_dir, lifetime, proftpd):
    files = os.path.join(state_dir, "files")
    real_servers.make_files(files)
    user, group = real_servers.current_user()
    root = os.getuid() == 0
    password = "*" if root else ""
    login = (AS_ROOT if root else AS_USER).format(files=files, group=group)
    confs = {}
    for name in INSTANCES:
        folder = os.path.join(state_dir, name)
        os.makedirs(folder, exist_ok=True)
        for old in ("session.log", "system.log", "proftpd.scoreboard"):
            if os.path.exists(os.path.join(folder, old)):
                os.remove(os.path.join(folder, old))
        open(os.path.join(folder, "session.log"), "w").close()
        # proftpd reads its user files only when no one else may write them.
        for file_name, line in (("passwd", "zemvo:%s:%d:%d::%s:/bin/sh\n"
                                 % (password, os.getuid(), os.getgid(), files)),
                                ("group", "%s::%d:\n" % (group, os.getgid()))):
            path = os.path.join(folder, file_name)
            with open(path, "w") as f:
                f.write(line)
            os.chmod(path, 0o600)
        confs[name] = os.path.join(folder, "proftpd.conf")

    def start(ports):
        children = []
        for (name, rule), port in zip(INSTANCES.items(), ports):
            folder = os.path.join(state_dir, name)
            with open(confs[name], "w") as f:
                f.write(CONF.format(name=name, port=port, user=user, group=group, d=folder,
                                    rule=rule, login=login))
            children.append(real_servers.Child([proftpd, "-n", "-q", "-c", confs[name]],
                                               os.path.join(folder, "start.log"),
                                               signal.SIGTERM))
        return children

    def ready(ports):
        return all(real_servers.answers(port, greeting=b"220") for port in ports)

    ports, children = real_servers.start_with_free_ports(len(INSTANCES), start, ready)
    real_servers.supervise(state_dir, lifetime, children, "ports",
                           " ".join(map(str, ports)) + "\n")


if __name__ == "__main__":
    sys.exit(real_servers.run("proftpd_server", "proftpd", "proftpd-basic", serve))
