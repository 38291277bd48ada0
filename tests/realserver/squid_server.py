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
Started as root (squid does not run as root), squid takes the user "proxy" and the state
folder becomes that user's.
"""

import os
import pwd
import signal
import subprocess
import sys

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
        if os.path.exists(path):
            os.remove(path)
    with open(os.path.join(state_dir, "hosts"), "w") as f:
        f.write("127.0.0.1 %s\n" % BEHIND)
    with open(os.path.join(state_dir, "behind"), "w") as f:
        f.write(BEHIND + "\n")
    hashed = subprocess.run(["openssl", "passwd", "-1", PASSWORD], check=True,
                            capture_output=True, text=True).stdout.strip()
    with open(os.path.join(state_dir, "passwords"), "w") as f:
        f.write("%s:%s\n" % (USER, hashed))
    open(os.path.join(state_dir, "access.log"), "w").close()
    user = ""
    if os.getuid() == 0:
        user = "cache_effective_user proxy"
        proxy = pwd.getpwnam("proxy")
        for name in [""] + os.listdir(state_dir):
            os.chown(os.path.join(state_dir, name), proxy.pw_uid, proxy.pw_gid)
    conf = os.path.join(state_dir, "squid.conf")

    def start(ports):
        with open(conf, "w") as f:
            f.write(CONF.format(open=ports[0], login=ports[1], d=state_dir, helper=HELPER,
                                user=user))
        return [real_servers.Child([squid, "-N", "-f", conf], os.path.join(state_dir,
                                                                           "start.log"),
                                   signal.SIGINT)]

    def ready(ports):
        request = b"GET http://%s:1/ HTTP/1.0\r\n\r\n" % BEHIND.encode()
        return all(real_servers.answers(port, request=request) for port in ports)

    ports, children = real_servers.start_with_free_ports(2, start, ready)
    real_servers.supervise(state_dir, lifetime, children, "ports",
                           " ".join(map(str, ports)) + "\n")


if __name__ == "__main__":
    sys.exit(real_servers.run("squid_server", "squid", "squid", serve))
