#!/usr/bin/env bash
# A throw-away certificate authority and a publisher's code-signing certificate under it,
# for the demo and the benchmarks: DIR/ca.pem (the root to trust) and DIR/publisher.key,
# DIR/publisher.pem ("CN=Zemvo Software", the updater's publisher by default).
# usage: make_publisher_pki.sh DIR ROOT_NAME DAYS
set -euo pipefail
pki=$1 root_name=$2 days=$3
mkdir -p "$pki"
cat >"$pki/ext.cnf" <<'CNF'
[req]
distinguished_name=dn
[dn]
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
[leaf]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
CNF
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/ca.key" -out "$pki/ca.pem" \
  -days "$days" -subj "/CN=$root_name" -extensions ca -config "$pki/ext.cnf" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$pki/publisher.key" -out "$pki/publisher.csr" \
  -subj "/CN=Zemvo Software" -config "$pki/ext.cnf" 2>/dev/null
openssl x509 -req -in "$pki/publisher.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
  -CAcreateserial -days "$days" -out "$pki/publisher.pem" -extfile "$pki/ext.cnf" \
  -extensions leaf 2>/dev/null
