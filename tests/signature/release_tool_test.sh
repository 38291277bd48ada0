#!/usr/bin/env bash
# zemvo-release sign and verify from the command line: exit codes, the signer's name on
# success and the one line that names the reason otherwise.
# usage: release_tool_test.sh RELEASE PKI_DIR (the directory make_test_pki.sh filled)
#        release_tool_test.sh --windows EMULATOR RELEASE.exe PKI_DIR (under Wine, after
#        signature_test has trusted the test root in the prefix: verify only)
set -u
run=()
if [ "$1" = --windows ]; then
  run=("$2")
  shift 2
fi
release=$1
pki=$2
work=$(mktemp -d "$pki/tool.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# expect CODE PATTERN ARGS...: runs zemvo-release ARGS, wants exit code CODE and exactly one
# output line matching PATTERN (stdout on success, stderr otherwise).
expect() {
  local code=$1 pattern=$2
  shift 2
  "${run[@]}" "$release" "$@" > "$work/out" 2> "$work/err"
  local got=$?
  sed -i 's/\r$//' "$work/out" "$work/err"
  local stream=$work/err
  [ "$code" -eq 0 ] && stream=$work/out
  if [ "$got" -ne "$code" ] || [ "$(wc -l < "$stream")" -ne 1 ] || ! grep -Eq "$pattern" "$stream"; then
    echo "FAIL: zemvo-release $*: exit $got (want $code)"
    sed 's/^/  out: /' "$work/out"
    sed 's/^/  err: /' "$work/err"
    failures=$((failures + 1))
  fi
}

if [ ${#run[@]} -gt 0 ]; then
  # Wine names the build folder through drive Z:; the system's own root store is used.
  win() { printf 'Z:%s' "${1//\//\\}"; }
  expect 0 '^Zemvo Software$' verify "$(win "$pki/signed-good.exe")"
  expect 1 ': no signature: ' verify "$(win "$pki/unsigned.exe")"
  expect 1 ': chain not trusted: ' verify "$(win "$pki/signed-self.exe")"
  expect 1 ': expired$' verify "$(win "$pki/signed-expired.exe")"
  expect 1 ': not a code-signing certificate$' verify "$(win "$pki/signed-noeku.exe")"
  expect 1 ': other publisher$' verify "$(win "$pki/signed-other.exe")"
  expect 0 '^Other Software$' verify --publisher="Other Software" "$(win "$pki/signed-other.exe")"
  expect 1 'sign them with osslsigncode' sign --key=k --cert=c "$(win "$pki/unsigned.exe")"
  # Names outside the ANSI code page (and outside code page 936: the file's name goes to the
  # system as it came); a publisher that code page 936 cannot hold is refused.
  mkdir -p "$work/运行 dé" "$work/실행"
  cp "$pki/signed-good.exe" "$work/运行 dé/播放器.exe"
  cp "$pki/signed-good.exe" "$work/실행/실행.exe"
  expect 0 '^Zemvo Software$' verify "$(win "$work/运行 dé/播放器.exe")"
  expect 0 '^Zemvo Software$' verify "$(win "$work/실행/실행.exe")"
  expect 2 'code page 936 cannot hold' verify --publisher="실행" "$(win "$pki/signed-good.exe")"
  [ "$failures" -eq 0 ] && echo "all zemvo-release verify checks passed under Wine"
  exit $((failures > 0))
fi

anchors=--trust-anchors=$pki/root.pem
expect 0 '^Zemvo Software$' verify "$anchors" "$pki/signed-good"
expect 1 ': no signature$' verify "$anchors" "$pki/unsigned"
expect 1 ': other publisher$' verify "$anchors" "$pki/signed-other"
expect 0 '^Other Software$' verify "$anchors" --publisher="Other Software" "$pki/signed-other"
expect 1 ': chain not trusted' verify "$anchors" "$pki/signed-self"
expect 1 ': expired' verify "$anchors" "$pki/signed-expired"
expect 1 ': not a code-signing certificate$' verify "$anchors" "$pki/signed-noeku"
expect 1 ': not a readable program file' verify "$anchors" "$pki/no such file"
mkdir -p "$work/运行 dé"
cp "$pki/signed-good" "$work/运行 dé/播放器"
expect 0 '^Zemvo Software$' verify "$anchors" "$work/运行 dé/播放器"
expect 2 'code page 936 cannot hold' verify "$anchors" --publisher="실행" "$pki/signed-good"
# The build's own anchors: none are compiled into the test build, so nothing verifies.
expect 1 ': chain not trusted: no trust anchors are set$' verify "$pki/signed-good"
cp "$pki/signed-good" "$work/changed"
printf 'X' | dd of="$work/changed" bs=1 seek=100 conv=notrunc status=none
expect 1 ': signature does not match the bytes' verify "$anchors" "$work/changed"
expect 2 '^usage: ' verify "$anchors"
expect 2 "unknown option '--publsher'" verify --publsher=x "$pki/signed-good"

# Signing: a signed file is refused unless --replace, which signs the same bytes anew.
key="--key=$pki/other.key" cert="--cert=$pki/other.pem" chain="--chain=$pki/other-chain.pem"
expect 1 'already carries a signature' sign "$key" "$cert" "$chain" "$pki/signed-good" \
  --output="$work/resigned"
[ -e "$work/resigned" ] && { echo "FAIL: a refused signing wrote its output"; failures=$((failures + 1)); }
"$release" sign "$key" "$cert" "$chain" --replace "$pki/signed-good" --output="$work/resigned" ||
  { echo "FAIL: sign --replace"; failures=$((failures + 1)); }
expect 0 '^Other Software$' verify "$anchors" --publisher="Other Software" "$work/resigned"
[ "$(wc -c < "$work/resigned")" -lt "$(($(wc -c < "$pki/signed-good") + 200))" ] ||
  { echo "FAIL: --replace kept the old signature"; failures=$((failures + 1)); }
# In place, and the program still runs.
cp "$pki/unsigned" "$work/in-place"
"$release" sign "--key=$pki/good.key" "--cert=$pki/good.pem" "--chain=$pki/good-chain.pem" \
  "$work/in-place" || { echo "FAIL: sign in place"; failures=$((failures + 1)); }
expect 0 '^Zemvo Software$' verify "$anchors" "$work/in-place"
[ "$("$work/in-place")" = "zemvo signature mark" ] ||
  { echo "FAIL: the signed program does not run"; failures=$((failures + 1)); }
expect 1 'does not belong to the certificate' sign "--key=$pki/other.key" "--cert=$pki/good.pem" \
  "$pki/unsigned" --output="$work/mismatch"
expect 2 '^usage: ' sign "--key=$pki/good.key" "$pki/unsigned"
expect 1 'is not an issuer on the signer' sign "--key=$pki/good.key" "--cert=$pki/good.pem" \
  "--chain=$pki/extra-chain.pem" "$pki/unsigned" --output="$work/extra"
[ -e "$work/extra" ] && { echo "FAIL: a refused signing wrote its output"; failures=$((failures + 1)); }

# The version signed with the program: verify prints it on the line after the signer's name,
# and notice --program prints a notice only for the version the program is signed as.
"$release" sign "--key=$pki/good.key" "--cert=$pki/good.pem" "--chain=$pki/good-chain.pem" \
  "$pki/unsigned" --output="$work/v2" --version=2.0.1 ||
  { echo "FAIL: sign --version"; failures=$((failures + 1)); }
[ "$("$release" verify "$anchors" "$work/v2")" = "Zemvo Software
version: 2.0.1" ] || { echo "FAIL: verify does not print the signed version"; failures=$((failures + 1)); }
# The version is covered by the signature: a changed byte of it no longer verifies.
cp "$work/v2" "$work/v3"
offset=$(grep -obaF "2.0.1" "$work/v3" | tail -n 1 | cut -d: -f1)
printf '3' | dd of="$work/v3" bs=1 seek="$offset" conv=notrunc status=none
expect 1 ': signature does not match the bytes' verify "$anchors" "$work/v3"
for bad in "2.0 beta" "2.0.1$(printf '\t')" "版本" "$(printf '1%.0s' $(seq 65))"; do
  expect 1 'printable ASCII' sign "--key=$pki/good.key" "--cert=$pki/good.pem" "$pki/unsigned" \
    --output="$work/bad" "--version=$bad"
done
[ -e "$work/bad" ] && { echo "FAIL: a refused version wrote its output"; failures=$((failures + 1)); }
expect 2 '^usage: ' sign "--key=$pki/good.key" "--cert=$pki/good.pem" "$pki/unsigned" --version=
printf 'notes\n' > "$work/notes.txt"
notice() {
  local code=$1 pattern=$2 version=$3 program=$4
  expect "$code" "$pattern" notice --name=player2 "--version=$version" --status=0 \
    --address=https://h/p.exe --website=https://h --notes="$work/notes.txt" \
    "--program=$program" "$anchors"
}
"$release" notice --name=player2 --version=2.0.1.0 --status=0 --address=https://h/p.exe \
  --website=https://h --notes="$work/notes.txt" "--program=$work/v2" "$anchors" |
  grep -q '版本：\[2\.0\.1\.0\]' || { echo "FAIL: notice --program"; failures=$((failures + 1)); }
notice 1 'is signed as version 2.0.1, not 2.0.2$' 2.0.2 "$work/v2"
notice 1 'names no signed version$' 2.0.1 "$work/in-place"
notice 1 ': no signature$' 2.0.1 "$pki/unsigned"

[ "$failures" -eq 0 ] && echo "all zemvo-release sign/verify checks passed"
exit $((failures > 0))
