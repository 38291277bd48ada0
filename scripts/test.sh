#!/usr/bin/env bash
# The test command: sets up a fresh Debian machine, then builds and tests both targets.
#   Linux native (g++), AddressSanitizer + UBSan, ThreadSanitizer, the Windows 32-bit cross
#   build under Wine, and a short bounded run of every fuzzer.
# Exits non-zero on the first failure. ZEMVO_SKIP_INSTALL=1 skips the package step.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

if [ "${ZEMVO_SKIP_INSTALL:-0}" != "1" ]; then
  bash scripts/install-deps.sh
fi

# Tests that show windows make their own Xvfb displays; nothing here uses the user's one.
unset DISPLAY WAYLAND_DISPLAY || true

step() { printf '\n==== %s ====\n' "$*"; }

step "clang-format"
unformatted=$(git ls-files '*.cpp' '*.h' '*.c' | while read -r f; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"
done)
if [ -n "$unformatted" ]; then
  echo "not formatted with clang-format:"; echo "$unformatted"; exit 1
fi

total_passed=0
run_preset() {
  local preset=$1 log
  step "configure and build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  step "tests: $preset"
  log="$root/build/ctest-$preset.log"
  ctest --preset "$preset" -j "$jobs" --timeout 300 | tee "$log"
  # ctest's summary: "100% tests passed, 0 tests failed out of N"
  local n
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  total_passed=$((total_passed + ${n:-0}))
}

run_preset linux

step "package: the Debian package installs programs that run"
cmake --build --preset linux --target package >/dev/null
deb=$(ls "$root"/build/linux/zemvo-updater_*.deb | head -n 1)
# Unpacked inside the build folder, so that a failed check leaves nothing in /tmp.
unpacked="$root/build/linux/package-check"
rm -rf "$unpacked"
mkdir -p "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
"$unpacked/usr/bin/zemvo-updater" --version
"$unpacked/usr/bin/zemvo-release" --help >/dev/null
dpkg-deb -f "$deb" Package Version Depends
rm -rf "$unpacked"

run_preset linux-asan
run_preset linux-tsan
run_preset windows

step "fuzzers: bounded runs"
cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz -j "$jobs"
fuzz_dir="$root/build/linux-fuzz/fuzz"
seconds=${ZEMVO_FUZZ_SECONDS:-15}
# Every fuzzer at once, each on its own corpus (new inputs go there), after the committed
# seeds of fuzz/corpus/NAME where it has some; a failure shows its log's end.
fuzzers=$(find "$fuzz_dir" -maxdepth 1 -type f -executable | sort)
[ -n "$fuzzers" ] || { echo "no fuzzers built"; exit 1; }
pids=()
for f in $fuzzers; do
  name=$(basename "$f")
  corpus="$root/build/linux-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  echo "-- $name (${seconds}s)"
  "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    "$corpus" "${seeds[@]}" >"$root/build/linux-fuzz/$name.log" 2>&1 &
  pids+=("$!:$name")
done
fuzz_failed=0
for entry in "${pids[@]}"; do
  if ! wait "${entry%%:*}"; then
    name=${entry#*:}
    tail -n 40 "$root/build/linux-fuzz/$name.log"
    echo "fuzzer $name failed"
    fuzz_failed=1
  fi
done
[ "$fuzz_failed" = 0 ] || exit 1

step "all tests passed on both targets (Linux, ASan+UBSan, TSan, Windows under Wine)"
echo "total: $total_passed passed, 0 failed"
