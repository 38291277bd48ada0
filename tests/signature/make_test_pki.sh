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
# Windows (--windows EXE): unsigned.exe and signed-NAME.exe, EXE signed with osslsigncode.
# usage: make_test_pki.sh DIR [--linux RELEASE MARK] [--windows EXE]
set -euo pipefail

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

cat > ext.cnf <<'CNF'
[z_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[z_code]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[z_tsa]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[z_server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

key() { openssl genrsa -out "$1.key" 2048 2> /dev/null; }
request() { openssl req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr"; }
# self_signed NAME CN SECTION
self_signed() {
  key "$1"
  openssl req -new -x509 -key "$1.key" -subj "/CN=$2" -days 3650 -sha256 \
    -extensions "$3" -config <(printf '[req]\ndistinguished_name = dn\n[dn]\n'; cat ext.cnf) -out "$1.pem"
}
# issue NAME CN ISSUER SECTION
issue() {
  key "$1"
  request "$1" "$2"
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days 3650 \
    -sha256 -extfile ext.cnf -extensions "$4" -out "$1.pem" 2> /dev/null
}

self_signed root "Zemvo Test Root" z_ca
openssl x509 -in root.pem -outform DER -out root.der
issue intermediate "Zemvo Test Intermediate" root z_ca
issue good "Zemvo Software" intermediate z_code
issue other "Other Software" intermediate z_code
issue noeku "Zemvo Software" intermediate z_server
issue tsa "Zemvo Test Timestamps" root z_tsa
self_signed self "Zemvo Software" z_code
self_signed forged-root "Zemvo Test Root" z_ca
issue forged "Zemvo Software" forged-root z_code

# The expired leaf: `openssl ca` sets both dates in the past.
mkdir -p ca-db
: > ca-db/index.txt
echo 1000 > ca-db/serial
cat > ca.cnf <<CNF
[ca]
default_ca = past
[past]
database = ca-db/index.txt
serial = ca-db/serial
new_certs_dir = ca-db
certificate = intermediate.pem
private_key = intermediate.key
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
CNF
key expired
request expired "Zemvo Software"
openssl ca -batch -notext -config ca.cnf -extfile ext.cnf -extensions z_code \
  -startdate 20200101000000Z -enddate 20201231000000Z -in expired.csr -out expired.pem 2> /dev/null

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
      -in "$exe" -out "signed-$name.exe" > /dev/null
  done
  # The expired certificate's signature with a timestamp from its time of validity
  # (2020-06-01), made by osslsigncode's own time-stamping authority.
  cat tsa.pem root.pem > tsa-all.pem
  osslsigncode sign -certs expired-all.pem -key expired.key -h sha256 -n "Zemvo test mark" \
    -TSA-certs tsa-all.pem -TSA-key tsa.key -TSA-time 1590969600 \
    -in "$exe" -out signed-expired-stamped.exe > /dev/null
fi
echo "test certificate authority and signed programs in $dir"
