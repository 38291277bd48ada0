#!/usr/bin/env bash
# The downloader at internet latency: zemvo-release fetch beside curl, aria2c and wget2, in
# the same run, over a link with a 50 ms round trip between two network namespaces, and on
# loopback at 1 GiB.
#   bench/run_latency_bench.sh [--quick] [BUILD_DIR]   (as root; default build/linux)
#
# The link: a tap device in a server namespace and one in a client namespace, each attached
# to a vde_switch of its own in that namespace; a wirefilter in a third namespace joins the
# two switches and delays the client-to-server direction by the whole round trip (50 ms),
# the server-to-client direction not at all. For TCP that is the same link as 25 ms each
# way (every handshake, request, slow-start round and acknowledgement crosses both
# directions once), but the bulk data never waits in wirefilter's delay queue: released in
# bursts when a forwarder was descheduled, that queue overflowed the 208 KiB socket buffers
# between the vde processes and cost 7 to 19% of the server's segments. The link's rate is
# a tbf qdisc on the server's tap (200 Mbit/s, about what the vde forwarders carry on this
# machine with little loss), its queue one round trip at that rate (1.25 MB);
# wirefilter's channel holds the same. The vde processes run at nice -10.
#
# nginx (Debian's, two workers, sendfile) runs in the server namespace with a configuration
# of its own, plain on port 80 and TLS on 443 (a test authority made here with openssl), and
# serves each file at /NAME (unlimited), /slow/NAME (limit_rate 4m per connection) and
# /two/NAME (limit_conn 2 per client address, 503 beyond). The clients run in the client
# namespace, in a mount namespace of their own in which the system's store of authorities
# (/etc/ssl/certs, its bundle and its hashed names) has the test authority added
# (bench/test_authority.sh; zemvo-release trusts the system's store only); the host's
# files are not touched.
#
# Every case is run N times (3; --quick: 1), the tools taking turns within each round. A
# run's wall time is taken with the monotonic clock around the tool alone, its peak RSS and
# CPU seconds by GNU time; its bytes are compared with the served file,
# and a run that fails or delivers other bytes is shown as failed, never as a time. The
# server's retransmitted share of its TCP segments is counted from /proc/net/snmp in the
# server namespace around each run. The script prints the medians, the ratios and whether
# each goal is met.
#
# Settings: ZEMVO_LATENCY_BENCH_RUNS, _RTT_MS (50), _RATE (tbf rate, 200mbit; 0 for no
# shaping), _BIG_MIB (200), _SMALL_KIB (1024), _LOOP_MIB (1024), _CAP (the limit_rate, 4m),
# _CASES (the cases to run, of: unl unl-tls cap cap-tls two small small-tls loop loop-tls ftp;
# loop-tls is the TLS server on loopback: the client in the server's namespace, no link;
# ftp is Debian's proftpd in the server namespace, configured as the real-server fixture's,
# its sessions (logins), RETRs and bytes sent counted from its own log, when installed);
# ZEMVO_RELEASE overrides the program measured; ZEMVO_LATENCY_BENCH_BEFORE names another
# build's zemvo-release, measured beside it in every case ("zemvo before");
# ZEMVO_LATENCY_BENCH_PERF=1 counts each run's poll and read calls with perf (beside the
# context switches that GNU time counts in every run);
# ZEMVO_LATENCY_BENCH_LOG=FILE keeps a copy of the server's log (each answer's connection,
# status, bytes, request, end time, duration and range), each run headed by a line "# CASE
# TOOL START" (the start on the same clock as the answers' end times). About 14 minutes in
# full on a loaded machine, 1 to 2 with --quick. Namespaces, switches and servers are
# removed on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=0
build=build/linux
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    -*) echo "usage: $0 [--quick] [BUILD_DIR]" >&2; exit 2 ;;
    *) build=$arg ;;
  esac
