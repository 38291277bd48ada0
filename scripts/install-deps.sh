#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks, the fuzzers and the
# package check (lintian, man) use.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

# Wine's 32-bit side runs the i686 test programs.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi

export DEBIAN_FRONTEND=noninteractive
# The servers among the packages (nginx, apache2, proftpd, squid) are for the tests, which start
# their own from configurations of their own: their packages must not start the system's
# services (on ports 80, 21 and 3128) as they install. Debian's policy-rc.d convention keeps them
# stopped, unless the machine has a policy of its own (a chroot's, kept as it is).
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# zemvo install-deps.sh: no service starts while packages install\nexit 101\n' |
    $SUDO tee "$policy" >/dev/null
  $SUDO chmod 0755 "$policy"
  trap '$SUDO rm -f "$policy"' EXIT
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential cmake ninja-build pkg-config git ca-certificates \
  lintian man-db groff-base \
  clang clang-format libclang-rt-14-dev \
  googletest libgtest-dev libgmock-dev libbenchmark-dev \
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev \
  wine wine32:i386 \
  libgtk-3-dev libcurl4-openssl-dev libssl-dev libicu-dev libxcb1-dev \
  xvfb xauth openbox xdotool x11-utils imagemagick \
  fonts-wqy-microhei fonts-dejavu-core \
  python3 python3-pyftpdlib python3-pefile nginx apache2 proftpd-basic squid curl openssl \
  osslsigncode \
  aria2 wmctrl \
  file locales \
  iproute2 vde2 wget2 time
