#!/usr/bin/env bash
# Builds the benchmarks (Release, native) and runs each one; the figures in
# docs/performance.md come from this command. Extra arguments go to every benchmark
# program (for example --benchmark_filter=findText).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build/bench"
# GCC 12 at -O3 sees a string copy of impossible length in std::string's inlined insert
# (a known false -Wrestrict); the Release build of the benchmarks leaves that one warning out.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMVO_BUILD_BENCH=ON \
  -DZEMVO_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS=-Wno-restrict >/dev/null
cmake --build "$build" -j "${ZEMVO_BENCH_JOBS:-6}"
# http_bench needs its server: run_http_bench.sh starts it below.
for b in $(find "$build/bench" -maxdepth 1 -type f -executable -name '*_bench' ! -name http_bench | sort); do
  echo "==== $(basename "$b")"
  "$b" --benchmark_min_time=0.5 "$@"
done
if [ -x "$root/bench/run_http_bench.sh" ]; then
  echo "==== page request against nginx"
  bash "$root/bench/run_http_bench.sh" "$build"
fi
# The downloader, the start and the whole update need nginx (and the last two an X server,
# Xvfb); ZEMVO_BENCH_QUICK=1 leaves them out.
if [ "${ZEMVO_BENCH_QUICK:-0}" != 1 ] && command -v nginx >/dev/null; then
  echo "==== downloader against curl and aria2c"
  bash "$root/bench/run_download_bench.sh" "$build"
  if command -v Xvfb >/dev/null; then
    echo "==== start to window shown"
    bash "$root/bench/run_startup_bench.sh" "$build"
    echo "==== a whole update"
    bash "$root/bench/run_update_bench.sh" "$build"
  fi
fi
