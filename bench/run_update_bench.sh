#!/usr/bin/env bash
# A whole update, timed: from just before the updater starts to the moment the program it
# delivers runs, for a signed program of 200 MiB from a loopback nginx (unlimited), against
# `curl -o` of the same file in the same run. Goal: within curl's time plus the 500 ms the
# hand-over waits for the old program plus 300 ms.
#   bench/run_update_bench.sh [BUILD_DIR]   (default build/linux; needs zemvo-updater and
#                                            zemvo-release built there)
# The delivered program (bench/update_target.c, with a payload after it) writes the
# monotonic clock when it starts; CLOCK_MONOTONIC is the same clock in every process, so the
# figure is that reading minus the one taken before the updater was started. Runs on a
# display of its own (Xvfb with openbox), with a sample home holding the installation record.
#   ZEMVO_UPDATE_BENCH_RUNS (default 3), ZEMVO_UPDATE_BENCH_MIB (default 200); ZEMVO_UPDATER
#   names another updater program to measure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/linux}
runs=${ZEMVO_UPDATE_BENCH_RUNS:-3}
mib=${ZEMVO_UPDATE_BENCH_MIB:-200}
updater=${ZEMVO_UPDATER:-$build/app/zemvo-updater}
release="$build/tools/zemvo-release"
for f in "$updater" "$release"; do
  [ -x "$f" ] || { echo "build $f first"; exit 1; }
done
for tool in curl openssl cc Xvfb openbox; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (bash scripts/install-deps.sh)"; exit 1; }
done

work=$(mktemp -d)
cleanup() {
  bash "$root/tests/support/nginx.sh" stop "$work/server" >/dev/null 2>&1 || true
  bash "$root/tests/support/display.sh" stop "$work/display" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www" "$work/pki" "$work/home/Documents/Zemvo" "$work/run"

# A test certificate authority and the publisher's code-signing certificate.
pki="$work/pki"
bash "$root/scripts/make_pki.sh" "$pki" --days=2 "ca:ca:self:Zemvo Bench Root" \
  "publisher:code:ca:Zemvo Software"

# The new program: it records when it started; its payload makes it $mib MiB.
cc -O2 -o "$work/target" "$root/bench/update_target.c"
size=$(stat -c %s "$work/target")
cp "$work/target" "$work/unsigned"
head -c $((mib * 1024 * 1024 - size)) /dev/urandom >>"$work/unsigned"
"$release" sign --key="$pki/publisher.key" --cert="$pki/publisher.pem" "$work/unsigned" \
  --output="$work/www/player2.exe" >/dev/null
chmod 644 "$work/www/player2.exe"

bash "$root/tests/support/nginx.sh" start "$work/server" "$work/www" >/dev/null
port=$(cat "$work/server/port")
printf 'A faster start\n' >"$work/notes.txt"
"$release" notice --name=player2 --version=2.0.1 --status=0 \
  --address="http://127.0.0.1:$port/player2.exe" --website=https://zemvo.example.com \
  --notes="$work/notes.txt" >"$work/www/notice.html"
chmod 644 "$work/www/notice.html"

cat >"$work/home/Documents/Zemvo/my.q2y" <<'INI'
[Updata]
Exe=zemvo-player.exe
Ver=2.0.0
INI
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
bash "$root/tests/support/display.sh" start "$work/display" >/dev/null
export DISPLAY=$(cat "$work/display/display")
cp "$updater" "$work/run/zemvo-updater"

now_ms() { python3 -c 'import time; print("%.3f" % (time.clock_gettime(time.CLOCK_MONOTONIC) * 1000))'; }

: >"$work/curl.runs"
: >"$work/update.runs"
for _ in $(seq "$runs"); do
  rm -f "$work/c.bin"
  /usr/bin/time -f '%e' -o "$work/time.txt" curl -s --noproxy '*' -o "$work/c.bin" \
    "http://127.0.0.1:$port/player2.exe"
  cmp -s "$work/c.bin" "$work/www/player2.exe" || { echo "curl fetched other bytes"; exit 1; }
  awk '{ printf "%.0f\n", $1 * 1000 }' "$work/time.txt" >>"$work/curl.runs"
  rm -f "$work/c.bin"

  rm -f "$work/run/player2.exe" "$work/run/started.txt"
  start=$(now_ms)
  (cd "$work" && exec "$work/run/zemvo-updater" --notice-url="http://127.0.0.1:$port/notice.html" \
    --trust-anchors="$pki/ca.pem") >"$work/updater.log" 2>&1 || {
    echo "the updater failed:"; cat "$work/updater.log"; exit 1; }
  # The new program may still be writing its figure when the updater has ended.
  for _ in $(seq 100); do [ -s "$work/run/started.txt" ] && break; sleep 0.05; done
  [ -s "$work/run/started.txt" ] || { echo "the new program did not start:"; cat "$work/updater.log"; exit 1; }
  cmp -s "$work/run/player2.exe" "$work/www/player2.exe" || { echo "the delivered program differs"; exit 1; }
  awk -v s="$start" '{ printf "%.0f\n", $1 - s }' "$work/run/started.txt" >>"$work/update.runs"
done

python3 - "$work/curl.runs" "$work/update.runs" "$mib" "$runs" <<'PY'
import statistics, sys
curl = [float(l) for l in open(sys.argv[1]) if l.strip()]
update = [float(l) for l in open(sys.argv[2]) if l.strip()]
c, u = statistics.median(curl), statistics.median(update)
goal = c + 500 + 300
print("== whole update, %s MiB signed program, %s runs (median ms)" % (sys.argv[3], sys.argv[4]))
print("  curl -o the same file      %6.0f   (runs: %s)" % (c, " ".join("%.0f" % x for x in curl)))
print("  start to new program       %6.0f   (runs: %s)" % (u, " ".join("%.0f" % x for x in update)))
print("  goal: curl + 500 + 300 =   %6.0f   -> %s" % (goal, "met" if u <= goal else "not met"))
PY
