#!/usr/bin/env bash
# The shell tests' own X display (the windows of the updater and of Wine need one): a
# virtual screen on a display number that Xvfb picks itself.
#   shell_display.sh start DIR   starts Xvfb and writes the display name to DIR/display
#   shell_display.sh stop DIR    ends the Xvfb that start made, by its id
set -u
action=$1
dir=$2
mkdir -p "$dir"

stop() {
  if [ -f "$dir/xvfb.pid" ]; then
    kill "$(cat "$dir/xvfb.pid")" 2>/dev/null
    rm -f "$dir/xvfb.pid"
  fi
  rm -f "$dir/display" "$dir/display.number"
}

stop
[ "$action" = stop ] && exit 0

setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -nolisten unix-abstract \
  3>"$dir/display.number" >"$dir/xvfb.log" 2>&1 </dev/null &
echo $! >"$dir/xvfb.pid"
for _ in $(seq 100); do
  [ -s "$dir/display.number" ] && break
  sleep 0.1
done
if [ ! -s "$dir/display.number" ]; then
  echo "Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  stop
  exit 1
fi
echo ":$(tr -d '[:space:]' <"$dir/display.number")" >"$dir/display"
echo "display $(cat "$dir/display") ready"
