#!/usr/bin/env bash
# Makes the signature tests' certificate authority and their signed programs, afresh, in DIR:
#   root.pem/.der   the trusted root "Zemvo Test Root"; intermediate.pem its intermediate
#   good            "Zemvo Software", code signing, issued by the intermediate
#   other           "Other Software", code signing, same chain
#   self            a self-signed "Zemvo Software" with code signing
#   forged          "Zemvo Software" under a forged root of the trusted root's very name
#   expired         "Zemvo Software", valid only in 2020
#   noeku           "Zemvo Software", for TLS servers, not for code signing
# and for each NAME in that list: NAME.key, NAME.pem (leaf) and NAME-chain.pem (the
# certificates above it that travel in the signature).
# Linux (RELEASE and MARK given): unsigned (a copy of MARK) and signed-NAME, the program MARK signed with `RELEASE sign`;
# cli-sha256, cli-sha1 and cli-extra, the same format made by `openssl cms`.
# Windows (--windows EXE): unsigned.exe and signed-NAME.exe, EXE signed with osslsigncode;
# signed-moved.exe, the publisher's SignedData on another program with only the image
# digest in it changed; signed-expired-stamped.exe, or where this osslsigncode cannot make it,
# signed-expired-stamped.skipped saying why.
# usage: make_test_pki.sh DIR [--linux RELEASE MARK] [--windows EXE]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dir=$1
shift
release= mark= exe=
while [ $# -gt 0 ]; do
  case $1 in
    --linux) release=$2 mark=$3; shift 3 ;;
    --windows) exe=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

# The certificates, from the project's one recipe (scripts/make_pki.sh).
"$here/../../scripts/make_pki.sh" . --days=3650 \
  "root:ca:self:Zemvo Test Root" \
  "intermediate:ca:root:Zemvo Test Intermediate" \
  "good:code:intermediate:Zemvo Software" \
  "other:code:intermediate:Other Software" \
  "noeku:server:intermediate:Zemvo Software" \
  "tsa:tsa:root:Zemvo Test Timestamps" \
  "self:code:self:Zemvo Software" \
  "forged-root:ca:self:Zemvo Test Root" \
  "forged:code:forged-root:Zemvo Software" \
  "expired:code:intermediate:Zemvo Software:20200101000000Z:20201231000000Z"

for name in good other noeku expired; do cp intermediate.pem "$name-chain.pem"; done
cp forged-root.pem forged-chain.pem
: > self-chain.pem

names="good other noeku self forged expired"
if [ -n "$release" ]; then
  cp "$mark" unsigned
  for name in $names; do
    chain=()
    [ -s "$name-chain.pem" ] && chain=(--chain="$name-chain.pem")
    "$release" sign --key="$name.key" --cert="$name.pem" "${chain[@]}" "$mark" \
      --output="signed-$name"
  done
fi
# The same format made by the openssl command rather than by zemvo-release: with SHA-256
# (verifies) and with SHA-1 (a broken digest: refused).
append_cms() {  # append_cms DIGEST OUTPUT [CHAIN]
  openssl cms -sign -binary -md "$1" -in "$mark" -signer good.pem -inkey good.key \
    -certfile "${3:-good-chain.pem}" -outform DER -out "$2.der"
  local n
  n=$(stat -c %s "$2.der")
  { cat "$mark" "$2.der"
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((n & 255)) $((n >> 8 & 255)) \
      $((n >> 16 & 255)) $((n >> 24 & 255)))\0\0\0\0"
    printf '~Zemvo signature appended~\n'
  } > "$2"
  chmod +x "$2"
}
if [ -n "$release" ]; then
  append_cms sha256 cli-sha256
  append_cms sha1 cli-sha1
  # A good signature that also carries a certificate off its chain (zemvo-release refuses
  # to make one): refused.
  cat good-chain.pem other.pem > extra-chain.pem
  append_cms sha256 cli-extra extra-chain.pem
