#!/usr/bin/env bash
# The release signing key pair.
#   scripts/release_key.sh new <key.pem>   make a new Ed25519 private key (mode 0600)
#                                          and print its public half
#   scripts/release_key.sh pub <key.pem>   print the public half of an existing key
# The public half is printed as the 64 hexadecimal digits the build takes:
#   cmake -DKORVANE_RELEASE_KEY=<hex> ...
# Keep the private key off the repository and off the build machines' shared disks.
set -euo pipefail
usage() { echo "usage: $0 new|pub <key.pem>" >&2; exit 2; }
[ $# -eq 2 ] || usage
cmd="$1" key="$2"
case "$cmd" in
  new)
    [ -e "$key" ] && { echo "$key exists; not overwriting a key" >&2; exit 1; }
    (umask 077; openssl genpkey -algorithm ed25519 -out "$key")
    ;;
  pub) [ -r "$key" ] || { echo "cannot read $key" >&2; exit 1; } ;;
  *) usage ;;
esac
# The DER form of an Ed25519 public key ends with the 32 raw key bytes.
openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \n'
echo