done
if [ "$quick" = 1 ]; then d_runs=1 d_big=20 d_loop=100; else d_runs=3 d_big=200 d_loop=1024; fi
runs=${ZEMVO_LATENCY_BENCH_RUNS:-$d_runs}
rtt_ms=${ZEMVO_LATENCY_BENCH_RTT_MS:-50}
rate=${ZEMVO_LATENCY_BENCH_RATE:-200mbit}
big_mib=${ZEMVO_LATENCY_BENCH_BIG_MIB:-$d_big}
small_kib=${ZEMVO_LATENCY_BENCH_SMALL_KIB:-1024}
loop_mib=${ZEMVO_LATENCY_BENCH_LOOP_MIB:-$d_loop}
cap=${ZEMVO_LATENCY_BENCH_CAP:-4m}
only=" ${ZEMVO_LATENCY_BENCH_CASES:-unl unl-tls cap cap-tls two small small-tls loop loop-tls ftp} "

[ "$(id -u)" = 0 ] || { echo "run as root (network namespaces)"; exit 1; }
for tool in ip tc nginx curl aria2c wget2 vde_switch wirefilter openssl python3 cmp /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (bash scripts/install-deps.sh)"; exit 1; }
done

# The program measured: an optimized build, brought up to date here.
if [ -z "${ZEMVO_RELEASE:-}" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    [ "$build" = build/linux ] || { echo "$build is not configured"; exit 1; }
    cmake --preset linux >/dev/null
  fi
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
  case $type in
    Release | RelWithDebInfo | MinSizeRel) ;;
    *) echo "$build is a '$type' build; the benchmark needs an optimized one"; exit 1 ;;
  esac
  cmake --build "$build" --target zemvo-release -j4 >/dev/null
  release=$root/$build/tools/zemvo-release
else
  type=given
  release=$ZEMVO_RELEASE
fi

