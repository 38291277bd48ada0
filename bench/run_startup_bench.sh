#!/usr/bin/env bash
# Start to window shown: from just before the updater's process starts to the X server
# mapping its window, on a display of the benchmark's own (Xvfb with openbox), ten runs;
# prints the median and the largest. The Windows build is measured the same way under
# Wine when build/windows holds it (Wine's own start-up counted in).
#   bench/run_startup_bench.sh [BUILD_DIR]   (default build/linux)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/linux}
runs=${ZEMVO_STARTUP_BENCH_RUNS:-10}
probe="$build/bench/startup_to_window"
[ -x "$probe" ] || { echo "build $probe first (cmake --build $build --target startup_to_window)"; exit 1; }

work=$(mktemp -d)
made_prefix=
cleanup() {
  bash "$root/tests/support/display.sh" stop "$work/display" >/dev/null 2>&1
  # A prefix made for this display goes with it (the display number is not kept).
  [ -n "$made_prefix" ] && WINEPREFIX="$made_prefix" wineserver -k 2>/dev/null
  [ -n "$made_prefix" ] && rm -rf "$made_prefix" "$made_prefix.lock"
  rm -rf "$work"
}
trap cleanup EXIT
bash tests/support/display.sh start "$work/display" >/dev/null
export DISPLAY=$(cat "$work/display/display")
# A home without an installation record and a notice address where nobody answers, so
# that only the start is measured.
mkdir -p "$work/home/Documents"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
notice="--notice-url=http://127.0.0.1:9/notice.html"

report() {  # LABEL FIGURES...
  python3 - "$@" <<'PY'
import statistics, sys
label, figures = sys.argv[1], [float(x) for x in sys.argv[2:]]
print("%-28s median %6.1f ms, largest %6.1f ms (%d runs)" % (
    label, statistics.median(figures), max(figures), len(figures)))
PY
}

report "Linux (goal: under 200 ms)" $("$probe" "$runs" "$build/app/zemvo-updater" "$notice")
exe="$root/build/windows/app/zemvo-updater.exe"
if [ -f "$exe" ]; then
  # The display's prefix is made first, outside the probe (cmake/wine-run.sh makes it on
  # a program's first run): the probe ends whatever maps a window, which must not be
  # anything of Wine's that makes the prefix.
  key=${DISPLAY//[^A-Za-z0-9]/_}
  prefix="$root/build/windows/wineprefix-$key"
  # (The marker is cmake/wine-run.sh's; its prefixes' user folders are their own, so the
  # home set above does not matter to them.)
  if [ ! -f "$prefix/.zemvo-ready-own-folders" ]; then
    made_prefix=$prefix
    bash cmake/wine-run.sh "$root/build/windows/wine_warm.exe" >/dev/null 2>&1 || true
  fi
  # One run first, unmeasured: it starts the Wine server and fills the caches.
  "$probe" 1 bash cmake/wine-run.sh "$exe" "$notice" >/dev/null || true
  report "Windows build under Wine" $("$probe" "$runs" bash cmake/wine-run.sh "$exe" "$notice")
fi
