#!/usr/bin/env bash
# Builds the benchmarks (Release, native) and runs each one; the figures in
# docs/performance.md come from this command. Extra arguments go to every benchmark
# program (for example --benchmark_filter=findText).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build/bench"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMVO_BUILD_BENCH=ON \
  -DZEMVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
# http_bench needs its server: run_http_bench.sh starts it below.
for b in $(find "$build/bench" -maxdepth 1 -type f -executable -name '*_bench' ! -name http_bench | sort); do
  echo "==== $(basename "$b")"
  "$b" --benchmark_min_time=0.5 "$@"
done
if [ -x "$root/bench/run_http_bench.sh" ]; then
  echo "==== page request against nginx"
  bash "$root/bench/run_http_bench.sh" "$build"
fi
