#!/usr/bin/env bash
# Debian packages korvane, korvaned and korvanectl from a build tree, with
# nothing compiled again: each program's install component (program, unit,
# manual page, completion) is installed into a tree of its own, the Debian
# files of dist/debian are added, and dpkg-deb packs the tree. Prints the
# path of each package made.
#
#   scripts/debs.sh [--build DIR] [--out DIR]
#     --build DIR   the built tree; default: build
#     --out DIR     where the .deb files go; default: <build>/debs
#
# The Maintainer field is KORVANE_DEB_MAINTAINER when set. A folder
# dist/debian/<package>.files is copied into its package as it stands (a
# sysctl.d file, say).
set -euo pipefail
umask 022
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build" out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2" ;;
    --out) out="$2" ;;
    *) echo "debs: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
build="$(cd "$build" && pwd)"
[ -n "$out" ] || out="$build/debs"
mkdir -p "$out"
meta="$root/dist/debian"
maintainer="${KORVANE_DEB_MAINTAINER:-korvane developers <packages@korvane.example.com>}"
arch="$(dpkg --print-architecture)"

# The programs' own version: v0.12.<stamp> for a release, v0.12.<stamp>-dev
# or v0.12.0-dev otherwise; a development build sorts below its release.
version="$("$build/bin/korvane" --version | awk '{print $2}')"
[[ "$version" =~ ^v([0-9]+\.[0-9]+\.[0-9]+)(-dev)?$ ]] || { echo "debs: unexpected version '$version'" >&2; exit 1; }
debversion="${BASH_REMATCH[1]}${BASH_REMATCH[2]:+~dev}"
# The changelog's date is the build stamp's, so the same build packs the same.
stamp="$(sed -n 's/^v[0-9]*\.[0-9]*\.\([0-9]\{14\}\).*/\1/p' <<<"$version")"
if [ -n "$stamp" ]; then
  when="$(date -u -R -d "${stamp:0:8} ${stamp:8:2}:${stamp:10:2}:${stamp:12:2}")"
else
  when="$(date -u -R)"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# dpkg-shlibdeps wants to run beside debian/control, on debian/<package>/.
mkdir -p "$work/debian"
printf 'Source: korvane\n' >"$work/debian/control"

package() {
  local pkg=$1 tree="$work/debian/$1"
  DESTDIR="$tree" cmake --install "$build" --prefix /usr --component "$pkg" >/dev/null
  # As Debian strips a program: symbols, debug data and the compiler's notes go.
  strip --remove-section=.comment --remove-section=.note "$tree/usr/bin/$pkg"
  install -d "$tree/DEBIAN" "$tree/usr/share/doc/$pkg"
  install -m 0644 "$meta/copyright" "$tree/usr/share/doc/$pkg/copyright"
  printf '%s (%s) unstable; urgency=medium\n\n  * Built from the korvane sources, %s.\n\n -- %s  %s\n' \
    "$pkg" "$debversion" "$version" "$maintainer" "$when" | gzip -9n >"$tree/usr/share/doc/$pkg/changelog.gz"
  if [ -f "$meta/$pkg.lintian-overrides" ]; then
    install -D -m 0644 "$meta/$pkg.lintian-overrides" "$tree/usr/share/lintian/overrides/$pkg"
  fi
  # A service: its options file (it holds secrets) and the systemd helper's scripts.
  if [ -f "$meta/$pkg.default" ]; then
    install -D -m 0600 "$meta/$pkg.default" "$tree/etc/default/$pkg"
    echo "/etc/default/$pkg" >"$tree/DEBIAN/conffiles"
    for script in postinst prerm postrm; do
      sed "s/@UNIT@/$pkg.service/g" "$meta/service.$script" >"$tree/DEBIAN/$script"
      chmod 0755 "$tree/DEBIAN/$script"
    done
  fi
  # Anything else the package carries as it stands (say a sysctl.d file).
  if [ -d "$meta/$pkg.files" ]; then
    cp -R --no-preserve=ownership "$meta/$pkg.files/." "$tree/"
  fi

  local depends
  depends="$(cd "$work" && dpkg-shlibdeps -O "$tree/usr/bin/$pkg" | sed -n 's/^shlibs:Depends=//p')"
  {
    printf 'Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: %s\n' "$pkg" "$debversion" "$arch" "$maintainer"
    printf 'Installed-Size: %s\nDepends: %s\n' "$(du -sk --exclude=DEBIAN "$tree" | cut -f1)" "$depends"
    cat "$meta/$pkg.control"
  } >"$tree/DEBIAN/control"
  (cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
    >"$tree/DEBIAN/md5sums"

  local deb="$out/${pkg}_${debversion}_${arch}.deb"
  dpkg-deb --root-owner-group --build "$tree" "$deb" >/dev/null
  echo "$deb"
}

for pkg in korvane korvaned korvanectl; do
  package "$pkg"
done
