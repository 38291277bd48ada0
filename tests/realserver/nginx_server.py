#!/usr/bin/env python3
"""Debian's nginx as a fixture of the real-server suite (real_servers.py): two nginx
processes in the foreground ("daemon off"), each with its configuration, pid file, logs and
temporary folders in the state folder.

Start: nginx_server.py --daemon --state-dir DIR; stop: nginx_server.py --stop --state-dir DIR.
DIR/ports: "<http> <https> <untrusted https> <status>" on 127.0.0.1. Every file of DIR/files
is served at /NAME on the three first ports, and on the http port also at
  /limited/NAME   at most 2 connections per client address (limit_conn), 503 beyond; at
                  256 KiB/s per connection, so that the connections of a download overlap
  /slow/NAME      at 1 MiB/s per connection (limit_rate)
  /crawl/NAME     at 64 KiB/s per connection: a download still under way when a test acts
  /chain/1/NAME   a 302 to /chain/2/NAME, and so on: five hops, the last to /mirror/NAME,
                  which serves the file (the query goes along each hop)
The https port's certificate (for 127.0.0.1) is signed by the test authority DIR/ca.pem
(DIR/ca.der), the untrusted port's by nobody.
DIR/access.log: one line per request of the http and https ports, "<connection> <client
port> <status> <body bytes sent> "<Range>" "<Accept-Encoding>" "<request line>" <end> <length>"
(a "-" for a header not sent; the request's end in seconds since 1970 and its length in
seconds, both to the millisecond). One worker writes it, in the order it ends the requests.
The untrusted port is an instance of its own (DIR/untrusted/), and http://127.0.0.1:<status>/status
its stub_status: the connections it accepted, its status requests included.
"""

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_servers  # noqa: E402
import test_server  # noqa: E402

CONF = """{user}
worker_processes 1;
pid {d}/nginx.pid;
error_log {d}/error.log;
events {{ worker_connections 256; }}
http {{
  log_format zemvo '$connection $remote_port $status $body_bytes_sent "$http_range" '
                   '"$http_accept_encoding" "$request" $msec $request_time';
  access_log {d}/access.log zemvo;
  client_body_temp_path {d}/tmp/body;
  proxy_temp_path {d}/tmp/proxy;
  fastcgi_temp_path {d}/tmp/fastcgi;
  uwsgi_temp_path {d}/tmp/uwsgi;
  scgi_temp_path {d}/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
{servers}
}}
"""

# The main instance: plain HTTP and the trusted certificate.
MAIN = """  limit_conn_zone $binary_remote_addr zone=perip:1m;
  server {{
    listen 127.0.0.1:{http};
    root {files};
    location /limited/ {{ alias {files}/; limit_conn perip 2; limit_rate 256k; }}
    location /slow/ {{ alias {files}/; limit_rate 1m; }}
    location /crawl/ {{ alias {files}/; limit_rate 64k; }}
    location /chain/1/ {{ rewrite ^/chain/1/(.*)$ /chain/2/$1 redirect; }}
    location /chain/2/ {{ rewrite ^/chain/2/(.*)$ /chain/3/$1 redirect; }}
    location /chain/3/ {{ rewrite ^/chain/3/(.*)$ /chain/4/$1 redirect; }}
    location /chain/4/ {{ rewrite ^/chain/4/(.*)$ /chain/5/$1 redirect; }}
    location /chain/5/ {{ rewrite ^/chain/5/(.*)$ /mirror/$1 redirect; }}
    location /mirror/ {{ alias {files}/; }}
  }}
  server {{
    listen 127.0.0.1:{https} ssl;
    ssl_certificate {pki}/server.pem;
    ssl_certificate_key {pki}/server.key;
    root {files};
  }}
"""

# The untrusted certificate has an instance of its own, whose connections the tests count
# (stub_status's accepted connections, read on a plain port of that instance): a refused
# handshake makes no request, and WinINet completes the handshake before it refuses the
# certificate, so no log line stands for each attempt.
UNTRUSTED = """  server {{
    listen 127.0.0.1:{untrusted} ssl;
    ssl_certificate {pki}/untrusted.pem;
    ssl_certificate_key {pki}/untrusted.key;
    root {files};
  }}
  server {{
    listen 127.0.0.1:{status};
    location = /status {{ stub_status; }}
  }}
"""


def serve(state_dir, lifetime, nginx):
    files = os.path.join(state_dir, "files")
    real_servers.make_files(files)
    test_server.make_test_authority(state_dir)
    instances = {state_dir: MAIN, os.path.join(state_dir, "untrusted"): UNTRUSTED}
    for folder in instances:
        os.makedirs(os.path.join(folder, "tmp"), exist_ok=True)
        for log in ("access.log", "error.log"):
            open(os.path.join(folder, log), "w").close()
    # Started as root, nginx's workers would run as another user, who may not read the
    # build folder; they stay with the user who starts it.
    user = "user root;" if os.getuid() == 0 else ""

    def start(ports):
        names = dict(zip(("http", "https", "untrusted", "status"), ports))
        children = []
        for folder, servers in instances.items():
            conf = os.path.join(folder, "nginx.conf")
            with open(conf, "w") as f:
                f.write(CONF.format(user=user, d=folder, servers=servers.format(
                    files=files, pki=state_dir, d=folder, **names)))
            children.append(real_servers.Child(
                [nginx, "-p", folder, "-e", folder + "/error.log", "-c", conf, "-g",
                 "daemon off;"], os.path.join(folder, "start.log"), signal.SIGTERM))
        return children

    def ready(ports):
        return all(real_servers.answers(port, request=b"HEAD / HTTP/1.0\r\n\r\n")
                   for port in (ports[0], ports[3]))

    ports, children = real_servers.start_with_free_ports(4, start, ready)
    real_servers.supervise(state_dir, lifetime, children, "ports",
                           " ".join(map(str, ports)) + "\n")


if __name__ == "__main__":
    sys.exit(real_servers.run("nginx_server", "nginx", "nginx", serve))
