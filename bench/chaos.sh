#!/usr/bin/env bash
# Nothing lost while the center fails. For DUR seconds, CLIENTS clients each
# run `korvane port … --publish` in a loop against a fast node on loopback
# (one port, --dur 1s, a node per client), while the center is killed with -9 and started again
# every KILL_EVERY seconds (down DOWN seconds each time, every LONG_EVERY-th
# time LONG_DOWN seconds, longer than the client's retries last) and, every
# FULL_EVERY cycles, its disk is full for FULL_FOR seconds instead (as root: the data
# directory is a tmpfs filled to its last byte; otherwise that part is left
# out and said so). Then the center runs undisturbed and every client runs
# `korvane publish` once.
# Prints the reports measured (runs that ended with a verdict), acknowledged
# (a link printed), stored (report files on the center), saved locally (kept
# by the clients when the chaos ended), published later (links printed by
# `korvane publish`) and still unsent. Not a pass/fail test; the goal is
# measured = stored + still unsent and every acknowledged report stored.
# Usage: bench/chaos.sh [build dir]
#   (DUR=60 CLIENTS=4 KILL_EVERY=3 DOWN=0.5 LONG_EVERY=2 LONG_DOWN=6 FULL_EVERY=4 FULL_FOR=3)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${BUILD:-$root/build}}"
dur="${DUR:-60}"
clients="${CLIENTS:-4}"
kill_every="${KILL_EVERY:-3}"
down="${DOWN:-0.5}"
long_every="${LONG_EVERY:-2}"
long_down="${LONG_DOWN:-6}"
full_every="${FULL_EVERY:-4}"
full_for="${FULL_FOR:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
trap 'exit 130' INT TERM
for b in korvaned korvanectl korvane; do [[ -x $build/bin/$b ]] || { echo "missing $build/bin/$b" >&2; exit 1; }; done

data="$work/data"
mkdir -p "$data"
disk_full=0
if [[ $(id -u) == 0 ]] && mount -t tmpfs -o size=64m,mode=0755 tmpfs "$data" 2>/dev/null; then
  disk_full=1
  cleanup_mount() { umount -l "$data" 2>/dev/null || true; cleanup; }
  trap cleanup_mount EXIT
else
  echo "disk-full phases left out: mounting a tmpfs for the data directory needs root"
fi

# A node per client, so the clients measure side by side instead of queueing.
kports=()
for n in $(seq "$clients"); do
  kports+=("$(free_port)")
  "$build/bin/korvaned" --id "chaos-$n" --bind 127.0.0.1 --ports "${kports[-1]}" --iperf3 "" 2>"$work/node-$n.log" &
  pids+=($!)
  wait_listen "${kports[-1]}"
done

cport=$(free_port)
center="http://127.0.0.1:$cport"
cpid=""
start_center() {
  "$build/bin/korvanectl" --addr "127.0.0.1:$cport" --data "$data" --publish-per-min 0 2>>"$work/center.log" &
  cpid=$!
  pids+=("$cpid")
  wait_listen "$cport"
}
start_center

# The clients: each its own state directory, one run after another until
# the stop file appears; a run's output is kept whole.
client_loop() {
  local n=$1 i=0 kport=$2
  mkdir -p "$work/c$n/state"
  while [[ ! -e $work/stop ]]; do
    i=$((i + 1))
    XDG_STATE_HOME="$work/c$n/state" XDG_CONFIG_HOME="$work/c$n/config" \
      "$build/bin/korvane" port "$kport" --to 127.0.0.1 --dur 1s --streams 1 --publish --center "$center" \
      --no-color >"$work/c$n/run-$i.out" 2>&1 || true
  done
}
for n in $(seq "$clients"); do
  client_loop "$n" "${kports[$((n - 1))]}" &
  pids+=($!)
done
client_pids=("${pids[@]: -$clients}")

# The chaos: kill -9 and start again, or fill the disk for a while.
end=$((SECONDS + dur))
kills=0 fulls=0 cycle=0
while ((SECONDS < end)); do
  sleep "$kill_every"
  cycle=$((cycle + 1))
  if ((disk_full && cycle % full_every == 0)); then
    dd if=/dev/zero of="$data/fill" bs=1M 2>/dev/null || true  # until the tmpfs has no byte left
    sleep "$full_for"
    rm -f "$data/fill"
    fulls=$((fulls + 1))
  else
    kill -9 "$cpid" 2>/dev/null || true
    wait "$cpid" 2>/dev/null || true
    kills=$((kills + 1))
    if ((kills % long_every == 0)); then sleep "$long_down"; else sleep "$down"; fi
    start_center
  fi
done
touch "$work/stop"
for p in "${client_pids[@]}"; do wait "$p" 2>/dev/null || true; done

# A run measured when it printed its verdict; acknowledged when it printed a link.
measured=$(grep -l "^  判定" "$work"/c*/run-*.out | wc -l)
grep -ho "$center/r/[0-9A-F]\{6\}" "$work"/c*/run-*.out | sed 's|.*/r/||' | sort -u >"$work/acked"
acknowledged=$(wc -l <"$work/acked")
unsent_count() { find "$work" -path '*/state/korvane/unsent/*.json' | wc -l; }
saved=$(unsent_count)

# The center undisturbed; every client sends what it kept.
published=0
for n in $(seq "$clients"); do
  XDG_STATE_HOME="$work/c$n/state" XDG_CONFIG_HOME="$work/c$n/config" \
    "$build/bin/korvane" publish --center "$center" --no-color >"$work/c$n/publish.out" 2>&1 || true
  published=$((published + $(grep -c "$center/r/[0-9A-F]\{6\}" "$work/c$n/publish.out" || true)))
done
still=$(unsent_count)
stored=$(find "$data/reports" -maxdepth 1 -name '*.json' | wc -l)
missing=0
while read -r s; do [[ -f $data/reports/$s.json ]] || missing=$((missing + 1)); done <"$work/acked"
lost=$((measured - stored - still))

echo "chaos: ${dur}s, $clients clients, center killed $kills times (down ${down}s, or ${long_down}s every ${long_every} kills), disk full $fulls times (${full_for}s each)"
echo "measured=$measured acknowledged=$acknowledged stored=$stored saved_locally=$saved published_later=$published still_unsent=$still"
full_lines=$(grep -c "No space left on device" "$work/center.log" || true)
echo "center log: $full_lines line(s) about the full disk (once a minute per kind and start)"
echo "acknowledged_but_not_stored=$missing lost=$lost (measured - stored - still unsent; below 0: stored twice)"
if ((lost == 0 && missing == 0)); then
  echo "goal measured = stored + still unsent, every acknowledged report stored: met"
else
  echo "goal measured = stored + still unsent, every acknowledged report stored: MISSED"
fi
