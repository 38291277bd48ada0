#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the fuzzers use.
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
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential cmake ninja-build pkg-config git ca-certificates \
  clang clang-format libclang-rt-14-dev \
  googletest libgtest-dev libgmock-dev libbenchmark-dev \
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev \
  wine wine32:i386 \
  libgtk-3-dev libcurl4-openssl-dev libssl-dev libicu-dev libxcb1-dev \
  xvfb xauth openbox xdotool x11-utils imagemagick \
  fonts-wqy-microhei fonts-dejavu-core \
  python3 python3-pyftpdlib nginx curl openssl osslsigncode aria2 wmctrl \
  file \
  iproute2 vde2 wget2 time
