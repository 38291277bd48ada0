#!/usr/bin/env python3
"""Debian's apache2 as a fixture of the real-server suite (real_servers.py): the apache2
program itself (not apache2ctl, nor the system's service), in the foreground, with a server
root, pid file, mutex folder and logs in the state folder and only the modules it needs.

Start: apache_server.py --daemon --state-dir DIR; stop: apache_server.py --stop --state-dir DIR.
DIR/ports: "<http>" on 127.0.0.1. Every file of DIR/files is served at /NAME, and at
/gzip/NAME compressed with gzip whatever the request's Accept-Encoding says (mod_deflate's
force-gzip).
DIR/access.log: one line per request, "<client port> <status> <body bytes sent> "<Range>"
"<Accept-Encoding>" "<request line>"" (a "-" for a header not sent).
Apache serves no pages as root: started as root, its workers run as nobody and serve a copy
of the files from a folder of the system's temporary folder open to every user (the build
folder may be out of nobody's reach), removed at the stop.
"""

import os
import pwd
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_servers  # noqa: E402

MODULES = ["mpm_event", "authz_core", "alias", "env", "filter", "deflate"]

CONF = """ServerRoot {d}
{user}
Listen 127.0.0.1:{http}
ServerName 127.0.0.1
PidFile {d}/apache.pid
DefaultRuntimeDir {d}/run
Mutex file:{d}/run default
ErrorLog {d}/error.log
{modules}
LogFormat "%{{remote}}p %>s %B \\"%{{Range}}i\\" \\"%{{Accept-Encoding}}i\\" \\"%r\\"" zemvo
CustomLog {d}/access.log zemvo
DocumentRoot "{root}"
<Directory "{root}">
  Require all granted
</Directory>
Alias /gzip/ "{root}/"
<Location /gzip/>
  SetEnv force-gzip 1
  SetOutputFilter DEFLATE
</Location>
"""


def serve(state_dir, lifetime, apache):
    files = os.path.join(state_dir, "files")
    real_servers.make_files(files)
    os.makedirs(os.path.join(state_dir, "run"), exist_ok=True)
    open(os.path.join(state_dir, "access.log"), "w").close()
    user = ""
    root = files
    cleanup = None
    if os.getuid() == 0:
        nobody = pwd.getpwnam("nobody")
        user = "User #%d\nGroup #%d" % (nobody.pw_uid, nobody.pw_gid)
        shared = tempfile.mkdtemp(prefix="zemvo-apache-")
        os.chmod(shared, 0o755)
        root = os.path.join(shared, "files")
        shutil.copytree(files, root)
        cleanup = lambda: shutil.rmtree(shared, ignore_errors=True)  # noqa: E731
    modules = "\n".join("LoadModule %s_module /usr/lib/apache2/modules/mod_%s.so" % (m, m)
                        for m in MODULES)
    conf = os.path.join(state_dir, "apache.conf")

    def start(ports):
        with open(conf, "w") as f:
            f.write(CONF.format(d=state_dir, user=user, http=ports[0], modules=modules,
                                root=root))
        return [real_servers.Child([apache, "-f", conf, "-DFOREGROUND"],
                                   os.path.join(state_dir, "start.log"), signal.SIGTERM)]

    def ready(ports):
        return real_servers.answers(ports[0], request=b"HEAD / HTTP/1.0\r\n\r\n")

    try:
        ports, children = real_servers.start_with_free_ports(1, start, ready)
        real_servers.supervise(state_dir, lifetime, children, "ports", "%d\n" % ports[0])
    finally:
        if cleanup:
            cleanup()


if __name__ == "__main__":
    sys.exit(real_servers.run("apache_server", "apache2", "apache2", serve))
