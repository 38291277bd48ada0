#!/usr/bin/env bash
# Every option that a program's --help lists, and every command of zemvo-release, is in its
# manual page as man shows it; and man shows the page without a warning.
#   man_pages_test.sh PROGRAM PAGE [PROGRAM PAGE]...
set -uo pipefail
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

while [ $# -ge 2 ]; do
  program=$1 page=$2
  shift 2
  name=$(basename "$program")
  [ -f "$page" ] || { fail "$name: no manual page $page"; continue; }
  help=$("$program" --help) || fail "$name --help exits with $?"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$name: man warns: $warnings"
  # The page as text, with plain hyphens, so that it reads like the help text.
  shown=$(LC_ALL=C.UTF-8 MANWIDTH=200 MAN_KEEP_FORMATTING= man -E ascii -l "$page" 2>/dev/null | col -b)
  [ -n "$shown" ] || { fail "$name: man shows nothing of $page"; continue; }
  grep -q "^NAME" <<<"$shown" && grep -q "^ *$name - " <<<"$shown" ||
    fail "$name: the page has no NAME line for $name"
  while read -r option; do
    grep -qF -- "$option" <<<"$shown" || fail "$name: $option is in --help but not in $page"
  done < <(grep -oE -- '--[a-z][a-z-]*=?' <<<"$help" | sort -u)
  # zemvo-release's commands: the word after its name on each usage line.
  while read -r command; do
    grep -qE "^ +$command( |$)" <<<"$shown" ||
      fail "$name: the command $command is in --help but not in $page"
  done < <(sed -nE "s/^  $name ([a-z]+).*/\1/p" <<<"$help")
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "the manual pages name every option and command"
