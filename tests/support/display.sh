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

# Xvfb picks a display number nobody uses and writes it to descriptor 3. It listens only on
# the abstract socket "@/tmp/.X11-unix/XN" (-nolisten unix drops the socket file): binding it
# is atomic, it ends with the server, and no file in /tmp can be removed under a running
# server by another one (an X server started with a fixed number unlinks a socket file it
# takes for stale, and a server chosen by -displayfd writes no lock file to keep it away);
# clients (Xlib, XCB, Wine, GTK) try the abstract socket first. A start counts once the
# server answers and openbox has taken the screen, and once the server still answers after
# that; otherwise both are ended and the whole start is made again, at most three times.
# Waits are for states, with generous bounds for a loaded machine.
wait_for() {  # wait_for TENTHS COMMAND...: true once COMMAND succeeds
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}
answers() { xdpyinfo -display "$1" >/dev/null 2>&1; }
managed() { xprop -display "$1" -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
xvfb_alive() { kill -0 "$(cut -d' ' -f1 "$dir/xvfb.pid")" 2>/dev/null; }
number_written() { [ -s "$dir/display.number" ] || ! xvfb_alive; }

start_once() {
  rm -f "$dir/display.number"
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -noreset -nolisten tcp -nolisten unix \
    3>"$dir/display.number" >"$dir/xvfb.log" 2>&1 </dev/null &
  record xvfb $!
  wait_for 300 number_written
  if [ ! -s "$dir/display.number" ]; then
    echo "Xvfb did not start" >>"$dir/start.log"
    cat "$dir/xvfb.log" >>"$dir/start.log"
    return 1
  fi
  display=":$(tr -d '[:space:]' <"$dir/display.number")"
  if ! wait_for 300 answers "$display"; then
    echo "Xvfb on $display does not answer" >>"$dir/start.log"
    cat "$dir/xvfb.log" >>"$dir/start.log"
    return 1
  fi
  DISPLAY=$display setsid openbox --sm-disable >"$dir/openbox.log" 2>&1 </dev/null &
  record openbox $!
  if ! wait_for 300 managed "$display"; then
    echo "openbox did not start on $display" >>"$dir/start.log"
    cat "$dir/openbox.log" >>"$dir/start.log"
    if xvfb_alive; then
      answers "$display" && echo "(Xvfb answers)" >>"$dir/start.log"
    else
      echo "(Xvfb has ended)" >>"$dir/start.log"
    fi
    cat "$dir/xvfb.log" >>"$dir/start.log"
    return 1
  fi
  if ! answers "$display" || ! managed "$display"; then
    echo "the display $display was lost during the start" >>"$dir/start.log"
    cat "$dir/xvfb.log" >>"$dir/start.log"
    return 1
  fi
  return 0
}

stop
rm -f "$dir/start.log"
display=
for attempt in 1 2 3; do
  if start_once; then
    echo "$display" >"$dir/display"
    echo "display $display ready"
    exit 0
  fi
  echo "(attempt $attempt of 3 failed)" >>"$dir/start.log"
  stop
done
cat "$dir/start.log" >&2
exit 1
