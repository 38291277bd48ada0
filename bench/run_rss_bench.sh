#!/usr/bin/env bash
# The downloader's peak RSS by connections: zemvo-release fetch of one file from a loopback
# nginx, plain and over TLS, with 1, 2, 5, 10 and 16 connections.
#   bench/run_rss_bench.sh [BUILD_DIR]   (as root: a mount namespace; default build/linux)
# Each run is timed by GNU time (peak RSS, user and system CPU, wall); its bytes are compared
# with the served file and a run that fails or delivers other bytes is shown as failed.
# The TLS server's certificate is signed by a test authority made here with openssl. The
# program trusts the system's store only, so every run takes place in a mount namespace of
# its own (unshare -m) in which a copy of /etc/ssl/certs, with the test authority added to
# its bundle and to its hashed names, is bound over /etc/ssl/certs; the host's files are
# not touched.
# Settings: ZEMVO_RSS_BENCH_RUNS (2), _MIB (the file, 1024), _CONNECTIONS ("1 2 5 10 16"),
# _SCHEMES ("http https"), _OUT (the folder the file is fetched into: a tmpfs such as /dev/shm
# keeps the file system's writeback out of the CPU figures); ZEMVO_RELEASE overrides the
# program measured;
# ZEMVO_RSS_BENCH_BEFORE names another build's zemvo-release, measured right after it in
# every round ("before"). ZEMVO_RSS_BENCH_SMAPS=FILE appends, for each run, the largest
# sample of /proc/PID/smaps_rollup and the mappings' RSS summed by file (every 50 ms).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/linux}
runs=${ZEMVO_RSS_BENCH_RUNS:-2}
mib=${ZEMVO_RSS_BENCH_MIB:-1024}
connections=${ZEMVO_RSS_BENCH_CONNECTIONS:-1 2 5 10 16}
schemes=${ZEMVO_RSS_BENCH_SCHEMES:-http https}
release=${ZEMVO_RELEASE:-$root/$build/tools/zemvo-release}
before=${ZEMVO_RSS_BENCH_BEFORE:-}
smaps=${ZEMVO_RSS_BENCH_SMAPS:-}
out_dir=${ZEMVO_RSS_BENCH_OUT:-}

