#!/usr/bin/env bash
# The downloader benchmark: the engine (zemvo-release fetch, 10 connections) against the
# curl command line (one connection) and aria2c (-x10 -s10 -k1M), in the same run, on the
# same files from a loopback nginx.
#   bench/run_download_bench.sh [BUILD_DIR]   (default build/linux; needs zemvo-release)
# Three cases: a 1 GiB file, unlimited; a 200 MiB file with limit_rate 4m per connection; a
# 1 MiB file, unlimited (the requests a small file costs).
# Each tool fetches each file ZEMVO_DOWNLOAD_BENCH_RUNS times (default 3); the median wall
# time, the median CPU seconds (user + system) and the largest peak RSS are printed, with
# the ratios that docs/performance.md states as goals, and from nginx's log the answers, the
# connections and the body bytes sent over the file's size (medians). Every fetched file is
# checked against the served one.
#   ZEMVO_DOWNLOAD_BENCH_BIG_MIB / _CAPPED_MIB / _SMALL_KIB change the sizes.
#   ZEMVO_RELEASE overrides the program measured; ZEMVO_DOWNLOAD_BENCH_BEFORE names another
#   build's zemvo-release, measured beside it in each round (Linux).
#   ZEMVO_DOWNLOAD_BENCH_OUT=DIR writes the fetched files into DIR (default: a folder of the
#   run's own under TMPDIR), so that the syncs are measured on the file system chosen (an
#   ext4 disk, a tmpfs such as /dev/shm); the output folder's file system is printed.
#   ZEMVO_DOWNLOAD_BENCH_WINE=1 measures the Windows build instead (build/windows, or the
#   BUILD_DIR given), through cmake/wine-run.sh with its own prefix, the output named by its
#   Z: drive path; one unmeasured run first makes the prefix and starts the Wine server. Its
#   CPU counts the Wine server and helpers of its prefix (as below).
#   ZEMVO_DOWNLOAD_BENCH_WINE=beside measures both: the Linux build (BUILD_DIR) and, in each
#   round right after it, the Windows build under Wine (ZEMVO_DOWNLOAD_BENCH_WINE_BUILD,
#   default build/windows), on the same files from the same nginx, and prints the Windows
#   build's wall time and CPU as ratios of the Linux build's. The Windows build's CPU counts
#   the Wine server and Wine's helper processes of its prefix as well (they are no children
#   of the measured process, so GNU time would leave them out; read from /proc around each run).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/linux}
wine=${ZEMVO_DOWNLOAD_BENCH_WINE:-0}
beside=0
if [ "$wine" = beside ]; then
  beside=1 wine=0
  wbuild=${ZEMVO_DOWNLOAD_BENCH_WINE_BUILD:-build/windows}
  wrelease="bash $root/cmake/wine-run.sh $root/$wbuild/tools/zemvo-release.exe"
  [ -f "$root/$wbuild/tools/zemvo-release.exe" ] || { echo "no $wbuild/tools/zemvo-release.exe"; exit 1; }
fi
if [ "$wine" = 1 ]; then
  build=${1:-build/windows}
  wbuild=$build
  release=${ZEMVO_RELEASE:-bash $root/cmake/wine-run.sh $root/$build/tools/zemvo-release.exe}
else
  release=${ZEMVO_RELEASE:-$build/tools/zemvo-release}