# The served files and the downloads live here; TMPDIR=/dev/shm measures a tmpfs.
work=$(mktemp -d "${TMPDIR:-/tmp}/zemvo-latency.XXXXXX")
tag=zl$$
ns_s=$tag-server ns_c=$tag-client ns_w=$tag-link
srv_ip=10.77.0.1 cli_ip=10.77.0.2
cleanup() {
  set +e
  [ -f "$work/ns-nginx/nginx.pid" ] && kill -QUIT "$(cat "$work/ns-nginx/nginx.pid")" 2>/dev/null
  bash "$root/tests/support/nginx.sh" stop "$work/loop-nginx" >/dev/null 2>&1
  for p in wirefilter switch-s switch-c; do
    [ -f "$work/vde/$p.pid" ] && kill "$(cat "$work/vde/$p.pid")" 2>/dev/null
  done
  sleep 0.3
  for n in "$ns_s" "$ns_c" "$ns_w"; do
    # Whatever is left in a namespace (an nginx worker, a timed-out client) ends with it.
    for pid in $(ip netns pids "$n" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    ip netns del "$n" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# Every tool goes to the server directly.
unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY
mkdir -p "$work/files" "$work/out" "$work/vde" "$work/ns-nginx/tmp" "$work/runs"

# --- files and the test authority
head -c $((big_mib * 1024 * 1024)) /dev/urandom >"$work/files/big.bin"
head -c $((small_kib * 1024)) /dev/urandom >"$work/files/small.bin"
head -c $((loop_mib * 1024 * 1024)) /dev/urandom >"$work/files/loop.bin"
chmod 644 "$work/files/"*
pki=$work/pki
bash "$root/bench/test_authority.sh" "$pki" "$srv_ip" "Zemvo latency bench CA"

# --- the link
for n in "$ns_s" "$ns_c" "$ns_w"; do
  ip netns add "$n"
  ip netns exec "$n" ip link set lo up
  # Room for bursts between the vde processes (a setting of the namespace's own).
  ip netns exec "$n" sysctl -q net.unix.max_dgram_qlen=1000
done
ip netns exec "$ns_s" ip tuntap add dev tap0 mode tap
ip netns exec "$ns_c" ip tuntap add dev tap0 mode tap
ip netns exec "$ns_s" nice -n -10 vde_switch -s "$work/vde/s" -M "$work/vde/s.mgmt" -t tap0 \
  -d -p "$work/vde/switch-s.pid" >/dev/null
ip netns exec "$ns_c" nice -n -10 vde_switch -s "$work/vde/c" -M "$work/vde/c.mgmt" -t tap0 \
  -d -p "$work/vde/switch-c.pid" >/dev/null
for _ in $(seq 50); do [ -S "$work/vde/s/ctl" ] && [ -S "$work/vde/c/ctl" ] && break; sleep 0.1; done
rate_bps=$(python3 -c '
import re, sys
m = re.fullmatch(r"(\d+(?:\.\d+)?)([kmg]?)bit", sys.argv[1].lower())
print(int(float(m.group(1)) * {"": 1, "k": 1e3, "m": 1e6, "g": 1e9}[m.group(2)] / 8) if m else 0)
' "$rate")
[ "$rate" = 0 ] || [ "$rate_bps" -gt 0 ] || { echo "ZEMVO_LATENCY_BENCH_RATE: give N[kmg]bit or 0"; exit 2; }
queue=$((rate_bps * rtt_ms / 1000))
[ "$queue" -ge 65536 ] || queue=1250000
ip netns exec "$ns_w" nice -n -10 wirefilter -v "$work/vde/s:$work/vde/c" -d LR0 -d "RL$rtt_ms" \
  -c "$queue" -M "$work/vde/wirefilter.mgmt" --daemon --pidfile "$work/vde/wirefilter.pid"
ip netns exec "$ns_s" ip addr add "$srv_ip/24" dev tap0
ip netns exec "$ns_c" ip addr add "$cli_ip/24" dev tap0
ip netns exec "$ns_s" ip link set tap0 up
ip netns exec "$ns_c" ip link set tap0 up
if [ "$rate" != 0 ]; then
  ip netns exec "$ns_s" tc qdisc add dev tap0 root tbf rate "$rate" burst 64kb limit "$queue"
fi

# --- the server in its namespace
ng=$work/ns-nginx
cat >"$ng/nginx.conf" <<CONF
user root;
worker_processes 2;
pid $ng/nginx.pid;
error_log $ng/error.log;
events { worker_connections 512; }
http {
  # The connection's serial number, the status and the body bytes sent: how many answers and
  # connections a run takes, and how much of an answer a client let go.
  # Then when the answer ended, how long it took and the range asked for (the timeline of a
  # run, in the copy that ZEMVO_LATENCY_BENCH_LOG asks for).
  log_format bench '\$connection \$status \$body_bytes_sent "\$request" \$msec \$request_time "\$http_range"';
  access_log $ng/access.log bench;
  sendfile on;
  client_body_temp_path $ng/tmp/body;
  proxy_temp_path $ng/tmp/proxy;
  fastcgi_temp_path $ng/tmp/fastcgi;
  uwsgi_temp_path $ng/tmp/uwsgi;
  scgi_temp_path $ng/tmp/scgi;
  default_type application/octet-stream;
  limit_conn_zone \$binary_remote_addr zone=perip:1m;
  server {
    listen $srv_ip:80;
    listen $srv_ip:443 ssl;
    ssl_certificate $pki/server.pem;
    ssl_certificate_key $pki/server.key;
    root $work/files;
    location /slow/ { alias $work/files/; limit_rate $cap; }
    location /two/ { alias $work/files/; limit_conn perip 2; }
  }
}
CONF
ip netns exec "$ns_s" nginx -p "$ng" -e "$ng/error.log" -c "$ng/nginx.conf"
bash "$root/tests/support/nginx.sh" start "$work/loop-nginx" "$work/files" >/dev/null

# proftpd in the server namespace (the ftp case), the real-server fixture's configuration
# with no client limit: one line per RETR in counts.log, "<session> <reply> <bytes sent>",
# the fields the nginx log gives first (answers, connections, bytes).
pf=$work/ns-proftpd
proftpd=$(command -v proftpd || command -v /usr/sbin/proftpd || true)
if [[ $only == *" ftp "* ]] && [ -n "$proftpd" ]; then
  mkdir -p "$pf"
  python3 - "$root" "$pf" "$srv_ip" "$work/files" <<'PY'
import os, sys
sys.path.insert(0, os.path.join(sys.argv[1], "tests", "realserver"))
import proftpd_server, real_servers
d, ip, files = sys.argv[2:5]
user, group = real_servers.current_user()
rule = 'MaxClientsPerHost 64\nLogFormat counts "%%P %%s %%b"\nExtendedLog %s/counts.log READ counts' % d
conf = proftpd_server.CONF.format(name="bench", port=21, user=user, group=group, d=d, rule=rule,
                                  login=proftpd_server.AS_ROOT.format(files=files, group=group))
with open(os.path.join(d, "proftpd.conf"), "w") as f:
    f.write(conf.replace("DefaultAddress 127.0.0.1", "DefaultAddress " + ip))
for name, line in (("passwd", "zemvo:*:%d:%d::%s:/bin/sh\n" % (os.getuid(), os.getgid(), files)),
                   ("group", "%s::%d:\n" % (group, os.getgid()))):
    with open(os.path.join(d, name), "w") as f:
        f.write(line)
    os.chmod(os.path.join(d, name), 0o600)
PY
  : >"$pf/counts.log"
  ip netns exec "$ns_s" "$proftpd" -n -q -c "$pf/proftpd.conf" >"$pf/start.log" 2>&1 &
elif [[ $only == *" ftp "* ]]; then
  echo "proftpd is not installed (Debian package proftpd-basic): no ftp case"
  only=${only/ ftp / }
fi
loop_base="http://127.0.0.1:$(cat "$work/loop-nginx/port")"

# One run of a tool: the monotonic clock around it; its peak RSS and CPU from GNU time, a
# small parent (the peak RSS of a child of python would count python's pages from before the
# exec).
cat >"$work/timed.py" <<'PY'
import os, signal, subprocess, sys, time
out = sys.argv[1]
for old in (".time", ".perf"):
    if os.path.exists(out + old):
        os.remove(out + old)
with open(out + ".err", "wb") as err:
    start = time.monotonic()
    cmd = ["/usr/bin/time", "-f", "%M %U %S %w %c", "-o", out + ".time"] + sys.argv[2:]
    if os.environ.get("ZEMVO_LATENCY_BENCH_PERF") == "1":
        cmd = ["perf", "stat", "-x,", "-o", out + ".perf", "-e", ",".join(
            "syscalls:sys_enter_" + s for s in ("poll", "ppoll", "epoll_wait", "epoll_pwait",
                                                "read", "recvfrom"))] + cmd
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
    try:
        code = child.wait(timeout=300)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        code = 124
    wall = time.monotonic() - start
try:
    rss, user, system, voluntary, involuntary = open(out + ".time").read().split()[-5:]
except (OSError, ValueError):
    rss, user, system, voluntary, involuntary = 0, 0, 0, 0, 0
# The system calls that say how often the tool waited and read ("-" without perf).
calls = {}
try:
    for line in open(out + ".perf"):
        fields = line.strip().split(",")
        if len(fields) > 2 and fields[2].startswith("syscalls:sys_enter_"):
            calls[fields[2][len("syscalls:sys_enter_"):]] = int(fields[0]) if fields[0].isdigit() else 0
except OSError:
    pass
waits = sum(calls[k] for k in ("poll", "ppoll", "epoll_wait", "epoll_pwait")) if calls else "-"
reads = calls["read"] + calls["recvfrom"] if calls else "-"
with open(out, "w") as f:
    f.write("%.3f %d %d %.3f\n" % (wall, code, int(rss), float(user) + float(system)))
with open(out + ".switches", "w") as f:
    f.write("%d %s %s\n" % (int(voluntary) + int(involuntary), waits, reads))
PY
# The client side: the client namespace, the test authority in the system's store.
cat >"$work/client.sh" <<SH
#!/bin/sh
mount --bind "$pki/certs" /etc/ssl/certs || exit 1
exec "\$@"
SH
chmod +x "$work/client.sh"

for _ in $(seq 50); do
  ip netns exec "$ns_c" curl -s -o /dev/null "http://$srv_ip/small.bin" && break
  sleep 0.2
done
ping_rtt=$(ip netns exec "$ns_c" curl -s -o /dev/null -w '%{time_connect}' "http://$srv_ip/small.bin")

snmp() {  # the server namespace's TCP segments sent and retransmitted
  ip netns exec "$ns_s" awk '/^Tcp:/ { if (h) { print $(k["OutSegs"]), $(k["RetransSegs"]) }
    else { h = 1; for (i = 1; i <= NF; i++) k[$i] = i } }' /proc/net/snmp
}

# tool_cmd TOOL URL OUTPUT TLS SIZE: the command line of each tool
tool_cmd() {
  local tool=$1 url=$2 out=$3 tls=$4 size=$5 ca=() chunk
  case $tool in
    zemvo) echo "$release fetch $url --output=$out" ;;
    zemvo-before) echo "$ZEMVO_LATENCY_BENCH_BEFORE fetch $url --output=$out" ;;
    curl) [ "$tls" = 1 ] && ca=(--cacert "$pki/ca.pem")
      echo "curl -s ${ca[*]} -o $out $url" ;;
    aria2c) [ "$tls" = 1 ] && ca=(--ca-certificate="$pki/ca.pem")
      echo "aria2c -q --no-conf --allow-overwrite=true --auto-file-renaming=false --file-allocation=none -x10 -s10 -k1M ${ca[*]} -d $(dirname "$out") -o $(basename "$out") $url" ;;
    wget2 | wget2-x10) [ "$tls" = 1 ] && ca=(--ca-certificate="$pki/ca.pem")
      local extra=
      if [ "$tool" = wget2-x10 ]; then
        chunk=$(((size + 10 * 1048576 - 1) / (10 * 1048576)))
        extra="--max-threads=10 --chunk-size=${chunk}M"
      fi
      echo "wget2 -q --no-config --no-hsts --no-ocsp $extra ${ca[*]} -O $out $url" ;;
  esac
}
# measure CASE TOOL URL FILE TLS WHERE(ns|loop): one run, appended to runs/CASE.TOOL
measure() {
  local case=$1 tool=$2 url=$3 file=$4 tls=$5 where=$6 out size o0 r0 o1 r1 cmd
  out=$work/out/$tool.bin
  rm -f "$out"
  size=$(stat -c %s "$file")
  cmd=$(tool_cmd "$tool" "$url" "$out" "$tls" "$size")
  read -r o0 r0 <<<"$(snmp)"
  local l0 log=$ng/access.log
  [ "$where" != loop ] || log=$work/loop-nginx/counts.log  # the same fields (tests/support/nginx.sh)
  [ "$where" != ftp ] || log=$pf/counts.log
  l0=$(stat -c %s "$log" 2>/dev/null || echo 0)
  local started
  started=$(date +%s.%N)
  if [ "$where" = ns ] || [ "$where" = srv ] || [ "$where" = ftp ]; then
    local in=$ns_c
    [ "$where" != srv ] || in=$ns_s  # the server's own namespace: its address over loopback
    # shellcheck disable=SC2086  # the command line is split into its words on purpose
    ip netns exec "$in" unshare -m --propagation private "$work/client.sh" \
      python3 "$work/timed.py" "$work/run.txt" $cmd || true
  else
    # shellcheck disable=SC2086
    python3 "$work/timed.py" "$work/run.txt" $cmd || true
  fi
  read -r o1 r1 <<<"$(snmp)"
  sleep 0.3  # nginx logs an answer once it is sent or given up (proftpd a RETR once it ended)
  local served
  served=$(tail -c +$((l0 + 1)) "$log" |
    awk '{ n++; c[$1] = 1; b += $3 } END { printf "%d %d %d", n, length(c), b }')
  if [ -n "${ZEMVO_LATENCY_BENCH_LOG:-}" ]; then
    { echo "# $case $tool $started"; tail -c +$((l0 + 1)) "$log"; } >>"$ZEMVO_LATENCY_BENCH_LOG"
  fi
  local wall code rss cpu ok=1 why=
  read -r wall code rss cpu <"$work/run.txt"
  if [ "$code" != 0 ]; then
    ok=0 why="exit $code: $(tail -n 1 "$work/run.txt.err" | tr -d '\r' | cut -c1-100)"
  elif ! cmp -s "$out" "$file"; then
    ok=0 why="other bytes ($(stat -c %s "$out" 2>/dev/null || echo no) of $size)"
  fi
  echo "$ok $wall $rss $cpu $((o1 - o0)) $((r1 - r0)) $served $why" >>"$work/runs/$case.$tool"
  cat "$work/run.txt.switches" >>"$work/runs/$case.$tool.switches"
  [ "$ok" = 1 ] || echo "  ($case, $tool: failed, $why)"
  rm -f "$out" "$out".*
}

