#!/usr/bin/env bash
# Signs Windows programs in place with osslsigncode: an Authenticode signature with SHA-256
# digests, the signer's certificate and the intermediates after it in CERT carried in the
# signature. The package step of the Windows build runs it on both programs before they go
# into the .zip (cmake/ZemvoSignPrograms.cmake); the tests run it the same way. Only options
# that osslsigncode 2.5 (Debian 12) already has are used.
# usage: sign_windows_programs.sh [--name=DESCRIPTION] KEY CERT PROGRAM.exe...
#   KEY    the signing key, PEM, unencrypted
#   CERT   the signer's code-signing certificate, PEM, then its intermediates, if any
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/quiet.sh"

name=Zemvo
case ${1-} in
  --name=*) name=${1#--name=}; shift ;;
esac
if [ $# -lt 3 ]; then
  echo "usage: ${0##*/} [--name=DESCRIPTION] KEY CERT PROGRAM.exe..." >&2
  exit 2
fi
key=$1 cert=$2
shift 2
command -v osslsigncode > /dev/null ||
  { echo "${0##*/}: osslsigncode is not installed (Debian's package osslsigncode)" >&2; exit 1; }
for file in "$key" "$cert" "$@"; do
  [ -f "$file" ] && [ -r "$file" ] || { echo "${0##*/}: $file: not a readable file" >&2; exit 1; }
done

for program in "$@"; do
  # Written beside the program and renamed over it only when whole, with the program's
  # permission bits.
  signed=$(mktemp "$program.signing.XXXXXX")
  trap 'rm -f "$signed"' EXIT
  rm -f "$signed"
  quiet osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "$name" \
    -in "$program" -out "$signed"
  chmod --reference="$program" "$signed"
  mv -f "$signed" "$program"
  trap - EXIT
done
