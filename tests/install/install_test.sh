#!/usr/bin/env bash
# install_test.sh <build dir>
# Installs into a DESTDIR, verifies the systemd units, then starts the
# installed korvaned exactly as its unit's ExecStart, User and capabilities
# say (through setpriv, since systemd is not the init process here), in a
# network namespace on a port below 1024, against the installed center on the
# namespace's loopback: the node must register and answer a real test.
set -euo pipefail
build=$(cd "$1" && pwd)
if [[ $(id -u) != 0 ]]; then
  echo "install_units: needs root (network namespace, setpriv); skipped"
  exit 77
fi

work=$(mktemp -d)
chmod 755 "$work"  # the node runs the installed binary as its own user
ns="kvinst$$"
pids=()
cleanup() {
  for pid in "${pids[@]}" $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install_units: $*" >&2; for f in "$work"/*.log; do [[ -f $f ]] && { echo "--- $f"; cat "$f"; }; done; exit 1; }

dest="$work/root"
DESTDIR="$dest" cmake --install "$build" --prefix /usr/local >"$work/install.out"
for prog in korvane korvaned korvanectl; do
  [[ -x "$dest/usr/local/bin/$prog" ]] || fail "bin/$prog was not installed"
done
units="$dest/usr/local/lib/systemd/system"
# The targets the units depend on (sysinit.target and the like) come from the host's systemd.
mkdir -p "$dest/usr/lib/systemd"
cp -r /usr/lib/systemd/system "$dest/usr/lib/systemd/"
for unit in korvaned.service korvanectl.service; do
  [[ -f "$units/$unit" ]] || fail "$unit was not installed"
  # Its Documentation= page is looked up by man, which is told where this install put the pages.
  MANPATH="$dest/usr/local/share/man" systemd-analyze verify --root="$dest" "$units/$unit" >"$work/verify.out" 2>&1 || {
    cat "$work/verify.out"; fail "systemd-analyze verify rejected $unit"; }
  [[ -s "$work/verify.out" ]] && { cat "$work/verify.out"; fail "systemd-analyze verify warned about $unit"; }
  exposure=$(systemd-analyze security --offline=true --root="$dest" "$units/$unit" 2>&1 |
    sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
  echo "$unit: exposure $exposure"
  [[ -n "$exposure" ]] || fail "no exposure rating for $unit"
  awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }' || fail "$unit rated $exposure (want at most 2.5)"
done

# What the node's unit says, read from the installed file.
unit="$units/korvaned.service"
value() { sed -n "s/^$1=//p" "$unit" | tail -n1; }
exec_start=$(value ExecStart)
[[ "$exec_start" == /usr/local/bin/korvaned* ]] || fail "ExecStart is '$exec_start'"
[[ $(value DynamicUser) == yes && -n $(value User) ]] || fail "the node's unit has no dedicated user"
ambient=$(value AmbientCapabilities)
[[ "$ambient" == "CAP_NET_BIND_SERVICE CAP_NET_ADMIN" ]] || fail "ambient capabilities are '$ambient'"
caps=$(tr 'A-Z' 'a-z' <<<"$ambient" | sed 's/cap_/+/g; s/ /,/g')
value RestrictAddressFamilies | grep -qw AF_NETLINK || fail "AF_NETLINK is not allowed"

ip netns add "$ns"
ip -n "$ns" link set lo up
in_ns() { ip netns exec "$ns" "$@"; }

token=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
center="http://127.0.0.1:8080"
# Started directly, not through in_ns, so that the job is the program (ip execs it).
ip netns exec "$ns" "$dest/usr/local/bin/korvanectl" --addr 127.0.0.1:8080 --data "$work/data" --token "$token" \
  --origin "$center" 2>"$work/center.log" &
pids+=($!)
# The node registers once at start and then on its own period: start it only
# once the center takes connections.
for _ in $(seq 100); do
  ip netns exec "$ns" bash -c 'exec 3<>/dev/tcp/127.0.0.1/8080' 2>/dev/null && break
  sleep 0.1
done

# A dynamic user is an unused ID; no name needed for setpriv.
uid=61842
args=(--id inst-node --host 127.0.0.1 --bind 127.0.0.1 --ports 443 --iperf3 "" --center "$center" --token "$token")
read -r -a cmd <<<"${exec_start/\$KORVANED_ARGS/}"
cmd[0]="$dest${cmd[0]}"
# The background job is the node itself (ip and setpriv exec it), so that
# its /proc entry shows what the node got.
ip netns exec "$ns" setpriv --reuid="$uid" --regid="$uid" --clear-groups --no-new-privs \
  --inh-caps="-all,$caps" --ambient-caps="-all,$caps" --bounding-set="-all,$caps" \
  "${cmd[@]}" "${args[@]}" 2>"$work/node.log" &
node_pid=$!
pids+=($node_pid)

for _ in $(seq 100); do
  grep -q "range mode:" "$work/node.log" && break
  kill -0 "$node_pid" 2>/dev/null || fail "the node ended"
  sleep 0.1
done
status_file="/proc/$node_pid/status"
# setpriv execs the node, so the PID is the node's own.
[[ $(sed -n 's/^Uid:\s*\([0-9]*\).*/\1/p' "$status_file") == "$uid" ]] || fail "the node does not run as $uid"
amb=$(sed -n 's/^CapAmb:\s*//p' "$status_file")
eff=$(sed -n 's/^CapEff:\s*//p' "$status_file")
want=$(printf '%016x' $(((1 << 10) | (1 << 12))))
[[ "$amb" == "$want" && "$eff" == "$want" ]] || fail "capabilities ambient $amb effective $eff, want $want"

client="$dest/usr/local/bin/korvane"
for _ in $(seq 100); do
  in_ns "$client" nodes --center "$center" --no-color 2>/dev/null | grep -q inst-node && break
  sleep 0.1
done
in_ns "$client" nodes --center "$center" --no-color | grep -q inst-node || fail "the node did not register"
status=0
in_ns "$client" port 443 --to inst-node --center "$center" --dur 2s --json >"$work/report.json" 2>"$work/port.log" ||
  status=$?
[[ $status == 0 ]] || { cat "$work/port.log"; fail "korvane port 443 exited $status"; }
grep -q '"reach": *"ok"' "$work/report.json" || { cat "$work/report.json"; fail "the test on port 443 did not run"; }
echo "install_units: installed, units verified, node on port 443 as uid $uid with caps $amb registered and answered"
