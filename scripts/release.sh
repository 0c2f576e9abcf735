#!/usr/bin/env bash
# Publishes a release into a center's download directory (korvanectl --dl):
# builds the programs with a stamp and the signer's public key (reusing the
# build tree), packs korvane-linux-amd64.tar.gz (korvane, korvaned,
# korvanectl) and, from the same build, the Debian packages korvane,
# korvaned and korvanectl (scripts/debs.sh), records their version in
# .release.json and writes update.json, the manifest signed with the Ed25519
# private key. Only a build makes the Debian packages: with --bin or
# --archive there is no build tree to pack them from.
#
#   scripts/release.sh --key signer.pem --out /srv/korvane/dl [options]
#     --stamp YYYYMMDDhhmmss   build stamp (UTC); default: now
#     --build DIR              build tree to reuse; default: build
#     --bin DIR                pack the programs already in DIR instead of building
#     --archive FILE           sign this archive as it is instead of packing one
#     --member NAME            the client's name inside the archive; default: korvane
#     --version TEXT           default: v0.12.<stamp>
#     --notes TEXT             release notes, one line
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
key="" out="" stamp="" build="$root/build" bin="" archive="" member="korvane" version="" notes=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key="$2" ;;
    --out) out="$2" ;;
    --stamp) stamp="$2" ;;
    --build) build="$2" ;;
    --bin) bin="$2" ;;
    --archive) archive="$2" ;;
    --member) member="$2" ;;
    --version) version="$2" ;;
    --notes) notes="$2" ;;
    *) echo "release: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ -n "$key" ] && [ -n "$out" ] || { echo "release: --key and --out are required" >&2; exit 2; }
[ -n "$stamp" ] || stamp="$(date -u +%Y%m%d%H%M%S)"
[[ "$stamp" =~ ^[0-9]{14}$ ]] || { echo "release: stamp must be 14 digits" >&2; exit 2; }
[ -n "$version" ] || version="v0.12.$stamp"
pub="$("$root/scripts/release_key.sh" pub "$key")"
mkdir -p "$out"

# JSON string contents: backslash and quote escaped; control characters refused.
json_text() {
  if printf '%s' "$1" | LC_ALL=C grep -q '[[:cntrl:]]'; then
    echo "release: control characters in \"$1\"" >&2; exit 2
  fi
  printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g'
}

debs=()
if [ -n "$archive" ]; then
  name="$(basename "$archive")"
  [ "$(cd "$(dirname "$archive")" && pwd)/$name" = "$(cd "$out" && pwd)/$name" ] || cp "$archive" "$out/$name"
else
  if [ -z "$bin" ]; then
    cmake -S "$root" -B "$build" -DKORVANE_BUILD_STAMP="$stamp" -DKORVANE_RELEASE_KEY="$pub" >/dev/null
    # korvane_docs: the manual pages and completion the Debian packages carry.
    cmake --build "$build" -j"$(nproc)" --target korvane korvaned korvanectl korvane_docs
    bin="$build/bin"
    made="$("$root/scripts/debs.sh" --build "$build" --out "$out")"
    mapfile -t debs <<<"$made"
  fi
  name="korvane-linux-amd64.tar.gz"
  stage="$(mktemp -d)"
  trap 'rm -rf "$stage"' EXIT
  # Stripped: users need the programs, not their line tables.
  for p in korvane korvaned korvanectl; do install -s -m 0755 "$bin/$p" "$stage/$p"; done
  [ "$member" = korvane ] || mv "$stage/korvane" "$stage/$member"
  tar -czf "$out/$name" --owner=0 --group=0 --numeric-owner -C "$stage" "$member" korvaned korvanectl
fi
size="$(stat -c %s "$out/$name")"
sha="$(sha256sum "$out/$name" | cut -d' ' -f1)"

# .release.json: the version of this release's files beside the other entries already there.
manifest="$out/.release.json"
entries="" ours=()
for file in "$name" "${debs[@]}"; do
  file="$(json_text "$(basename "$file")")"
  entries="$entries${entries:+,}\"$file\":{\"version\":\"$(json_text "$version")\"}"
  ours+=(-e "\"$file\":")
done
if [ -s "$manifest" ]; then
  others="$(sed -e 's/^[[:space:]]*{//' -e 's/}[[:space:]]*$//' "$manifest" | tr '\n' ' ' |
    grep -o '"[^"]*":[[:space:]]*{[^}]*}' | grep -v -F "${ours[@]}" | paste -sd, - || true)"
  [ -z "$others" ] || entries="$others,$entries"
fi
printf '{%s}\n' "$entries" >"$manifest.tmp" && mv "$manifest.tmp" "$manifest"

# update.json: the signature covers the payload's exact bytes.
published="$(date -u +%Y-%m-%dT%H:%M:%SZ)"
payload="{\"version\":\"$(json_text "$version")\",\"stamp\":\"$stamp\",\"published\":\"$published\""
[ -z "$notes" ] || payload="$payload,\"notes\":\"$(json_text "$notes")\""
payload="$payload,\"files\":[{\"app\":\"cli\",\"os\":\"linux\",\"arch\":\"amd64\",\"name\":\"$(json_text "$name")\",\"member\":\"$(json_text "$member")\",\"sha256\":\"$sha\",\"size\":$size}]}"
tmp="$(mktemp -d)"
printf '%s' "$payload" >"$tmp/payload"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$tmp/payload" -out "$tmp/sig"
sig="$(od -An -v -tx1 "$tmp/sig" | tr -d ' \n')"
rm -rf "$tmp"
printf '{"payload":"%s","sig":"%s"}\n' "$(json_text "$payload")" "$sig" >"$out/update.json.tmp"
mv "$out/update.json.tmp" "$out/update.json"
echo "release: $name $size bytes sha256 $sha, $version (key $pub)"
for deb in "${debs[@]}"; do echo "release: $(basename "$deb")"; done
