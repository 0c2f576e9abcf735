#!/usr/bin/env bash
# debs_install_test.sh <dir with the three .deb files>
# Installs the packages with dpkg into a throw-away copy of this machine and
# removes them again: in a mount namespace of its own, /usr, /etc and /var are
# overlays whose changes land in a tmpfs, and dpkg runs chrooted there, with
# this machine's package database for their dependencies. Nothing of the
# machine itself is written. Checked: the files and conffile modes, the units
# enabled and verified by systemd-analyze, the completion found by
# bash-completion, then a clean removal and purge.
set -euo pipefail
dir=$(cd "$1" && pwd)
fail() { echo "debs_install: $*" >&2; exit 1; }
if [[ $(id -u) != 0 ]]; then
  echo "debs_install: needs root (mount namespace, overlays, chroot); skipped"
  exit 77
fi
if [[ ${KORVANE_DEBS_NS:-} != 1 ]]; then
  exec env KORVANE_DEBS_NS=1 unshare --mount --propagation private bash "$0" "$@"
fi

work=$(mktemp -d)
mount -t tmpfs tmpfs "$work"
# The namespace takes its mounts along when it ends; the folder is ours to remove.
trap 'umount -R "$work"; rmdir "$work"' EXIT
root="$work/root"
mkdir -p "$root"
for d in usr etc var; do
  mkdir -p "$work/upper/$d" "$work/scratch/$d" "$root/$d"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$work/upper/$d,workdir=$work/scratch/$d" "$root/$d"
done
# /bin, /lib and the like: links into /usr on a merged system, else read-only views.
for d in bin sbin lib lib32 lib64 libx32; do
  if [[ -L /$d ]]; then
    cp -P "/$d" "$root/$d"
  elif [[ -d /$d ]]; then
    mkdir "$root/$d"
    mount --bind -o ro "/$d" "$root/$d"
  fi
done
mkdir -p "$root"/{dev,proc,run,tmp}
mount --bind /dev "$root/dev"
mount -t proc proc "$root/proc"
# man-db would rebuild this machine's whole index on every install.
rm -f "$root/var/lib/man-db/auto-update"
debs=()
for pkg in korvane korvaned korvanectl; do
  deb=("$dir/${pkg}_"*.deb)
  cp "${deb[0]}" "$root/tmp/"
  debs+=("/tmp/$(basename "${deb[0]}")")
done
in_root() { chroot "$root" "$@"; }

out=$(in_root dpkg -i "${debs[@]}" 2>&1) || {
  echo "$out"; fail "dpkg -i failed"; }
grep -i warning <<<"$out" && fail "dpkg -i warned"
for pkg in korvane korvaned korvanectl; do
  [[ $(in_root dpkg-query -W -f='${Status}' "$pkg") == "install ok installed" ]] || fail "$pkg is not installed"
  [[ -x $root/usr/bin/$pkg ]] || fail "/usr/bin/$pkg is missing"
  in_root "$pkg" --version | grep -q "^$pkg v" || fail "the installed $pkg does not run"
  in_root man -w "$pkg" | grep -q "/usr/share/man/man1/$pkg.1.gz" || fail "man does not find $pkg(1)"
done

for pkg in korvaned korvanectl; do
  unit=/usr/lib/systemd/system/$pkg.service
  [[ $(stat -c '%a %U:%G' "$root/etc/default/$pkg") == "600 root:root" ]] ||
    fail "/etc/default/$pkg is $(stat -c '%a %U:%G' "$root/etc/default/$pkg")"
  in_root dpkg-query -W -f='${Conffiles}\n' "$pkg" | grep -q "^ /etc/default/$pkg [0-9a-f]\{32\}$" ||
    fail "/etc/default/$pkg is not a conffile of $pkg"
  # The link may name the unit through /lib, which leads to /usr/lib.
  [[ $(in_root readlink -f "/etc/systemd/system/multi-user.target.wants/$pkg.service") == "$unit" ]] ||
    fail "$pkg.service is not enabled"
  verify=$(in_root systemd-analyze verify "$unit" 2>&1) || { echo "$verify"; fail "systemd-analyze rejects $pkg.service"; }
  [[ -z $verify ]] || { echo "$verify"; fail "systemd-analyze warns about $pkg.service"; }
done
# The center's data directory is the state directory systemd makes for its dynamic user.
grep -qx 'StateDirectory=korvanectl' "$root/usr/lib/systemd/system/korvanectl.service" &&
  grep -q -- '--data /var/lib/korvanectl ' "$root/usr/lib/systemd/system/korvanectl.service" ||
  fail "korvanectl.service keeps its data elsewhere than its state directory"
# bash-completion loads korvane's completion when korvane is first completed.
in_root bash -c 'source /usr/share/bash-completion/bash_completion && _completion_loader korvane; complete -p korvane' |
  grep -q -- '-F _korvane korvane$' || fail "bash-completion does not find korvane's completion"
echo "debs_install: installed; files, conffile modes, enabled units, unit verification and completion as expected"

out=$(in_root dpkg -r korvane korvaned korvanectl 2>&1) || { echo "$out"; fail "dpkg -r failed"; }
grep -i warning <<<"$out" && fail "dpkg -r warned"
for pkg in korvane korvaned korvanectl; do
  [[ ! -e $root/usr/bin/$pkg ]] || fail "/usr/bin/$pkg stayed after removal"
done
# Removal keeps the services' configuration (the client has none and is gone).
[[ -f $root/etc/default/korvaned && -f $root/etc/default/korvanectl ]] || fail "removal took the configuration"
out=$(in_root dpkg -P korvaned korvanectl 2>&1) || { echo "$out"; fail "dpkg -P failed"; }
grep -i warning <<<"$out" && fail "dpkg -P warned"
for pkg in korvane korvaned korvanectl; do
  status=$(in_root dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ -z $status || $status == *not-installed ]] || fail "$pkg is still '$status'"
done

# After the purge no file of ours is left anywhere: only the package
# database, dpkg's log and man's cache of the pages read above changed.
left=$(cd "$work/upper" && find . -mindepth 1 \( -path ./var/lib/dpkg -o -path ./var/log -o -path ./var/cache/man \) -prune -o -print |
  grep -i korvane || true)
[[ -z $left ]] || { echo "$left"; fail "the purge left these behind"; }
echo "debs_install: removed and purged without a trace"