# run_case CASE TITLE PATH FILE TLS WHERE TOOLS...: the tools take turns, N rounds; a tool
# in $once (one that no goal uses and whose time is plain arithmetic) runs in the first only.
cases=()
run_case() {
  local case=$1 title=$2 path=$3 file=$4 tls=$5 where=$6 base url round
  shift 6
  [[ $only == *" $case "* ]] || return 0
  if [ "$where" = loop ]; then base=$loop_base; elif [ "$where" = ftp ]; then base="ftp://$srv_ip"
  elif [ "$tls" = 1 ]; then base="https://$srv_ip"; else base="http://$srv_ip"; fi
  url="$base/$path"
  echo "$title" >"$work/runs/$case.title"
  stat -c %s "$file" >"$work/runs/$case.size"
  echo "$*" >"$work/runs/$case.tools"
  cases+=("$case")
  echo "... $title"
  for round in $(seq "$runs"); do
    for tool in "$@"; do
      [ "$round" -gt 1 ] && [[ " ${once:-} " == *" $tool "* ]] && continue
      measure "$case" "$tool" "$url" "$file" "$tls" "$where"
    done
  done
}

mine=(zemvo)
[ -n "${ZEMVO_LATENCY_BENCH_BEFORE:-}" ] && mine+=(zemvo-before)
all=("${mine[@]}" curl aria2c wget2 wget2-x10)
fs=$(stat -f -c %T "$work")
started=$(date -u '+%Y-%m-%d %H:%M UTC')
t0=$(date +%s)
echo "latency bench, $started: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), work folder on $fs"
echo "link: round trip $rtt_ms ms (connect measured $(awk -v t="$ping_rtt" 'BEGIN { printf "%.1f ms", t * 1000 }')), rate $rate, queue $queue bytes; $runs run(s) each; zemvo-release: $type build"
echo "nginx $(nginx -v 2>&1 | sed 's/.*\///'), curl $(curl --version | head -1 | cut -d' ' -f2), aria2c $(aria2c --version | head -1 | awk '{print $3}'), wget2 $(wget2 --version | head -1 | awk '{print $3}')"

