#!/usr/bin/env bash
# The run command: sets up a fresh Debian machine, builds the Linux updater and starts it on
# a sample installation record. On the user's display when there is one; otherwise under
# Xvfb, where a screenshot is saved to build/run-screenshot.png and the window is closed.
# Extra arguments go to the updater (--notice-url=URL, --publisher=NAME, ...).
# ZEMVO_SKIP_INSTALL=1 skips the package step.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "${ZEMVO_SKIP_INSTALL:-0}" != "1" ]; then
  bash scripts/install-deps.sh
fi

cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target zemvo-updater

# A sample home of its own, so the user's real installation record is never touched.
sample_home="$root/build/sample-home"
mkdir -p "$sample_home/Documents/Zemvo"
cat >"$sample_home/Documents/Zemvo/my.q2y" <<'INI'
[Updata]
Exe=zemvo-player
Ver=2.0.0
INI
export HOME="$sample_home"
export XDG_CONFIG_HOME="$sample_home/.config"

updater="$root/build/linux/app/zemvo-updater"
if [ -n "${DISPLAY:-}" ]; then
  exec "$updater" "$@"
fi

# No display: run under Xvfb, take a screenshot, then close the window.
display_num=$((90 + RANDOM % 100))
Xvfb ":$display_num" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display_num"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
# A small window manager, so that Alt+F4 closes the focused window as on a desktop.
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
trap 'kill "$wm_pid" "$xvfb_pid" 2>/dev/null || true' EXIT
sleep 0.5
"$updater" "$@" &
updater_pid=$!
sleep "${ZEMVO_RUN_SECONDS:-4}"
import -window root "$root/build/run-screenshot.png"
echo "screenshot saved to build/run-screenshot.png"
# Close it as a user would: Alt+F4 on the focused window.
if kill -0 "$updater_pid" 2>/dev/null; then
  xdotool key alt+F4 || true
  for _ in $(seq 50); do kill -0 "$updater_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$updater_pid" 2>/dev/null && kill "$updater_pid"
fi
wait "$updater_pid" && code=0 || code=$?
echo "updater exited with code $code"
