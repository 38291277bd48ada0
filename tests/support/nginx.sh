#!/usr/bin/env bash
# A release server of its own: Debian's nginx with a configuration and prefix in DIR, on a
# free 127.0.0.1 port, serving ROOT.
#   nginx.sh start DIR ROOT   starts it and writes the port to DIR/port once it answers
#   nginx.sh stop DIR         ends the nginx that start made
# Every file of ROOT is served at /NAME; /slow/NAME serves the same file with limit_rate
# ZEMVO_NGINX_SLOW_RATE per connection (default 4m); /crawl/NAME at 8 KiB/s per connection
# (a download that is still under way when a test acts); /ranges-off/NAME serves it without
# range support (max_ranges 0), as a server that ignores ranges does. Beside access.log,
# counts.log has a line per answer: the connection's serial number, the status, the body
# bytes sent and the request line (the benches count answers, connections and bytes by it).
# With ZEMVO_NGINX_TLS=PKI (a folder holding server.pem and server.key) the same is served
# over TLS too, on a second free port written to DIR/tls_port.
set -u
action=$1
dir=$2
mkdir -p "$dir"

stop() {
  if [ -f "$dir/nginx.pid" ]; then
    pid=$(cat "$dir/nginx.pid")
    if [ "$(ps -p "$pid" -o comm= 2>/dev/null)" = nginx ]; then
      kill -QUIT "$pid" 2>/dev/null
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
    fi
    rm -f "$dir/nginx.pid"
  fi
  rm -f "$dir/port" "$dir/tls_port"
}

if [ "$action" = stop ]; then
  stop
  exit 0
fi

root=$(cd "$3" && pwd)
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
rate=${ZEMVO_NGINX_SLOW_RATE:-4m}
stop
mkdir -p "$dir/tmp"
# Started as root, nginx's workers would run as another user, who may not read ROOT's
# folders; they stay with the user who starts it.
user_line=
[ "$(id -u)" = 0 ] && user_line="user root;"

tls=${ZEMVO_NGINX_TLS:-}
for _ in 1 2 3 4 5; do
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  tls_lines=
  if [ -n "$tls" ]; then
    tls_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    tls_lines="listen 127.0.0.1:$tls_port ssl; ssl_certificate $tls/server.pem; ssl_certificate_key $tls/server.key;"
  fi
  cat >"$dir/nginx.conf" <<CONF
$user_line
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 256; }
http {
  access_log $dir/access.log;
  log_format counts '\$connection \$status \$body_bytes_sent "\$request"';
  access_log $dir/counts.log counts;
  sendfile on;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  types { text/html html; application/octet-stream bin exe; }
  default_type application/octet-stream;
  charset utf-8;
  server {
    listen 127.0.0.1:$port;
    $tls_lines
    root $root;
    location /slow/ { alias $root/; limit_rate $rate; }
    location /crawl/ { alias $root/; limit_rate 8k; }
    location /ranges-off/ { alias $root/; max_ranges 0; }
  }
}
CONF
  "$nginx_bin" -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" 2>>"$dir/start.log" || continue
  for _ in $(seq 50); do
    if curl -s --noproxy '*' -o /dev/null "http://127.0.0.1:$port/"; then
      [ -z "$tls" ] || echo "$tls_port" >"$dir/tls_port"
      echo "$port" >"$dir/port"
      echo "nginx on 127.0.0.1:$port serving $root"
      exit 0
    fi
    sleep 0.1
  done
  stop
done
echo "nginx did not start" >&2
cat "$dir/start.log" "$dir/error.log" >&2 2>/dev/null
exit 1
