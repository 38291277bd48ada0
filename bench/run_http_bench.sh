#!/usr/bin/env bash
# The page-request benchmark: a 100 MB body from a loopback nginx, fetched by requestPage
# (bench program http_bench) and by the curl command line in the same run.
#   bench/run_http_bench.sh [BUILD_DIR]   (default build/linux; needs the http_bench target)
# Starts Debian's nginx with a configuration and prefix of its own in a temporary directory,
# on a free 127.0.0.1 port, and stops it at the end. Prints the figures.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
bench="$build/bench/http_bench"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target http_bench)"; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
runs=${ZEMVO_HTTP_BENCH_RUNS:-15}

work=$(mktemp -d)
cleanup() {
  if [ -f "$work/nginx.pid" ]; then kill -QUIT "$(cat "$work/nginx.pid")" 2>/dev/null || true; fi
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/html" "$work/tmp"
head -c $((100 * 1024 * 1024)) /dev/urandom > "$work/html/body.bin"
# nginx's workers may run as another user when this runs as root.
chmod 755 "$work" "$work/html"
chmod 644 "$work/html/body.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<EOF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  types { application/octet-stream bin; }
  server {
    listen 127.0.0.1:$port;
    root $work/html;
  }
}
EOF
"$nginx_bin" -p "$work" -e "$work/error.log" -c "$work/nginx.conf"
url="http://127.0.0.1:$port/body.bin"
size=$(stat -c %s "$work/html/body.bin")
for _ in $(seq 50); do
  got=$(curl -s --noproxy '*' -o /dev/null -w '%{size_download}' "$url" || true)
  [ "$got" = "$size" ] && break
  sleep 0.1
done
[ "$got" = "$size" ] || { echo "nginx does not serve the body:"; cat "$work/error.log"; exit 1; }

echo "body: $size bytes, $url, $runs fetches each"

# The curl command line: the median of its own total times.
curl_ms=$(for _ in $(seq "$runs"); do curl -s --noproxy '*' -o /dev/null -w '%{time_total}\n' "$url"; done |
  sort -n | awk '{ t[NR] = $1 } END { printf "%.1f", t[int((NR + 1) / 2)] * 1000 }')

# requestPage: the median of the benchmark's repetitions.
json=$(ZEMVO_BENCH_URL="$url" "$bench" --benchmark_repetitions="$runs" \
  --benchmark_min_time=0.01 --benchmark_format=json 2>/dev/null)
read -r page_ms peak <<<"$(python3 -c '
import json, sys, statistics
runs = [b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type") == "iteration"]
print("%.1f %.2f" % (statistics.median(b["real_time"] for b in runs),
                     max(b["peak_over_body"] for b in runs)))' <<<"$json")"

ratio=$(awk -v a="$page_ms" -v b="$curl_ms" 'BEGIN { printf "%.2f", a / b }')
echo "curl command line: $curl_ms ms per fetch (median)"
echo "requestPage:       $page_ms ms per fetch (median)"
echo "time ratio:        $ratio (goal <= 1.3)"
echo "peak memory:       $peak x body (goal < 2.5)"