big=$work/files/big.bin small=$work/files/small.bin
run_case unl "50 ms, $big_mib MiB, unlimited" big.bin "$big" 0 ns "${all[@]}"
run_case unl-tls "50 ms, $big_mib MiB, unlimited, TLS" big.bin "$big" 1 ns "${all[@]}"
# Through the cap one connection takes size / rate: curl once, and wget2's chunks (which it
# fetched one after another here); wget2 alone is the same single connection as curl.
once="curl wget2-x10" run_case cap "50 ms, $big_mib MiB, limit_rate $cap" slow/big.bin "$big" 0 ns \
  "${mine[@]}" aria2c curl wget2-x10
once=wget2-x10 run_case cap-tls "50 ms, $big_mib MiB, limit_rate $cap, TLS" slow/big.bin "$big" 1 ns \
  "${mine[@]}" aria2c wget2-x10
run_case two "50 ms, $big_mib MiB, limit_conn 2" two/big.bin "$big" 0 ns "${mine[@]}" curl aria2c wget2-x10
run_case small "50 ms, $small_kib KiB" small.bin "$small" 0 ns "${all[@]}"
run_case small-tls "50 ms, $small_kib KiB, TLS" small.bin "$small" 1 ns "${all[@]}"
run_case loop "loopback, $loop_mib MiB, unlimited" loop.bin "$work/files/loop.bin" 0 loop "${all[@]}"
run_case loop-tls "loopback, $loop_mib MiB, unlimited, TLS" loop.bin "$work/files/loop.bin" 1 srv \
  "${mine[@]}" curl aria2c wget2
