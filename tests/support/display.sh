#!/usr/bin/env bash
# A test fixture's own X display: a virtual screen on a free display number, with openbox
# as a small window manager (the close command and the drag go through it).
#   display.sh start DIR   starts both and writes the display name to DIR/display
#   display.sh stop DIR    ends the two processes that start made, by their ids
set -u
action=$1
dir=$2
mkdir -p "$dir"

# A process's start time (clock ticks since boot): with its id it names one process, so a
# recorded id that the system has since given to another program is never ended.
start_time() { awk '{ print $22 }' "/proc/$1/stat" 2>/dev/null; }
record() {  # record NAME PID
  echo "$2 $(start_time "$2")" >"$dir/$1.pid"
}

stop() {
  # Only a process that is still the one recorded (same id, same start time) is ended.
  for name in openbox xvfb; do
    file="$dir/$name.pid"
    if [ -f "$file" ]; then
      read -r pid started <"$file"
      if [ -n "${started:-}" ] && [ "$(start_time "$pid")" = "$started" ]; then
        kill "$pid" 2>/dev/null
      fi
      rm -f "$file"
    fi
  done
  rm -f "$dir/display"
}

if [ "$action" = stop ]; then
  stop
  exit 0
fi

# Xvfb picks a display number nobody uses and writes it to descriptor 3. Fixtures that start
# at the same moment take turns (one lock for the machine), and a server counts as started
# only once it answers; one that does not is ended and started again.
start_xvfb() {
  rm -f "$dir/display.number"
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -nolisten unix-abstract \
    3>"$dir/display.number" >"$dir/xvfb.log" 2>&1 </dev/null 8>&- &
  record xvfb $!
  for _ in $(seq 100); do
    [ -s "$dir/display.number" ] && break
    sleep 0.1
  done
  [ -s "$dir/display.number" ] || return 1
  local display=":$(tr -d '[:space:]' <"$dir/display.number")"
  for _ in $(seq 50); do
    xdpyinfo -display "$display" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

stop
started=0
exec 8>"${TMPDIR:-/tmp}/zemvo-test-display.lock"
flock 8
for _ in 1 2 3; do
  if start_xvfb; then
    started=1
    break
  fi
  stop
done
flock -u 8
if [ "$started" != 1 ]; then
  echo "Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  stop
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$dir/display.number")"

setsid openbox --sm-disable >"$dir/openbox.log" 2>&1 </dev/null &
record openbox $!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  echo "openbox did not start on $DISPLAY" >&2
  cat "$dir/openbox.log" >&2
  stop
  exit 1
fi
echo "$DISPLAY" >"$dir/display"
echo "display $DISPLAY ready"
