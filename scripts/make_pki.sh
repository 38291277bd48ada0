#!/usr/bin/env bash
# Makes certificate authorities and certificates with the openssl command: the one recipe of
# the demo, the benchmarks and the tests. Each CERT, made in the order given, is
#   NAME:PROFILE:ISSUER:COMMON NAME[:FROM:UNTIL]
#   PROFILE      ca (may issue certificates), code (code signing), tsa (time stamping) or
#                server (a TLS server: not for code signing)
#   ISSUER       self for a self-signed certificate, else the NAME of one made before in DIR
#   FROM, UNTIL  the validity, YYYYMMDDHHMMSSZ (default: from now for --days days, 30)
# and gives DIR/NAME.key (RSA 2048, unencrypted), DIR/NAME.pem and DIR/NAME.der.
# usage: make_pki.sh DIR [--days=N] CERT...
set -euo pipefail

dir=$1
shift
days=30
mkdir -p "$dir"
cd "$dir"

# Runs a command with its chatter kept back; when it fails, says what failed and shows it all.
quiet() {
  local out
  if ! out=$("$@" 2>&1); then
    printf 'make_pki.sh: %s failed:\n%s\n' "$*" "$out" >&2
    return 1
  fi
}

# One section per profile; an end certificate's is its key usage and extended key usage.
leaf_profile() {  # leaf_profile NAME KEY_USAGE EXTENDED_KEY_USAGE
  printf '[z_%s]\nbasicConstraints = critical, CA:FALSE\nkeyUsage = critical, %s\n' "$1" "$2"
  printf 'extendedKeyUsage = %s\nsubjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n' "$3"
}
{
  cat <<'CNF'
[req]
distinguished_name = dn
[dn]
[ca]
default_ca = issuer
[issuer]
database = pki-db/index.txt
serial = pki-db/serial
new_certs_dir = pki-db
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
email_in_dn = no
[any]
commonName = supplied
[z_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
  leaf_profile code digitalSignature codeSigning
  leaf_profile tsa digitalSignature "critical, timeStamping"
  leaf_profile server "digitalSignature, keyEncipherment" serverAuth
} > pki.cnf
rm -rf pki-db
mkdir pki-db
: > pki-db/index.txt

for cert in "$@"; do
  case $cert in
    --days=*) days=${cert#--days=}; continue ;;
    --*) echo "make_pki.sh: unknown option $cert" >&2; exit 2 ;;
  esac
  IFS=: read -r name profile issuer common_name from until extra <<< "$cert"
  if [ -z "$common_name" ] || [ -n "$extra" ] || { [ -n "$from" ] && [ -z "$until" ]; }; then
    echo "make_pki.sh: '$cert' is not NAME:PROFILE:ISSUER:COMMON NAME[:FROM:UNTIL]" >&2
    exit 2
  fi
  case $profile in
    ca | code | tsa | server) ;;
    *) echo "make_pki.sh: unknown profile '$profile' in '$cert'" >&2; exit 2 ;;
  esac
  validity=(-days "$days")
  [ -n "$from" ] && validity=(-startdate "$from" -enddate "$until")
  signer=(-selfsign -keyfile "$name.key")
  [ "$issuer" != self ] && signer=(-cert "$issuer.pem" -keyfile "$issuer.key")
  quiet openssl genrsa -out "$name.key" 2048
  quiet openssl req -new -key "$name.key" -subj "/CN=$common_name" -config pki.cnf \
    -out "pki-db/$name.csr"
  # A random serial: a root of the same name made again (a test's, trusted in a Wine prefix
  # that outlives it) is never taken for the one made before.
  openssl rand -hex 16 > pki-db/serial
  quiet openssl ca -batch -notext -config pki.cnf "${signer[@]}" "${validity[@]}" \
    -extensions "z_$profile" -in "pki-db/$name.csr" -out "$name.pem"
  quiet openssl x509 -in "$name.pem" -outform DER -out "$name.der"
done
