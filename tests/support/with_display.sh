#!/usr/bin/env bash
# Runs a command on a fixture's display: with_display.sh DIR COMMAND ARGS...
# Without a running display (as when the test list is read at build time) the command runs
# as it is.
dir=$1
shift
if [ -s "$dir/display" ]; then
  DISPLAY=$(cat "$dir/display")
  export DISPLAY
fi
unset WAYLAND_DISPLAY
exec "$@"
