#!/usr/bin/env bash
# A bench's TLS server and the system's store that trusts it.
#   bench/test_authority.sh DIR ADDRESS NAME
# Makes in DIR a test authority called NAME (ca.pem, ca.key), a server certificate for the IP
# address ADDRESS signed by it (server.pem, server.key), and DIR/certs: a copy of
# /etc/ssl/certs (its links kept as links) with the authority added as update-ca-certificates
# would add it, to the bundle ca-certificates.crt and under its hashed name. The benches bind
# DIR/certs over /etc/ssl/certs in a mount namespace of their own, so that the program, which
# trusts the system's store only, trusts their server there; the host's files are not touched.
set -euo pipefail
dir=$1 address=$2 name=$3
mkdir -p "$dir/certs"
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=$name" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=$address" \
  >/dev/null 2>&1
printf 'subjectAltName=IP:%s\nextendedKeyUsage=serverAuth\n' "$address" >ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile ext.cnf -out server.pem >/dev/null 2>&1
cp -a /etc/ssl/certs/. certs/
cp ca.pem certs/zemvo-bench-ca.pem
cat /etc/ssl/certs/ca-certificates.crt ca.pem >certs/ca-certificates.crt
hash=$(openssl x509 -hash -noout -in ca.pem)
n=0
while [ -e "certs/$hash.$n" ]; do n=$((n + 1)); done
ln -s zemvo-bench-ca.pem "certs/$hash.$n"
