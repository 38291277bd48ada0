#!/usr/bin/env bash
# The Windows package step signs both programs when it is given a key and a certificate,
# and `zemvo-release.exe verify` (under Wine) accepts them; without them it packs them
# unsigned, says so in one line, and they are refused. CPack runs on this build's own
# configuration (the package target's), into a work folder.
# usage: signed_package_test.sh EMULATOR CPACK BUILD_DIR TRUST_ROOT.exe MAKE_PKI WORK VERSION
# (VERSION: the project's, which the programs' version resources name)
set -u
emulator=$1 cpack=$2 build=$3 trust_root=$4 make_pki=$5 work=$6 version=$7
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
win() { printf 'Z:%s' "${1//\//\\}"; }

# The demo's authority: a root and the publisher's code-signing certificate.
pki=$work/pki
bash "$make_pki" "$pki" --days=7 "ca:ca:self:Zemvo Demo Root" \
  "publisher:code:ca:Zemvo Software" || exit 1
"$emulator" "$trust_root" "$(win "$pki/ca.der")" ||
  { echo "the test root could not be trusted in the Wine prefix"; exit 1; }

# package NAME [ENV...] [-- CPACK_ARGS...]: runs the package step into WORK/NAME, its output
# in WORK/NAME.log, and unpacks the .zip into WORK/NAME/unpacked; returns CPack's exit code.
package() {
  local name=$1
  shift
  local environment=() arguments=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do environment+=("$1"); shift; done
  [ $# -gt 0 ] && shift && arguments=("$@")
  env -u ZEMVO_SIGN_KEY -u ZEMVO_SIGN_CERT "${environment[@]}" \
    "$cpack" --config "$build/CPackConfig.cmake" -B "$work/$name" "${arguments[@]}" \
    > "$work/$name.log" 2>&1
  local code=$?
  [ $code -eq 0 ] || return $code
  local zip
  zip=$(ls "$work/$name"/*.zip) && python3 -m zipfile -e "$zip" "$work/$name/unpacked"
}

# verify TOOL PROGRAM CODE PATTERN [VERSION]: `TOOL verify PROGRAM` under Wine gives exit
# code CODE and one line matching PATTERN (standard output on success, standard error
# otherwise), then, when VERSION is given, the line "version: VERSION" of its version resource.
verify() {
  local tool=$1 program=$2 code=$3 pattern=$4 version=${5:-}
  "$emulator" "$tool" verify "$(win "$program")" > "$work/out" 2> "$work/err"
  local got=$?
  sed -i 's/\r$//' "$work/out" "$work/err"
  local stream=$work/err
  [ "$code" -eq 0 ] && stream=$work/out
  local lines=1
  [ -n "$version" ] && lines=2
  if [ $got -ne "$code" ] || [ "$(wc -l < "$stream")" -ne $lines ] ||
    ! head -n 1 "$stream" | grep -Eq "$pattern" ||
    { [ -n "$version" ] && [ "$(tail -n 1 "$stream")" != "version: $version" ]; }; then
    fail "verify ${program#"$work"/}: exit $got (want $code)"
    sed 's/^/  out: /' "$work/out"
    sed 's/^/  err: /' "$work/err"
  fi
}

programs="zemvo-updater.exe zemvo-release.exe"

# Signed, the key and the certificate from the environment.
if package signed "ZEMVO_SIGN_KEY=$pki/publisher.key" "ZEMVO_SIGN_CERT=$pki/publisher.pem"; then
  grep -q "zemvo: signed zemvo-updater.exe and zemvo-release.exe" "$work/signed.log" ||
    fail "the signed package step did not say what it signed"
  for program in $programs; do
    verify "$work/signed/unpacked/zemvo-release.exe" "$work/signed/unpacked/$program" 0 \
      '^Zemvo Software$' "$version"
  done
else
  fail "the signed package step failed"
  cat "$work/signed.log"
fi

# Unsigned: no key anywhere. One line says so; the packed programs carry no signature.
if package unsigned; then
  said=$(grep 'zemvo: ' "$work/unsigned.log")
  [ "$(printf '%s\n' "$said" | wc -l)" -eq 1 ] &&
    [[ $said == *"zemvo: the Windows programs are packaged unsigned "* ]] ||
    { fail "the unsigned package step did not say so in one line"; cat "$work/unsigned.log"; }
  if [ -f "$work/signed/unpacked/zemvo-release.exe" ]; then
    for program in $programs; do
      verify "$work/signed/unpacked/zemvo-release.exe" "$work/unsigned/unpacked/$program" 1 \
        ': no signature'
    done
  fi
else
  fail "the unsigned package step failed"
  cat "$work/unsigned.log"
fi

# Half a setting is a mistake, not an unsigned package: the CMake variable's key (as the
# cache variable writes it into CPack's configuration) without a certificate.
if package half -- -D "CPACK_ZEMVO_SIGN_KEY=$pki/publisher.key"; then
  fail "a key without a certificate made a package"
elif ! grep -q "signing needs both ZEMVO_SIGN_KEY and ZEMVO_SIGN_CERT" "$work/half.log"; then
  fail "a key without a certificate: no reason given"
  cat "$work/half.log"
fi

[ $failures -eq 0 ] && echo "the package step signs both programs, and says when it does not"
[ $failures -eq 0 ] && rm -rf "$work"
exit $((failures > 0))