fi
if [ -n "$exe" ]; then
  cp "$exe" unsigned.exe
  for name in $names; do
    cat "$name.pem" "$name-chain.pem" > "$name-all.pem"
    osslsigncode sign -certs "$name-all.pem" -key "$name.key" -h sha256 -n "Zemvo test mark" \
      -in "$exe" -out "signed-$name.exe"
  done
  # The publisher's SignedData moved onto another program (the mark's text changed), only
  # the image digest inside its SpcIndirectData changed to the other program's own:
  # signed-moved.exe. The other program's digest, and its bytes as that digest covers them,
  # come from signing it with any key.
  python3 - <<'PY'
b = open("unsigned.exe", "rb").read()
assert b.count(b"zemvo signature mark") == 1
open("another.exe", "wb").write(b.replace(b"zemvo signature mark", b"another program here"))
PY
  osslsigncode sign -certs other-all.pem -key other.key -h sha256 -n "Zemvo test mark" \
    -in another.exe -out another-signed.exe
  python3 - <<'PY'
import struct

def item(b, at):  # (tag, content start, end) of the DER item at `at`
    length, head = b[at + 1], 2
    if length & 0x80:
        count = length & 0x7F
        length, head = int.from_bytes(b[at + 2:at + 2 + count], "big"), 2 + count
    return b[at], at + head, at + head + length

def children(b, at):
    _, begin, end = item(b, at)
    while begin < end:
        yield begin
        begin = item(b, begin)[2]

def table(program):  # the PE certificate table's offset, the directory's offset, SignedData
    directory = struct.unpack_from("<I", program, 0x3C)[0] + 24 + 96 + 4 * 8
    offset = struct.unpack_from("<I", program, directory)[0]
    signed = program[offset + 8:]
    return offset, directory, signed[:item(signed, 0)[2]]

def nth(b, at, n):
    return list(children(b, at))[n]

def image_digest(signed):  # (start, end) of the SpcIndirectData's image digest
    signed_data = nth(signed, nth(signed, 0, 1), 0)  # ContentInfo { type, [0] SignedData }
    indirect = nth(signed, nth(signed, nth(signed, signed_data, 2), 1), 0)
    _, begin, end = item(signed, nth(signed, nth(signed, indirect, 1), 1))  # DigestInfo's
    return begin, end

good = open("signed-good.exe", "rb").read()
another = open("another-signed.exe", "rb").read()
_, _, moved = table(good)
offset, directory, theirs = table(another)
begin, end = image_digest(moved)
their_begin, their_end = image_digest(theirs)
moved = moved[:begin] + theirs[their_begin:their_end] + moved[end:]
entry = struct.pack("<IHH", 8 + len(moved), 0x0200, 2) + moved
entry += b"\0" * (-len(entry) % 8)
out = bytearray(another[:offset] + entry)
struct.pack_into("<I", out, directory + 4, len(entry))
open("signed-moved.exe", "wb").write(out)
PY
  # The expired certificate's signature with a timestamp from its time of validity
  # (2020-06-01), made by osslsigncode's own time-stamping authority (-TSA-certs; Debian
  # 12's osslsigncode 2.5 has none, only time-stamping servers, which stamp the present
  # time). Without it that file is not made, and a note says why: the test skips its row.
  rm -f signed-expired-stamped.skipped
  help=$(osslsigncode sign --help 2>&1 || true)
  if [[ $help == *-TSA-certs* ]]; then
    cat tsa.pem root.pem > tsa-all.pem
    osslsigncode sign -certs expired-all.pem -key expired.key -h sha256 -n "Zemvo test mark" \
      -TSA-certs tsa-all.pem -TSA-key tsa.key -TSA-time 1590969600 \
      -in "$exe" -out signed-expired-stamped.exe
  else
    version=$(osslsigncode --version 2>&1 || true)
    version=${version%%$'\n'*}
    echo "${version%%,*} has no -TSA-certs (its own time-stamping authority), so no" \
      "signature timestamped within its certificate's validity is made" |
      tee signed-expired-stamped.skipped
  fi
fi
echo "test certificate authority and signed programs in $dir"
