#!/usr/bin/env bash
# The test command: sets up a fresh Debian machine, then builds and tests both targets.
#   Linux native (g++), AddressSanitizer + UBSan, ThreadSanitizer, the Windows 32-bit cross
#   build under Wine, a short bounded run of every fuzzer, and the Debian package checked
#   by lintian. Exits non-zero when anything failed; every step runs all the same, and the
#   last line counts the passes and the failures. ZEMVO_SKIP_INSTALL=1 skips the set-up.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

if [ "${ZEMVO_SKIP_INSTALL:-0}" != "1" ]; then
  bash scripts/install-deps.sh || { echo "set-up failed"; exit 1; }
fi

# Tests that show windows make their own Xvfb displays; nothing here uses the user's one.
unset DISPLAY WAYLAND_DISPLAY || true

step() { printf '\n==== %s ====\n' "$*"; }

# Every step runs, whatever the one before it gave; the closing line counts what the runs
# themselves reported and names every failure.
total_passed=0
total_failed=0
total_skipped=0
failures=()
skips=()
inner_skips=()
pass_one() { total_passed=$((total_passed + 1)); }
fail_one() { total_failed=$((total_failed + 1)); failures+=("$1"); }

step "clang-format"
unformatted=$(git ls-files '*.cpp' '*.h' '*.c' | while read -r f; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"
done)
if [ -n "$unformatted" ]; then
  echo "not formatted with clang-format:"; echo "$unformatted"
  fail_one "clang-format"
else
  pass_one
fi

step "floors of the include structure"
if bash scripts/check_floors.sh; then pass_one; else fail_one "floors"; fi

run_preset() {
  local preset=$1 log summary failed ran
  step "configure and build: $preset"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -j "$jobs"; then
    fail_one "build: $preset"
    return
  fi
  step "tests: $preset"
  log="$root/build/ctest-$preset.log"
  ctest --preset "$preset" -j "$jobs" --timeout 300 2>&1 | tee "$log" || true
  # ctest's summary: "97% tests passed, 3 tests failed out of 100", then the failed tests as
  # lines of "  12 - Name (Failed)" under "The following tests FAILED:".
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -z "$summary" ]; then
    fail_one "tests: $preset (no summary from ctest)"
    return
  fi
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  ran=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
  if [ "$ran" -eq 0 ]; then
    fail_one "tests: $preset (no test ran)"
    return
  fi
  # ctest counts a skipped test among the passed ones; here it is counted apart.
  local skipped=0 name
  while read -r name; do
    [ -n "$name" ] || continue
    skips+=("$preset: $name")
    skipped=$((skipped + 1))
  done < <(sed -n '/The following tests did not run:/,/^$/p' "$log" |
    sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)$/\1/p' | awk '!seen[$0]++')
  total_skipped=$((total_skipped + skipped))
  # Under Wine a test program is one CTest test, so a case it skipped shows only in its own
  # output: each is named with its reason (the line after GoogleTest's "Skipped"), apart.
  if [ "$preset" = windows ]; then
    while read -r name; do
      [ -n "$name" ] && inner_skips+=("$preset: $name")
    done < <(awk '/: Skipped$/ { getline why; next }
      /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/ { print $4 ": " why; why = "" }' \
      "$root/build/$preset/Testing/Temporary/LastTest.log" 2>/dev/null | awk '!seen[$0]++')
  fi
  total_passed=$((total_passed + ran - failed - skipped))
  if [ "$failed" -gt 0 ]; then
    while read -r name; do
      [ -n "$name" ] && failures+=("$preset: $name")
    done < <(sed -n '/The following tests FAILED:/,$p' "$log" |
      sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \(([A-Za-z ]+)\)$/\1 (\2)/p')
    total_failed=$((total_failed + failed))
  fi
}

run_preset linux

step "package: the Debian package installs programs that run"
deb=
package_check() {
  local unpacked status=0
  # A package of an earlier version would be found by the same name pattern.
  rm -f "$root"/build/linux/zemvo-updater_*.deb
  cmake --build --preset linux --target package >/dev/null || return 1
  deb=$(ls "$root"/build/linux/zemvo-updater_*.deb | head -n 1)
  # Unpacked inside the build folder, so that a failed check leaves nothing in /tmp.
  unpacked="$root/build/linux/package-check"
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  dpkg-deb -x "$deb" "$unpacked" &&
    "$unpacked/usr/bin/zemvo-updater" --version &&
    "$unpacked/usr/bin/zemvo-release" --help >/dev/null &&
    dpkg-deb -f "$deb" Package Version Depends || status=1
  rm -rf "$unpacked"
  return "$status"
}
if package_check; then pass_one; else fail_one "package"; fi

step "package: lintian finds no error and no warning"
# The package's own overrides (usr/share/lintian/overrides) say why each tag they hold does
# not apply; the informational tags are shown, not counted.
if [ -n "$deb" ] && lintian --fail-on error,warning --display-info "$deb"; then
  pass_one
else
  fail_one "package: lintian"
fi

run_preset linux-asan
run_preset linux-tsan
run_preset windows

step "fuzzers: bounded runs"
fuzz_dir="$root/build/linux-fuzz/fuzz"
seconds=${ZEMVO_FUZZ_SECONDS:-15}
fuzzers=
if cmake --preset linux-fuzz >/dev/null && cmake --build --preset linux-fuzz -j "$jobs"; then
  fuzzers=$(find "$fuzz_dir" -maxdepth 1 -type f -executable | sort)
  [ -n "$fuzzers" ] || fail_one "fuzzers: none built"
else
  fail_one "build: linux-fuzz"
fi
# Every fuzzer at once, each on its own corpus (new inputs go there), after the committed
# seeds of fuzz/corpus/NAME where it has some; a failure shows its log's end.
pids=()
for f in $fuzzers; do
  name=$(basename "$f")
  corpus="$root/build/linux-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  echo "-- $name (${seconds}s)"
  "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$root/build/linux-fuzz/$name-" \
    "$corpus" "${seeds[@]}" >"$root/build/linux-fuzz/$name.log" 2>&1 &
  pids+=("$!:$name")
done
for entry in "${pids[@]}"; do
  name=${entry#*:}
  if wait "${entry%%:*}"; then
    pass_one
  else
    tail -n 40 "$root/build/linux-fuzz/$name.log"
    echo "fuzzer $name failed"
    fail_one "fuzzer: $name"
  fi
done

if [ "$total_skipped" -gt 0 ]; then
  step "skipped (each says why in its test's output)"
  printf '  %s\n' "${skips[@]}"
fi
if [ "${#inner_skips[@]}" -gt 0 ]; then
  step "cases skipped inside passing test programs (not counted above)"
  printf '  %s\n' "${inner_skips[@]}"
fi
if [ "$total_failed" -eq 0 ]; then
  step "all passed on both targets (Linux, ASan+UBSan, TSan, Windows under Wine, fuzzers)"
else
  step "failures"
  printf '  %s\n' "${failures[@]}"
fi
echo "total: $total_passed passed, $total_failed failed, $total_skipped skipped"
[ "$total_failed" -eq 0 ]
