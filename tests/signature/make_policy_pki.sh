#!/usr/bin/env bash
# Makes, afresh in DIR, a second test authority whose certificates each break one rule of
# the signer's policy, and programs signed with them (docs/signing.md, "Tests"):
#   root.pem/.der     the trusted root "Zemvo Policy Root"; ca.pem its intermediate
#   good              "Zemvo Software", code signing: verifies
#   nul-cn            common name "Zemvo Software\0.evil.example" (a zero byte inside)
#   ou-only, o-only   no common name; "Zemvo Software" as the unit or the organisation
#   two-cn            two common names "Zemvo Software"
#   rsa512, rsa1024   keys too short
#   md5-leaf          the leaf signed by its issuer with MD5
#   sha1-ca           under an intermediate that the root signed with SHA-1
#   server-ca         under an intermediate limited to serverAuth
#   ca-leaf           a leaf with CA:TRUE
#   noku              a leaf without keyUsage
# Linux (--linux MARK): signed-NAME, MARK with the appended CMS signature made by
# `openssl cms`. Windows (--windows EXE): signed-NAME.exe by osslsigncode with SHA-256, and
# signed-good-md5.exe, signed-good-sha1.exe with those digests.
# usage: make_policy_pki.sh DIR (--linux MARK | --windows EXE)
set -euo pipefail

dir=$1 mode=$2 program=$3
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
cat > ext.cnf <<'CNF'
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[server_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
extendedKeyUsage = serverAuth
[code]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[ca_leaf]
basicConstraints = critical, CA:TRUE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[no_ku]
basicConstraints = critical, CA:FALSE
extendedKeyUsage = codeSigning
CNF

# issue NAME SUBJECT ISSUER SECTION [DIGEST [BITS]]
issue() {
  openssl genrsa -out "$1.key" "${6:-2048}" 2> /dev/null
  openssl req -new -key "$1.key" -subj "$2" -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days 3650 \
    -"${5:-sha256}" -extfile ext.cnf -extensions "$4" -out "$1.pem" 2> /dev/null
  cp "$3-chain.pem" "$1-chain.pem"
  [ "$3" = root ] || cat "$3.pem" >> "$1-chain.pem"
}

openssl genrsa -out root.key 2048 2> /dev/null
openssl req -new -x509 -key root.key -subj "/CN=Zemvo Policy Root" -days 3650 -sha256 \
  -extensions ca -config <(printf '[req]\ndistinguished_name = dn\n[dn]\n'; cat ext.cnf) \
  -out root.pem
openssl x509 -in root.pem -outform DER -out root.der
: > root-chain.pem
issue ca "/CN=Zemvo Policy CA" root ca
issue sha1-issuer "/CN=Zemvo Policy SHA-1 CA" root ca sha1
issue server-issuer "/CN=Zemvo Policy Server CA" root server_ca

S="/CN=Zemvo Software"
issue good "$S" ca code
issue nul-cn "/CN=Zemvo Software@.evil.example" ca code
issue ou-only "/OU=Zemvo Software" ca code
issue o-only "/O=Zemvo Software" ca code
issue two-cn "$S$S" ca code
issue rsa512 "$S" ca code sha256 512
issue rsa1024 "$S" ca code sha256 1024
issue md5-leaf "$S" ca code md5
issue sha1-ca "$S" sha1-issuer code
issue server-ca "$S" server-issuer code
issue ca-leaf "$S" ca ca_leaf
issue noku "$S" ca no_ku

# The zero byte: openssl writes no such name, so the '@' is patched in the certificate's DER
# and the certificate signed anew by its issuer (the same lengths: only the signature, the
# certificate's last 256 bytes, changes).
openssl x509 -in nul-cn.pem -outform DER -out nul-cn.der
python3 - <<'PY'
import subprocess
der = bytearray(open("nul-cn.der", "rb").read())
at = der.index(b"Software@.evil")
der[at + 8] = 0
# The TBSCertificate: the certificate's first element (30 82 LL LL inside 30 82 LL LL).
tbs_length = der[6] << 8 | der[7]
tbs = bytes(der[4:8 + tbs_length])
signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", "ca.key"], input=tbs,
                           capture_output=True, check=True).stdout
der[-len(signature):] = signature
open("nul-cn.der", "wb").write(der)
PY
openssl x509 -inform DER -in nul-cn.der -out nul-cn.pem

names="good nul-cn ou-only o-only two-cn rsa512 rsa1024 md5-leaf sha1-ca server-ca ca-leaf noku"
case $mode in
  --linux)
    for name in $names; do
      openssl cms -sign -binary -md sha256 -in "$program" -signer "$name.pem" -inkey "$name.key" \
        -certfile "$name-chain.pem" -outform DER -out "$name.cms"
      python3 - "$program" "$name.cms" "signed-$name" <<'PY'
import sys, struct
program, cms = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
open(sys.argv[3], "wb").write(program + cms + struct.pack("<Q", len(cms)) +
                              b"~Zemvo signature appended~\n")
PY
    done
    ;;
  --windows)
    sign() {  # sign NAME DIGEST OUTPUT
      cat "$1.pem" "$1-chain.pem" > "$1-all.pem"
      osslsigncode sign -certs "$1-all.pem" -key "$1.key" -h "$2" -n "Zemvo test mark" \
        -in "$program" -out "$3" > /dev/null
    }
    for name in $names; do sign "$name" sha256 "signed-$name.exe"; done
    sign good md5 signed-good-md5.exe
    sign good sha1 signed-good-sha1.exe
    ;;
  *) echo "usage: make_policy_pki.sh DIR (--linux MARK | --windows EXE)" >&2; exit 2 ;;
esac
echo "policy test authority and signed programs in $dir"
