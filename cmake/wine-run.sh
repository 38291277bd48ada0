#!/usr/bin/env bash
# Runs one Windows test program under Wine, in a prefix of the build's own.
# CTest calls it as the cross-compiling emulator: wine-run.sh PROGRAM.exe ARGS...
set -u
prog=$1; shift
# The build directory is the nearest folder above the program that holds CMakeCache.txt.
build_dir=$(cd "$(dirname "$prog")" && pwd)
d=$build_dir
while [ "$d" != "/" ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
[ -f "$d/CMakeCache.txt" ] && build_dir=$d
# One prefix per X display (and one for programs without a display). Wine binds a prefix's
# desktop process to the display of the first program that needs it, so programs on other
# displays, or with none, must not share that prefix.
display_key=${DISPLAY:-none}
display_key=${display_key//[^A-Za-z0-9]/_}
export WINEPREFIX="$build_dir/wineprefix-$display_key"
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # Several tests may start at once: one of them makes the prefix, the others wait.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
    wineserver -w
  fi
  flock -u 9
fi
exec wine "$prog" "$@"