# FTP: answers are RETRs, connections the sessions (wget2 speaks no FTP).
if [[ $only == *" ftp "* ]]; then
  for _ in $(seq 50); do
    ip netns exec "$ns_c" curl -s -o /dev/null "ftp://$srv_ip/small.bin" && break
    sleep 0.2
  done
fi
run_case ftp "50 ms, $big_mib MiB, FTP (proftpd)" big.bin "$big" 0 ftp "${mine[@]}" curl aria2c

# --- the table and the goals
python3 - "$work/runs" "$(($(date +%s) - t0))" "${cases[@]}" <<'PY'
import os, statistics, sys
folder, seconds, cases = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
labels = {"zemvo": "zemvo-release fetch", "zemvo-before": "zemvo-release fetch, before",
          "curl": "curl -o", "aria2c": "aria2c -x10 -s10 -k1M",
          "wget2": "wget2", "wget2-x10": "wget2 --max-threads=10 --chunk-size"}
med = {}
cpus = {}  # (case, tool) -> median CPU seconds
counts = {}  # case -> (most connections, most bytes sent over the size) of zemvo's runs
sizes = {c: int(open(os.path.join(folder, c + ".size")).read()) for c in cases}
print()
print("| Case | Tool | median wall | runs | median CPU | peak RSS | retransmitted | answers / connections | sent / file |")
print("|---|---|---|---|---|---|---|---|---|")
for case in cases:
    title = open(os.path.join(folder, case + ".title")).read().strip()
    tools = open(os.path.join(folder, case + ".tools")).read().split()
    for tool in tools:
        rows = [l.split(None, 9) for l in open(os.path.join(folder, "%s.%s" % (case, tool)))]
        good = [r for r in rows if r[0] == "1"]
        walls = [float(r[1]) for r in good]
        out = sum(int(r[4]) for r in rows)
        retr = sum(int(r[5]) for r in rows)
        share = "%.2f%%" % (100.0 * retr / out) if not case.startswith("loop") and out else "—"
        if len(good) == len(rows):
            wall = statistics.median(walls)
            med[(case, tool)] = wall
            cell = "%.2f s" % wall
        else:
            bad = [r for r in rows if r[0] != "1"]
            cause = bad[0][9].strip().split(": ")[-1] if len(bad[0]) > 9 else ""
            cell = "failed %d of %d (%s)" % (len(bad), len(rows), cause)
        rss = max(int(r[2]) for r in rows) / 1024.0
        cpu = "%.2f s" % statistics.median(float(r[3]) for r in good) if good else "—"
        if good:
            cpus[(case, tool)] = statistics.median(float(r[3]) for r in good)
        if rows[0][6] == "-":
            served = sent = "—"
        else:
            served = "%g / %g" % (statistics.median(int(r[6]) for r in rows),
                                  statistics.median(int(r[7]) for r in rows))
            size = sizes[case]
            sent = "%.3f" % (statistics.median(int(r[8]) for r in rows) / size) if size else "—"
            if tool == "zemvo":
                counts[case] = (max(int(r[7]) for r in rows), max(int(r[8]) for r in rows) / size
                                if size else 0)
        if tool == "zemvo":
            med[(case, "rss")] = rss
        print("| %s | %s | %s | %s | %s | %.1f MiB | %s | %s | %s |" % (
            title, labels[tool], cell, ", ".join("%.2f" % float(r[1]) if r[0] == "1" else "fail"
                                                 for r in rows), cpu, rss, share, served, sent))

