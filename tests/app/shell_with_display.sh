#!/usr/bin/env bash
# Runs a command on the shell tests' display: shell_with_display.sh DIR COMMAND ARGS...
# Without a running display the command runs as it is.
dir=$1
shift
if [ -s "$dir/display" ]; then
  DISPLAY=$(cat "$dir/display")
  export DISPLAY
fi
unset WAYLAND_DISPLAY
exec "$@"
