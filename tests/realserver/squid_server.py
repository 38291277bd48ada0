#!/usr/bin/env python3
"""Debian's squid as a fixture of the real-server suite (real_servers.py): one squid process
in the foreground (-N), its configuration, pid file, logs and helper files in the state folder.

Start: squid_server.py --daemon --state-dir DIR; stop: squid_server.py --stop --state-dir DIR.
DIR/ports: "<open> <login>" on 127.0.0.1, two ports of one HTTP proxy:
  open    serves loopback clients without a login
  login   asks for basic authentication (407) and takes the user "zemvo" with the password
          "proxy pass:1" (with a space and a colon, as a password may have)
Both go on to any port, CONNECT included, and cache nothing: every request reaches its server.
The proxy resolves the name in DIR/behind (zemvo-behind-proxy.test) to 127.0.0.1 from a hosts
file of its own: that name is reachable through the proxy only.
DIR/access.log: one line per request, "<seconds> <port name> <status> <method> <URL> <user>"
(the URL of a CONNECT is "host:port"; "-" for no user).
Started as root (squid does not run as root), squid takes the user "proxy": its files then
live in a folder of that user's in the system's temporary folder (the state folder may lie
in a checkout that no other user can reach, such as a root's clone in a folder of mode 0700),
removed at the fixture's end, and DIR/access.log and DIR/cache.log lead there.
"""

import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_servers  # noqa: E402

BEHIND = "zemvo-behind-proxy.test"
USER = "zemvo"
PASSWORD = "proxy pass:1"

CONF = """http_port 127.0.0.1:{open} name=open
http_port 127.0.0.1:{login} name=login
pid_filename {d}/squid.pid
cache_log {d}/cache.log
logformat zemvo %ts %>lp %>Hs %rm %ru %un
access_log stdio:{d}/access.log zemvo
logfile_rotate 0
cache deny all
cache_mem 1 MB
hosts_file {d}/hosts
dns_nameservers 127.0.0.1
coredump_dir {d}
netdb_filename none
pinger_enable off
shutdown_lifetime 0 seconds
strip_query_terms off
forwarded_for delete
via off
{user}
auth_param basic program {helper} {d}/passwords
auth_param basic realm zemvo
acl openport myportname open
acl loginport myportname login
acl loopback src 127.0.0.1/32
acl authenticated proxy_auth REQUIRED
http_access allow openport loopback
http_access allow loginport authenticated
http_access deny all
"""

HELPER = "/usr/lib/squid/basic_ncsa_auth"


def serve(state_dir, lifetime, squid):
    if not os.path.exists(HELPER):
        real_servers.absent(state_dir, "%s is missing (Debian package squid)" % HELPER)
        real_servers.supervise(state_dir, lifetime, [], "ports", "")
        return
    for old in ("access.log", "cache.log", "squid.pid"):
        path = os.path.join(state_dir, old)
        if os.path.lexists(path):
            os.remove(path)
    # squid's own files: the state folder, or as root a folder that the user "proxy" reaches.
    work = state_dir
    cleanup = None
    if os.getuid() == 0:
        work = tempfile.mkdtemp(prefix="zemvo-squid-")
        cleanup = lambda: shutil.rmtree(work, ignore_errors=True)  # noqa: E731
    with open(os.path.join(work, "hosts"), "w") as f:
        f.write("127.0.0.1 %s\n" % BEHIND)
    with open(os.path.join(state_dir, "behind"), "w") as f:
        f.write(BEHIND + "\n")
    hashed = subprocess.run(["openssl", "passwd", "-1", PASSWORD], check=True,
                            capture_output=True, text=True).stdout.strip()
    with open(os.path.join(work, "passwords"), "w") as f:
        f.write("%s:%s\n" % (USER, hashed))
    open(os.path.join(work, "access.log"), "w").close()
    user = ""
    if os.getuid() == 0:
        user = "cache_effective_user proxy"
        proxy = pwd.getpwnam("proxy")
        for name in [""] + os.listdir(work):
            os.chown(os.path.join(work, name), proxy.pw_uid, proxy.pw_gid)
        for name in ("access.log", "cache.log"):
            os.symlink(os.path.join(work, name), os.path.join(state_dir, name))
    conf = os.path.join(work, "squid.conf")

    def start(ports):
        with open(conf, "w") as f:
            f.write(CONF.format(open=ports[0], login=ports[1], d=work, helper=HELPER,
                                user=user))
        return [real_servers.Child([squid, "-N", "-f", conf], os.path.join(state_dir,
                                                                           "start.log"),
                                   signal.SIGINT)]

    def ready(ports):
        request = b"GET http://%s:1/ HTTP/1.0\r\n\r\n" % BEHIND.encode()
        return all(real_servers.answers(port, request=request) for port in ports)

    try:
        ports, children = real_servers.start_with_free_ports(2, start, ready)
    except BaseException:
        if cleanup:
            log = os.path.join(work, "cache.log")
            if os.path.exists(log):
                shutil.copy(log, os.path.join(state_dir, "cache.log.kept"))
            cleanup()
        raise
    real_servers.supervise(state_dir, lifetime, children, "ports",
                           " ".join(map(str, ports)) + "\n", cleanup)


if __name__ == "__main__":
    sys.exit(real_servers.run("squid_server", "squid", "squid", serve))
