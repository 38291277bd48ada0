#!/bin/bash
# The house's floors: a product file includes headers of its own folder or of a folder below
# it, never one above, so no two folders form a circle; and only platform/windows/ and
# platform/linux/ include the headers of a platform side.
set -u
cd "$(dirname "$0")/.."
declare -A floor=([text]=0 [wire]=1 [platform]=2 [http]=3 [downloader]=3 [state]=4
                  [delivery]=5 [check]=6 [app]=7 [tools]=7)
bad=0
while IFS= read -r file; do
  own=${file%%/*}
  [ -n "${floor[$own]+x}" ] || continue
  while IFS= read -r line; do
    target=$(sed -nE 's/^#include "([a-z_]+)\/.*/\1/p' <<<"$line")
    [ -n "$target" ] || continue
    if [ -z "${floor[$target]+x}" ]; then
      echo "$file: includes from $target/, which is no floor of the house"; bad=1
    elif [ "$target" != "$own" ] && [ "${floor[$target]}" -ge "${floor[$own]}" ]; then
      echo "$file: $own/ includes from $target/, which is not below it"; bad=1
    fi
    case "$line" in
      *'"platform/windows/'* | *'"platform/linux/'*)
        case "$file" in
          platform/windows/* | platform/linux/*) ;;
          *) echo "$file: includes a platform side's header"; bad=1 ;;
        esac ;;
    esac
  done < <(grep -E '^#include "' "$file")
done < <(git ls-files '*.cpp' '*.h')
exit $bad