[ "$(id -u)" = 0 ] || { echo "run as root (a mount namespace of its own)"; exit 1; }
for tool in nginx openssl unshare python3 cmp /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (bash scripts/install-deps.sh)"; exit 1; }
done
[ -x "$release" ] || { echo "no $release (cmake --build --preset linux --target zemvo-release)"; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "no $before"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zemvo-rss.XXXXXX")
cleanup() {
  set +e
  bash "$root/tests/support/nginx.sh" stop "$work/nginx" >/dev/null 2>&1
  [ -z "$out_dir" ] || rm -f "$out_dir/zemvo-rss-$$.bin"*
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY no_proxy NO_PROXY
[ -n "$out_dir" ] || out_dir=$work/out
mkdir -p "$work/files" "$out_dir"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/files/f.bin"
chmod 644 "$work/files/f.bin"

# --- the test authority, the server's certificate, the system's store with the authority added
pki=$work/pki
bash "$root/bench/test_authority.sh" "$pki" 127.0.0.1 "Zemvo RSS bench CA"

# --- the server: plain and TLS on free loopback ports
ZEMVO_NGINX_TLS=$pki bash "$root/tests/support/nginx.sh" start "$work/nginx" "$work/files" >/dev/null
plain_port=$(cat "$work/nginx/port")
tls_port=$(cat "$work/nginx/tls_port")

# One run in the mount namespace: GNU time around the program alone; the smaps sampler
# beside it when asked for.
cat >"$work/client.sh" <<SH
#!/bin/bash
mount --bind "$pki/certs" /etc/ssl/certs || exit 1
out=\$1
shift
/usr/bin/time -f '%e %M %U %S' -o "\$out.time" "\$@" >/dev/null 2>"\$out.err" &
if [ -n "$smaps" ]; then
  python3 "$work/sample.py" \$! "\$out.smaps" &
fi
wait
SH
chmod +x "$work/client.sh"
cat >"$work/sample.py" <<'PY'
# The largest RSS seen in the measured program's smaps (the child of GNU time), with its
# breakdown: the rollup and the resident KiB of each mapped file (anonymous ones as one).
import os, sys, time
parent, out = int(sys.argv[1]), sys.argv[2]
best = (0, "", {})
while os.path.exists("/proc/%d" % parent):
    try:
        kids = open("/proc/%d/task/%d/children" % (parent, parent)).read().split()
        if kids:
            pid = int(kids[0])
            roll = open("/proc/%d/smaps_rollup" % pid).read()
            rss = int([l.split()[1] for l in roll.splitlines() if l.startswith("Rss:")][0])
            if rss > best[0]:
                files, name = {}, "[anon]"
                for line in open("/proc/%d/smaps" % pid):
                    f = line.split()
                    if len(f) >= 5 and "-" in f[0] and ":" in f[3]:
                        name = f[5] if len(f) > 5 else "[anon]"
                    elif f and f[0] == "Rss:":
                        files[name] = files.get(name, 0) + int(f[1])
                best = (rss, roll, files)
    except (OSError, IndexError, ValueError):
        pass
    time.sleep(0.05)
with open(out, "w") as f:
    f.write(best[1])
    for name, kib in sorted(best[2].items(), key=lambda x: -x[1]):
        if kib >= 64:
            f.write("%8d KiB  %s\n" % (kib, name))
PY

tools=(after)
[ -n "$before" ] && tools+=(before)
echo "RSS bench, $(date -u '+%Y-%m-%d %H:%M UTC'): $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $mib MiB into $(stat -f -c %T "$out_dir"); $runs run(s) each"
for round in $(seq "$runs"); do
  for scheme in $schemes; do
    port=$plain_port
    [ "$scheme" = https ] && port=$tls_port
    for n in $connections; do
      for tool in "${tools[@]}"; do
        program=$release
        [ "$tool" = before ] && program=$before
        out=$out_dir/zemvo-rss-$$.bin
        rm -f "$out" "$out".*
        unshare -m --propagation private "$work/client.sh" "$work/run" "$program" fetch \
          "$scheme://127.0.0.1:$port/f.bin" --output="$out" --connections="$n" || true
        # GNU time's last line; a line before it says the program failed.
        wall=0 rss=0 user=0 system=0 ok=1
        [ -s "$work/run.time" ] && read -r wall rss user system <<<"$(tail -n 1 "$work/run.time")"
        if [ "$(wc -l <"$work/run.time" 2>/dev/null || echo 0)" != 1 ] ||
          ! cmp -s "$out" "$work/files/f.bin"; then
          ok=0
        fi
        echo "$scheme $n $tool $ok $wall $rss $user $system" >>"$work/runs.txt"
        [ "$ok" = 1 ] || echo "  ($scheme, $n, $tool: failed: $(tail -n 1 "$work/run.err"))"
        if [ -n "$smaps" ] && [ -f "$work/run.smaps" ]; then
          { echo "# $scheme $n $tool round $round: max RSS $rss KiB"; cat "$work/run.smaps"; } >>"$smaps"
        fi
        rm -f "$out" "$out".*
      done
    done
  done
done

python3 - "$work/runs.txt" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
keys = []
for r in rows:
    if tuple(r[:3]) not in keys:
        keys.append(tuple(r[:3]))
print()
print("| Scheme | Connections | Build | peak RSS (each run) | max | median wall | median CPU | failed |")
print("|---|---|---|---|---|---|---|---|")
for key in keys:
    mine = [r for r in rows if tuple(r[:3]) == key]
    good = [r for r in mine if r[3] == "1"]
    rss = [int(r[5]) / 1024.0 for r in mine]
    wall = "%.2f s" % statistics.median(float(r[4]) for r in good) if good else "—"
    cpu = "%.2f s" % statistics.median(float(r[6]) + float(r[7]) for r in good) if good else "—"
    print("| %s | %s | %s | %s | %.1f MiB | %s | %s | %d of %d |" % (
        key[0], key[1], key[2], ", ".join("%.1f" % x for x in rss), max(rss), wall, cpu,
        len(mine) - len(good), len(mine)))
PY
