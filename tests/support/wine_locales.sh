#!/usr/bin/env bash
# Makes the two locales in which the Windows tests run Wine, into a folder of the build's own:
#   wine_locales.sh DIR
# Wine takes a program's ANSI code page from the locale it runs in (LC_CTYPE: zh_CN.UTF-8
# gives 936, en_US.UTF-8 gives 1252), and names files in that locale's character set; a
# locale the C library cannot load leaves it at ASCII, and then no file with a non-ASCII name
# opens. localedef (from Debian's locales package) writes them here and the tests name the
# folder in LOCPATH, so the machine's own locales are left as they are.
set -eu
dir=$1
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
for name in zh_CN en_US; do
  if [ ! -f "$dir/$name.UTF-8/LC_CTYPE" ]; then
    rm -rf "$dir/$name.UTF-8.new"
    # localedef exits 1 for warnings about the source; the locale is made all the same.
    localedef -i "$name" -f UTF-8 "$dir/$name.UTF-8.new" || [ -f "$dir/$name.UTF-8.new/LC_CTYPE" ]
    rm -rf "$dir/$name.UTF-8"
    mv "$dir/$name.UTF-8.new" "$dir/$name.UTF-8"
  fi
done
