#!/usr/bin/env bash
# Signs the hand-over tests' stand-in programs with the signature tests' certificate
# authority (tests/signature/make_test_pki.sh), afresh, in DIR:
#   signed-a, signed-other-a   variant A signed by "Zemvo Software", and by "Other Software"
#   unsigned-a                 variant A as built
#   root.pem, root.der         the trusted root (copied from PKI)
# Linux signs with `RELEASE sign`, Windows with osslsigncode (".exe" added to every program).
# usage: sign_players.sh DIR PKI A (--linux RELEASE | --windows)
set -euo pipefail
dir=$1 pki=$2 a=$3
shift 3
rm -rf "$dir"
mkdir -p "$dir"
cp "$pki/root.pem" "$pki/root.der" "$dir/"
case $1 in
  --linux)
    release=$2
    cp "$a" "$dir/unsigned-a"
    for signer in good:signed-a other:signed-other-a; do
      name=${signer%%:*}
      "$release" sign --key="$pki/$name.key" --cert="$pki/$name.pem" \
        --chain="$pki/$name-chain.pem" "$a" --output="$dir/${signer##*:}"
    done
    ;;
  --windows)
    cp "$a" "$dir/unsigned-a.exe"
    for signer in good:signed-a other:signed-other-a; do
      name=${signer%%:*}
      cat "$pki/$name.pem" "$pki/$name-chain.pem" > "$dir/$name-all.pem"
      osslsigncode sign -certs "$dir/$name-all.pem" -key "$pki/$name.key" -h sha256 \
        -n "Zemvo test player" -in "$a" -out "$dir/${signer##*:}.exe"
    done
    ;;
  *) echo "unknown argument $1" >&2; exit 2 ;;
esac
