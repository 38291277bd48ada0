#!/usr/bin/env bash
# Signs the hand-over tests' stand-in programs with the signature tests' certificate
# authority (tests/signature/make_test_pki.sh), afresh, in DIR:
#   signed-a, signed-other-a   variant A signed by "Zemvo Software", and by "Other Software"
#   unsigned-a                 variant A as built
#   signed-old-b               variant B (version 1.0) signed by "Zemvo Software"
#   signed-unversioned-c       variant C (no version) signed by "Zemvo Software"
#   root.pem, root.der         the trusted root (copied from PKI)
# Each signature names its program's version (A 2.0.1, B 1.0, C none): Linux signs it with
# `RELEASE sign --version=V`; Windows programs carry it in their version resource and are
# signed with osslsigncode (".exe" added to every program).
# usage: sign_players.sh DIR PKI A B C (--linux RELEASE | --windows)
set -euo pipefail
dir=$1 pki=$2 a=$3 b=$4 c=$5
shift 5
rm -rf "$dir"
mkdir -p "$dir"
cp "$pki/root.pem" "$pki/root.der" "$dir/"
# signer:output:program:version
signings="good:signed-a:$a:2.0.1 other:signed-other-a:$a:2.0.1 good:signed-old-b:$b:1.0
  good:signed-unversioned-c:$c:"
case $1 in
  --linux)
    release=$2
    cp "$a" "$dir/unsigned-a"
    for signing in $signings; do
      IFS=: read -r name output program version <<<"$signing"
      "$release" sign --key="$pki/$name.key" --cert="$pki/$name.pem" \
        --chain="$pki/$name-chain.pem" "$program" --output="$dir/$output" \
        ${version:+--version="$version"}
    done
    ;;
  --windows)
    cp "$a" "$dir/unsigned-a.exe"
    for signing in $signings; do
      IFS=: read -r name output program version <<<"$signing"
      cat "$pki/$name.pem" "$pki/$name-chain.pem" > "$dir/$name-all.pem"
      osslsigncode sign -certs "$dir/$name-all.pem" -key "$pki/$name.key" -h sha256 \
        -n "Zemvo test player" -in "$program" -out "$dir/$output.exe"
    done
    ;;
  *) echo "unknown argument $1" >&2; exit 2 ;;
esac