fi
# The output as the measured program names it (a Windows build: its Z: drive path).
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
native() { if [ "$wine" = 1 ]; then windows_path "$1"; else printf '%s' "$1"; fi; }
# The CPU clock ticks so far of the Wine server and helpers of the Windows build's prefixes
# ("pid ticks" lines): the processes whose WINEPREFIX is one of that build's.
wine_ticks() {
  local env pid
  for env in /proc/[0-9]*/environ; do
    pid=${env#/proc/}
    pid=${pid%/environ}
    { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -q "^WINEPREFIX=$root/$wbuild/wineprefix-" || continue
    awk -v pid="$pid" '{ sub(/.*\) /, ""); print pid, $12 + $13 }' "/proc/$pid/stat" 2>/dev/null || true
  done
}
tick=$(getconf CLK_TCK)
runs=${ZEMVO_DOWNLOAD_BENCH_RUNS:-3}
big_mib=${ZEMVO_DOWNLOAD_BENCH_BIG_MIB:-1024}
capped_mib=${ZEMVO_DOWNLOAD_BENCH_CAPPED_MIB:-200}
small_kib=${ZEMVO_DOWNLOAD_BENCH_SMALL_KIB:-1024}
for tool in curl aria2c /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (bash scripts/install-deps.sh)"; exit 1; }
done

work=$(mktemp -d)
out=$work/out
cleanup() {
  bash "$root/tests/support/nginx.sh" stop "$work/server" >/dev/null 2>&1 || true
  [ "$out" = "$work/out" ] || rm -rf "$out"
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/files"
if [ -n "${ZEMVO_DOWNLOAD_BENCH_OUT:-}" ]; then
  out=$(mktemp -d "$ZEMVO_DOWNLOAD_BENCH_OUT/zemvo-bench-out.XXXXXX")
  ln -s "$out" "$work/out"
else
  mkdir -p "$work/out"
  out=$work/out
fi
head -c $((big_mib * 1024 * 1024)) /dev/urandom >"$work/files/big.bin"
head -c $((capped_mib * 1024 * 1024)) /dev/urandom >"$work/files/capped.bin"
head -c $((small_kib * 1024)) /dev/urandom >"$work/files/small.bin"
chmod 644 "$work/files/"*
bash "$root/tests/support/nginx.sh" start "$work/server" "$work/files" >/dev/null
port=$(cat "$work/server/port")
base="http://127.0.0.1:$port"

# measure NAME OUTPUT CMD...: one run; appends "wall cpu rss_kib answers connections
# sent/size" to $work/NAME.runs. With with_wine=1 the CPU of the Wine server and helpers is
# added.
measure() {
  local name=$1 output=$2 expected=$3 logged served extra=0
  shift 3
  rm -f "$output"
  logged=$(stat -c %s "$work/server/counts.log" 2>/dev/null || echo 0)
  [ "${with_wine:-0}" = 1 ] && wine_ticks >"$work/ticks.before"
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
    echo "$name failed:"; cat "$work/stderr.txt"; exit 1; }
  if [ "${with_wine:-0}" = 1 ]; then
    # A process that started during the run counts from 0.
    extra=$(wine_ticks | awk -v tick="$tick" 'FILENAME == ARGV[1] { before[$1] = $2; next }
      { t += $2 - before[$1] } END { printf "%.3f", t / tick }' "$work/ticks.before" -)
  fi
  cmp -s "$output" "$expected" || { echo "$name: the fetched file differs from the served one"; ls -l "$output" "$expected"; cat "$work/server/error.log"; exit 1; }
  sleep 0.3  # nginx logs an answer the client cut once it notices
  served=$(tail -c +$((logged + 1)) "$work/server/counts.log" |
    awk -v size="$(stat -c %s "$expected")" \
      '{ n++; c[$1] = 1; b += $3 } END { printf "%d %d %.4f", n, length(c), b / size }')
  awk -v served="$served" -v extra="$extra" \
    '{ printf "%s %.3f %s %s\n", $1, $2 + $3 + extra, $4, served }' \
    "$work/time.txt" >>"$work/$name.runs"
  rm -f "$output"
}

summary() {  # NAME -> "wall cpu rss_mib answers/connections sent" (medians, largest rss)
  python3 - "$work/$1.runs" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
med = lambda i: statistics.median(r[i] for r in rows)
print("%.2f %.2f %.1f %d/%d %.3f" % (med(0), med(1), max(r[2] for r in rows) / 1024,
                                     med(3), med(4), med(5)))
PY
}

run_case() {  # CASE URL FILE
  local case=$1 url=$2 file=$3
  for _ in $(seq "$runs"); do
    measure "$case-curl" "$work/out/c.bin" "$file" curl -s --noproxy '*' -o "$work/out/c.bin" "$url"
    measure "$case-aria2c" "$work/out/a.bin" "$file" aria2c -q --no-conf --allow-overwrite=true \
      --file-allocation=none --auto-file-renaming=false -x10 -s10 -k1M \
      -d "$work/out" -o a.bin "$url"
    with_wine=$wine measure "$case-zemvo" "$work/out/z.bin" "$file" $release fetch "$url" \
      --output="$(native "$work/out/z.bin")" --connections=10
    if [ -n "${ZEMVO_DOWNLOAD_BENCH_BEFORE:-}" ]; then
      measure "$case-before" "$work/out/b.bin" "$file" "$ZEMVO_DOWNLOAD_BENCH_BEFORE" fetch "$url" \
        --output="$work/out/b.bin" --connections=10
    fi
    if [ "$beside" = 1 ]; then
      # shellcheck disable=SC2086  # the command line is split into its words on purpose
      with_wine=1 measure "$case-wine" "$work/out/w.bin" "$file" $wrelease fetch "$url" \
        --output="$(windows_path "$work/out/w.bin")" --connections=10
    fi
  done
  read -r cw cc cr cn cs <<<"$(summary "$case-curl")"
  read -r aw ac ar an as <<<"$(summary "$case-aria2c")"
  read -r zw zc zr zn zs <<<"$(summary "$case-zemvo")"
  echo "== $case: $(($(stat -c %s "$file") / 1024)) KiB, $runs runs each (median wall s, median CPU s, peak RSS MiB, answers/connections, sent/file)"
  printf '  %-22s %8s %8s %8s %10s %8s\n' tool wall cpu rss answers sent
  printf '  %-22s %8s %8s %8s %10s %8s\n' "curl -o" "$cw" "$cc" "$cr" "$cn" "$cs" \
    "aria2c -x10 -s10 -k1M" "$aw" "$ac" "$ar" "$an" "$as" \
    "zemvo-release fetch$([ "$wine" = 1 ] && echo ' (Wine)')" "$zw" "$zc" "$zr" "$zn" "$zs"
  if [ -n "${ZEMVO_DOWNLOAD_BENCH_BEFORE:-}" ]; then
    read -r bw bc br bn bs <<<"$(summary "$case-before")"
    printf '  %-22s %8s %8s %8s %10s %8s\n' "the build before" "$bw" "$bc" "$br" "$bn" "$bs"
  fi
  if [ "$beside" = 1 ]; then
    read -r ww wc wr wn ws <<<"$(summary "$case-wine")"
    printf '  %-22s %8s %8s %8s %10s %8s\n' "Windows build (Wine)" "$ww" "$wc" "$wr" "$wn" "$ws"
    awk -v w="$ww" -v z="$zw" -v wc="$wc" -v zc="$zc" -v mib="$(($(stat -c %s "$file") / 1048576))" \
      'BEGIN { if (z > 0 && zc > 0) printf "  Windows build under Wine against the Linux build: wall %.2fx, CPU %.2fx%s\n", w / z, wc / zc, (mib >= 64 ? sprintf(" (CPU per GiB: %.2f s against %.2f s)", wc * 1024 / mib, zc * 1024 / mib) : "") }'
  fi
  awk -v z="$zw" -v c="$cw" -v a="$aw" -v zc="$zc" -v ac="$ac" \
    'BEGIN { if (c > 0 && a > 0 && ac > 0) printf "  wall: %.2fx curl, %.2fx aria2c; CPU: %.2fx aria2c\n", z / c, z / a, zc / ac }'
}

echo "output on $(stat -f -c %T "$out"), nginx $(nginx -v 2>&1 | sed 's/.*\///'), curl $(curl --version | head -1 | cut -d' ' -f2), aria2c $(aria2c --version | head -1 | awk '{print $3}'), $(nproc) cores"
if [ "$wine" = 1 ] || [ "$beside" = 1 ]; then
  head -c 4096 /dev/urandom >"$work/files/warm.bin"
  chmod 644 "$work/files/warm.bin"
  if [ "$beside" = 1 ]; then warm=$wrelease; else warm=$release; fi
  $warm fetch "$base/warm.bin" --output="$(windows_path "$work/out/warm.bin")" >/dev/null 2>&1 || true
  rm -f "$work/out/warm.bin"
fi
run_case unlimited "$base/big.bin" "$work/files/big.bin"
run_case capped "$base/slow/capped.bin" "$work/files/capped.bin"
run_case small "$base/small.bin" "$work/files/small.bin"
