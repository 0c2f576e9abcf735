#!/usr/bin/env bash
# debs_check.sh <dir with the three .deb files>
# The packages as scripts/debs.sh makes them: lintian finds no error and no
# warning that is not overridden with a reason; each package holds exactly its
# files with their modes (the options files, which hold secrets, 0600 and
# conffiles); the services carry the systemd helper's scripts and the client
# none; the programs are stripped; and Depends names exactly the packages of
# the shared libraries the program loads.
set -euo pipefail
dir=$1
fail() { echo "debs_check: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
linker_cache=$(ldconfig -p)

deb_of() {
  local found=("$dir/$1"_*.deb)
  [[ ${#found[@]} == 1 && -f ${found[0]} ]] || fail "no single $1 package in $dir"
  echo "${found[0]}"
}

if ! out=$(lintian --allow-root --fail-on error,warning "$(deb_of korvane)" "$(deb_of korvaned)" "$(deb_of korvanectl)" 2>&1); then
  echo "$out"
  fail "lintian found errors or warnings"
fi
echo "debs_check: lintian: no errors, no warnings${out:+ ($out)}"

# Mode, owner and path of every file (directories aside) in a package.
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort; }

expected_files() {
  local pkg=$1
  {
    echo "-rwxr-xr-x root/root ./usr/bin/$pkg"
    echo "-rw-r--r-- root/root ./usr/share/man/man1/$pkg.1.gz"
    echo "-rw-r--r-- root/root ./usr/share/doc/$pkg/changelog.gz"
    echo "-rw-r--r-- root/root ./usr/share/doc/$pkg/copyright"
    if [[ $pkg == korvane ]]; then
      echo "-rw-r--r-- root/root ./usr/share/bash-completion/completions/korvane"
    else
      echo "-rw------- root/root ./etc/default/$pkg"
      echo "-rw-r--r-- root/root ./usr/lib/systemd/system/$pkg.service"
      echo "-rw-r--r-- root/root ./usr/share/lintian/overrides/$pkg"
    fi
  } | sort
}

for pkg in korvane korvaned korvanectl; do
  deb=$(deb_of "$pkg")
  diff <(expected_files "$pkg") <(files_of "$deb") || fail "$pkg holds other files than expected"
  [[ $(dpkg-deb -f "$deb" Package) == "$pkg" ]] || fail "$deb is not the package $pkg"

  dpkg-deb -R "$deb" "$work/$pkg"
  ctrl="$work/$pkg/DEBIAN"
  if [[ $pkg == korvane ]]; then
    for script in conffiles postinst prerm postrm; do
      [[ ! -e $ctrl/$script ]] || fail "the client carries $script"
    done
  else
    [[ $(cat "$ctrl/conffiles") == "/etc/default/$pkg" ]] || fail "$pkg conffiles: $(cat "$ctrl/conffiles")"
    for script in postinst prerm postrm; do
      [[ -x $ctrl/$script ]] || fail "$pkg has no $script"
      sh -n "$ctrl/$script" || fail "$pkg $script is not valid sh"
      grep -q "'$pkg.service'" "$ctrl/$script" || fail "$pkg $script does not name $pkg.service"
    done
    unit="$work/$pkg/usr/lib/systemd/system/$pkg.service"
    grep -qx "ExecStart=/usr/bin/$pkg .*" "$unit" || fail "$pkg.service does not start /usr/bin/$pkg"
    grep -qx "Documentation=man:$pkg(1)" "$unit" || fail "$pkg.service does not name its manual page"
  fi

  program="$work/$pkg/usr/bin/$pkg"
  if readelf -S "$program" | grep -q -e '\.symtab' -e '\.debug_'; then fail "$pkg: /usr/bin/$pkg is not stripped"; fi

  # The packages that hold the libraries the program needs, as the dynamic
  # linker finds them; Depends must name these and nothing else.
  paths=()
  for lib in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(awk -v l="$lib" '$1 == l && /x86-64/ { print $NF; exit }' <<<"$linker_cache")
    [[ -n $path ]] || fail "$pkg needs $lib, which is not installed"
    # The package database may name the file by either side of the /lib -> /usr/lib link.
    paths+=("$path" "$(readlink -f "$path")")
  done
  owners=$(dpkg -S "${paths[@]}" 2>/dev/null || true)
  for ((i = 0; i < ${#paths[@]}; i += 2)); do
    grep -q -e ": ${paths[i]}$" -e ": ${paths[i + 1]}$" <<<"$owners" || fail "no package holds ${paths[i]}"
  done
  wanted=$(cut -d: -f1 <<<"$owners" | sort -u)
  depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | awk '{ print $1 }' | sort -u)
  [[ "$depends" == "$wanted" ]] || fail "$pkg Depends names [$(echo $depends)], its libraries come from [$(echo $wanted)]"
  echo "debs_check: $pkg: $(files_of "$deb" | wc -l) files as expected; Depends: $(dpkg-deb -f "$deb" Depends)"
done
