#!/usr/bin/env bash
# Makes certificate authorities and certificates with the openssl command: the one recipe of
# the demo, the benchmarks and the tests. Each CERT, made in the order given, is
#   NAME:PROFILE:ISSUER:SUBJECT[:FROM:UNTIL][:OPTION...]
#   PROFILE      ca (may issue certificates), code (code signing), tsa (time stamping),
#                server (a TLS server: not for code signing); and, for the tests of what
#                the signer refuses, server-ca (an authority limited to serverAuth), ca-leaf
#                (code signing but CA:TRUE) and code-noku (code signing without keyUsage)
#   ISSUER       self for a self-signed certificate, else the NAME of one made before in DIR
#   SUBJECT      the common name, or when it starts with / the whole subject, as openssl's
#                -subj takes it (/O=Zemvo/OU=Tests/CN=Zemvo Software; kept as written), in
#                UTF-8
#   FROM, UNTIL  the validity, YYYYMMDDHHMMSSZ (default: from now for --days days, 30)
#   OPTION       bits=N, the key's size (default 2048); ec=CURVE, an EC key on that named
#                curve (P-256, ...) instead of RSA; md=DIGEST, the digest the issuer signs
#                with (default sha256); pss, an RSA issuer signs with RSA-PSS
# and gives DIR/NAME.key (RSA or EC, unencrypted), DIR/NAME.pem and DIR/NAME.der.
# usage: make_pki.sh DIR [--days=N] CERT...
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/quiet.sh"

dir=$1
shift
days=30
mkdir -p "$dir"
cd "$dir"

# One section per profile: its basic constraints, key usage and extended key usage.
profile() {  # profile NAME CA:TRUE|CA:FALSE KEY_USAGE|- EXTENDED_KEY_USAGE|-
  printf '[z_%s]\nbasicConstraints = critical, %s\n' "${1//-/_}" "$2"
  [ "$3" = - ] || printf 'keyUsage = critical, %s\n' "$3"
  [ "$4" = - ] || printf 'extendedKeyUsage = %s\n' "$4"
  printf 'subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n'
}
profiles="ca server-ca code tsa server ca-leaf code-noku"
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
commonName = optional
organizationName = optional
organizationalUnitName = optional
CNF
  profile ca CA:TRUE "keyCertSign, cRLSign" -
  profile server-ca CA:TRUE "keyCertSign, cRLSign" serverAuth
  profile code CA:FALSE digitalSignature codeSigning
  profile tsa CA:FALSE digitalSignature "critical, timeStamping"
  profile server CA:FALSE "digitalSignature, keyEncipherment" serverAuth
  profile ca-leaf CA:TRUE digitalSignature codeSigning
  profile code-noku CA:FALSE - codeSigning
} > pki.cnf
rm -rf pki-db
mkdir pki-db
: > pki-db/index.txt

syntax="NAME:PROFILE:ISSUER:SUBJECT[:FROM:UNTIL][:bits=N|:ec=CURVE][:md=DIGEST][:pss]"
for cert in "$@"; do
  case $cert in
    --days=*) days=${cert#--days=}; continue ;;
    --*) echo "make_pki.sh: unknown option $cert" >&2; exit 2 ;;
  esac
  IFS=: read -ra fields <<< "$cert"
  name=${fields[0]-} profile=${fields[1]-} issuer=${fields[2]-} subject=${fields[3]-}
  bits=2048 curve= md=sha256 dates=() padding=()
  for field in "${fields[@]:4}"; do
    case $field in
      bits=*) bits=${field#bits=} ;;
      ec=*) curve=${field#ec=} ;;
      pss) padding=(-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest) ;;
      md=*) md=${field#md=} ;;
      *) dates+=("$field") ;;
    esac
  done
  if [ -z "$name" ] || [ -z "$issuer" ] || [ -z "$subject" ] ||
    { [ ${#dates[@]} -ne 0 ] && [ ${#dates[@]} -ne 2 ]; }; then
    echo "make_pki.sh: '$cert' is not $syntax" >&2
    exit 2
  fi
  case " $profiles " in
    *" $profile "*) ;;
    *) echo "make_pki.sh: unknown profile '$profile' in '$cert'" >&2; exit 2 ;;
  esac
  [[ $subject == /* ]] || subject="/CN=$subject"
  validity=(-days "$days")
  [ ${#dates[@]} -eq 2 ] && validity=(-startdate "${dates[0]}" -enddate "${dates[1]}")
  signer=(-selfsign -keyfile "$name.key")
  [ "$issuer" != self ] && signer=(-cert "$issuer.pem" -keyfile "$issuer.key")
  if [ -n "$curve" ]; then
    quiet openssl genpkey -algorithm EC -pkeyopt "ec_paramgen_curve:$curve" \
      -pkeyopt ec_param_enc:named_curve -out "$name.key"
  else
    quiet openssl genrsa -out "$name.key" "$bits"
  fi
  # -utf8: a subject outside ASCII is read as the UTF-8 it is written in.
  quiet openssl req -utf8 -new -key "$name.key" -subj "$subject" -config pki.cnf \
    -out "pki-db/$name.csr"
  # A random serial: a root of the same name made again (a test's, trusted in a Wine prefix
  # that outlives it) is never taken for the one made before.
  openssl rand -hex 16 > pki-db/serial
  # -preserveDN: the subject as written, in its order, with every attribute it repeats.
  quiet openssl ca -utf8 -batch -notext -preserveDN -config pki.cnf "${signer[@]}" "${validity[@]}" \
    -md "$md" "${padding[@]}" -extensions "z_${profile//-/_}" -in "pki-db/$name.csr" -out "$name.pem"
  quiet openssl x509 -in "$name.pem" -outform DER -out "$name.der"
done