print()
# How often each tool woke and read: context switches (GNU time, voluntary and involuntary)
# and, with ZEMVO_LATENCY_BENCH_PERF=1, its waits (poll, ppoll, epoll_wait) and reads (read,
# recvfrom; over TLS OpenSSL reads a record's header and its body apart) from perf, per GiB,
# medians.
print("| Case | Tool | context switches / GiB | waits / GiB | reads / GiB | bytes a read |")
print("|---|---|---|---|---|---|")
for case in cases:
    title = open(os.path.join(folder, case + ".title")).read().strip()
    gib = sizes[case] / float(1 << 30)
    for tool in open(os.path.join(folder, case + ".tools")).read().split():
        rows = [l.split() for l in open(os.path.join(folder, "%s.%s.switches" % (case, tool)))]
        cell = lambda i: ("%.0f" % (statistics.median(int(r[i]) for r in rows) / gib)
                          if rows and all(r[i] != "-" for r in rows) else "—")
        reads = cell(2)
        per_read = "%.0f" % (sizes[case] / statistics.median(int(r[2]) for r in rows)) \
            if reads not in ("—", "0") else "—"
        print("| %s | %s | %s | %s | %s | %s |" % (title, labels[tool], cell(0), cell(1), reads,
                                                 per_read))

print()
goals = [("unl", "curl", 1.0, "50 ms unlimited: at most 1.0x curl"),
         ("unl-tls", "curl", 1.0, "50 ms unlimited, TLS: at most 1.0x curl"),
         ("cap", "aria2c", 0.9, "50 ms capped: at most 0.9x aria2c"),
         ("cap-tls", "aria2c", 0.9, "50 ms capped, TLS: at most 0.9x aria2c"),
         ("two", "aria2c", 1.0, "50 ms limit_conn 2: at most 1.0x aria2c"),
         ("two", "curl", 1.0, "50 ms limit_conn 2: at most 1.0x curl"),
         ("loop", "curl", 1.0, "loopback: at most 1.0x curl"),
         ("loop", "aria2c", 0.9, "loopback: at most 0.9x aria2c"),
         ("loop", "wget2", 1.0, "loopback: at most 1.0x wget2"),
         ("loop-tls", "curl", 1.0, "loopback, TLS: at most 1.0x curl"),
         ("ftp", "curl", 1.0, "50 ms FTP: at most 1.0x curl")]
