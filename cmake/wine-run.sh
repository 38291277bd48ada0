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
# The Wine server keeps its socket and lock files in a folder it makes in TMPDIR (named in the
# prefix's "wineserver" file) and never removes: the build's own folder keeps them out of
# /tmp, unless its path would make the socket's too long for a Unix socket (108 bytes).
wine_tmp="$build_dir/wine-tmp"
if [ ${#wine_tmp} -le 60 ] && mkdir -p "$wine_tmp"; then
  export TMPDIR="$wine_tmp"
fi
# A prefix is ready once Wine's one-time start-up work is done in it: wine_warm.exe (made by
# tests/support) runs there first, on the program's display, and the Wine server is let end,
# so that every registry change is on disk. A test program that met that work instead had
# its second thread stalled for minutes on a loaded machine while its main thread waited in
# a library's load. Prefixes are copies of one template made once per build (wineboot), so a
# new display costs a copy and the warm run, not a second wineboot, nor its disk space.
warm="$build_dir/wine_warm.exe"
template="$build_dir/wineprefix-template"
ready=.zemvo-ready-own-folders
make_template() {
  exec 9>"$template.lock"
  flock 9
  if [ ! -f "$template/$ready" ]; then
    rm -rf "$template"
    (
      unset DISPLAY
      export WINEPREFIX="$template"
      wineboot --init >/dev/null 2>&1
      wineserver -w
      if [ -f "$warm" ]; then
        wine "$warm" >/dev/null 2>&1
        wineserver -w
      fi
    )
    # Wine links the user's Desktop, Documents and the like to the home folder itself; the
    # tests' programs write their files there (the installation record in Documents), so
    # each prefix gets folders of its own instead, and no test touches the real home, nor
    # sees what a test of another build wrote there.
    for folder in "$template"/drive_c/users/*/*; do
      if [ -L "$folder" ]; then rm "$folder" && mkdir "$folder"; fi
    done
    [ -f "$template/system.reg" ] && touch "$template/$ready"
  fi
  flock -u 9
  exec 9>&-
  [ -f "$template/$ready" ] || { echo "wine-run.sh: wineboot did not make $template" >&2; exit 1; }
}
if [ ! -f "$WINEPREFIX/$ready" ]; then
  # Several tests may start at once: one of them makes the prefix, the others wait.
  make_template
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/$ready" ]; then
    rm -rf "$WINEPREFIX" "$WINEPREFIX.new"
    # The system folders' modules (over 500 MB) are links to the template's files, which no
    # program writes; the rest (the registry, the users' folders) is copied.
    mkdir "$WINEPREFIX.new"
    tar -C "$template" --exclude=./drive_c/windows/system32 --exclude=./drive_c/windows/winsxs \
      -cf - . | tar -C "$WINEPREFIX.new" -xf -
    for shared in system32 winsxs; do
      [ -d "$template/drive_c/windows/$shared" ] &&
        cp -al "$template/drive_c/windows/$shared" "$WINEPREFIX.new/drive_c/windows/"
    done
    rm -f "$WINEPREFIX.new/$ready"
    mv "$WINEPREFIX.new" "$WINEPREFIX"
    if [ -f "$warm" ]; then
      wine "$warm" >/dev/null 2>&1 || echo "wine-run.sh: wine_warm.exe failed in $WINEPREFIX" >&2
    fi
    wineserver -w
    touch "$WINEPREFIX/$ready"
  fi
  flock -u 9
  exec 9>&-
fi
# Wine's helper processes of a prefix (services.exe, explorer.exe and the like) are started by
# the first program that needs them, inherit its standard output and error, and live as long
# as the prefix's server, that is until the last program in the prefix ends. A caller that
# waits for the program's output to close (CTest, a check reading it to its end) would wait
# for every other program in the prefix (on a fresh machine, past its timeout). The program
# writes into files of its own instead, shown when it ends, and ends with this script; it is
# this script's child, so a caller that looks for its windows by process id looks among this
# script's children.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run-out.XXXXXX") || exit 1
err=$(mktemp "${TMPDIR:-/tmp}/wine-run-err.XXXXXX") || exit 1
setpriv --pdeathsig KILL -- wine "$prog" "$@" >"$out" 2>"$err" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null' TERM INT HUP
wait "$pid"
status=$?
# A signal ended the wait, not the program: wait for the program itself.
while kill -0 "$pid" 2>/dev/null; do
  wait "$pid"
  status=$?
done
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit "$status"
