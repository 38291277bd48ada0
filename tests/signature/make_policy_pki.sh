#!/usr/bin/env bash
# Makes, afresh in DIR, a second test authority whose certificates each break one rule of
# the signer's policy, and programs signed with them (docs/signing.md, "Tests"); the
# certificates come from the project's one recipe, scripts/make_pki.sh:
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
#   pss-leaf          "Zemvo Software" signed by its issuer with RSA-PSS and SHA-256: verifies
#   pss-sha1-leaf     the same with SHA-1
#   ec-p256           "Zemvo Software" with an EC key on P-256: verifies
#   ec-p224           the same on P-224, a curve too small
#   disallowed        a good leaf that the Windows test puts in the Disallowed store
#   under-distrusted  a good leaf under an intermediate (distrusted-ca) that it puts there
#   look-*            lookalikes of the publisher's name, which a best-fit conversion takes
#                     for it: "Zemvo Softw\u00E2re", "Zemv\u00BA Software", "Zemvo
#                     S\u00BAftware", "Zemvo Softw\u00AAre", "Zemvo Sof\u00FEware", and
#                     "Zemvo Softwa" U+0302 "re"
#   lossy-*           the name followed by what code page 936 has no form for, which a
#                     display conversion shows as '?': two U+2603, one U+1F600
#   chinese           a name that code page 936 holds exactly (U+6CFD U+6C83 U+8F6F U+4EF6)
# Linux (--linux MARK): signed-NAME, MARK with the appended CMS signature made by
# `openssl cms`. Windows (--windows EXE): signed-NAME.exe by osslsigncode with SHA-256, and
# signed-good-md5.exe, signed-good-sha1.exe with those digests.
# usage: make_policy_pki.sh DIR (--linux MARK | --windows EXE)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/quiet.sh"
usage="usage: make_policy_pki.sh DIR (--linux MARK | --windows EXE)"
[ $# -eq 3 ] && [[ $2 == --linux || $2 == --windows ]] || { echo "$usage" >&2; exit 2; }
dir=$1 mode=$2 program=$3
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"

S="Zemvo Software"
"$here/../../scripts/make_pki.sh" . --days=3650 \
  "root:ca:self:Zemvo Policy Root" \
  "ca:ca:root:Zemvo Policy CA" \
  "sha1-issuer:ca:root:Zemvo Policy SHA-1 CA:md=sha1" \
  "server-issuer:server-ca:root:Zemvo Policy Server CA" \
  "good:code:ca:$S" \
  "nul-cn:code:ca:$S@.evil.example" \
  "ou-only:code:ca:/OU=$S" \
  "o-only:code:ca:/O=$S" \
  "two-cn:code:ca:/CN=$S/CN=$S" \
  "rsa512:code:ca:$S:bits=512" \
  "rsa1024:code:ca:$S:bits=1024" \
  "md5-leaf:code:ca:$S:md=md5" \
  "sha1-ca:code:sha1-issuer:$S" \
  "server-ca:code:server-issuer:$S" \
  "ca-leaf:ca-leaf:ca:$S" \
  "noku:code-noku:ca:$S" \
  "pss-leaf:code:ca:$S:pss" \
  "pss-sha1-leaf:code:ca:$S:md=sha1:pss" \
  "ec-p256:code:ca:$S:ec=P-256" \
  "ec-p224:code:ca:$S:ec=P-224" \
  "disallowed:code:ca:$S" \
  "distrusted-ca:ca:root:Zemvo Policy Distrusted CA" \
  "under-distrusted:code:distrusted-ca:$S" \
  "look-circumflex:code:ca:Zemvo Softwâre" \
  "look-ordinal-o:code:ca:Zemvº Software" \
  "look-ordinal-o2:code:ca:Zemvo Sºftware" \
  "look-ordinal-a:code:ca:Zemvo Softwªre" \
  "look-thorn:code:ca:Zemvo Sofþware" \
  "look-combining:code:ca:Zemvo Softwa"$'\xcc\x82'"re" \
  "lossy-snowman:code:ca:Zemvo Software☃☃" \
  "lossy-emoji:code:ca:Zemvo Software😀" \
  "chinese:code:ca:泽沃软件"

names="good nul-cn ou-only o-only two-cn rsa512 rsa1024 md5-leaf sha1-ca server-ca ca-leaf noku
  pss-leaf pss-sha1-leaf ec-p256 ec-p224 disallowed under-distrusted
  look-circumflex look-ordinal-o look-ordinal-o2 look-ordinal-a look-thorn look-combining
  lossy-snowman lossy-emoji chinese"
# NAME-chain.pem: the intermediate that travels in NAME's signature.
for name in $names; do cp ca.pem "$name-chain.pem"; done
cp sha1-issuer.pem sha1-ca-chain.pem
cp server-issuer.pem server-ca-chain.pem
cp distrusted-ca.pem under-distrusted-chain.pem

# The zero byte: openssl writes no such name, so the '@' is patched in the certificate's DER
# and the certificate signed anew by its issuer (the same lengths: only the signature, the
# certificate's last 256 bytes, changes).
python3 - <<'PY'
import subprocess
der = bytearray(open("nul-cn.der", "rb").read())
at = der.index(b"Software@.evil")
der[at + 8] = 0
# The TBSCertificate: the certificate's first element (30 82 LL LL inside 30 82 LL LL).
tbs_length = der[6] << 8 | der[7]
tbs = bytes(der[4:8 + tbs_length])
signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", "ca.key"], input=tbs,
                           stdout=subprocess.PIPE, check=True).stdout
der[-len(signature):] = signature
open("nul-cn.der", "wb").write(der)
PY
quiet openssl x509 -inform DER -in nul-cn.der -out nul-cn.pem

case $mode in
  --linux)
    for name in $names; do
      quiet openssl cms -sign -binary -md sha256 -in "$program" -signer "$name.pem" \
        -inkey "$name.key" -certfile "$name-chain.pem" -outform DER -out "$name.cms"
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
      quiet osslsigncode sign -certs "$1-all.pem" -key "$1.key" -h "$2" -n "Zemvo test mark" \
        -in "$program" -out "$3"
    }
    for name in $names; do sign "$name" sha256 "signed-$name.exe"; done
    sign good md5 signed-good-md5.exe
    sign good sha1 signed-good-sha1.exe
    ;;
esac
echo "policy test authority and signed programs in $dir"