for case, ref, limit, text in goals:
    if case not in cases:
        continue
    ours, theirs = med.get((case, "zemvo")), med.get((case, ref))
    if ours is None:
        print("%-48s not met (zemvo-release failed)" % text)
    elif theirs is None:
        print("%-48s not measured (%s failed)" % (text, ref))
    else:
        ratio = ours / theirs
        print("%-48s %.3fx: %s" % (text, ratio, "met" if ratio <= limit else "not met"))
for case in cases:
    if (case, "rss") in med:
        rss = med[(case, "rss")]
        title = open(os.path.join(folder, case + ".title")).read().strip()
        print("%-48s %.1f MiB: %s" % (title + ": peak RSS at most 16 MiB", rss,
                                      "met" if rss <= 16.0 else "not met"))
for case in cases:
    # CPU per GiB against curl's (one connection) where both fetched the whole file.
    if (case, "zemvo") in cpus and (case, "curl") in cpus and sizes[case] >= 64 << 20:
        gib = sizes[case] / float(1 << 30)
        ours, theirs = cpus[(case, "zemvo")] / gib, cpus[(case, "curl")] / gib
        title = open(os.path.join(folder, case + ".title")).read().strip()
        print("%-48s %.2f s against %.2f s: %s" % (title + ": CPU per GiB at most curl's", ours,
                                                  theirs, "met" if ours <= theirs else "not met"))
for case in ("small", "small-tls"):
    if (case, "zemvo") in med and (case, "curl") in med:
        print("%-48s %.3fx curl (no goal)" % (open(os.path.join(folder, case + ".title")).read().strip(),
                                             med[(case, "zemvo")] / med[(case, "curl")]))
for case in cases:
    if case in counts:
        conns, sent = counts[case]
        print("%-48s %d connections, %.3fx the file: %s" % (
            open(os.path.join(folder, case + ".title")).read().strip() + ": counts", conns, sent,
            "met" if conns <= 11 and sent <= 1.01 else "not met"))
print("(%d s in all)" % seconds)
PY
