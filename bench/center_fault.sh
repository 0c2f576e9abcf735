#!/usr/bin/env bash
# The center under load and fault: in each round wrk reads a report page
# alone, then while 1,000 connections trickle POST bodies far below the
# progress rule (each one reconnecting when the center cuts it). Prints the
# center's RSS before, during and after, and the loaded page rate as a ratio
# of the unloaded one in the same run. Loopback only; bounded in time and count.
# Not a pass/fail test. Goals: ratio >= 0.8, RSS < 200 MB throughout.
# Usage: bench/center_fault.sh [build dir]   (DUR=10s CONNS=32 TRICKLERS=1000 ROUNDS=3)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build}/bin/korvanectl"
dur="${DUR:-10s}"
conns="${CONNS:-32}"
tricklers="${TRICKLERS:-1000}"
rounds="${ROUNDS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

cport=$(free_port)
"$bin" --addr "127.0.0.1:$cport" --data "$work/data" 2>"$work/center.log" &
cpid=$!
pids+=("$cpid")
center="http://127.0.0.1:$cport"
for _ in $(seq 100); do curl -fs "$center/api/web/ping" >/dev/null && break; sleep 0.05; done

report=$(sample_report)
short=$(curl -fs -X POST --data-binary "$report" "$center/api/reports" | python3 -c 'import json,sys; print(json.load(sys.stdin)["short"])')
page="$center/r/$short"
curl -fs "$page" >/dev/null  # rendered once, then served from the cache

# Opens `tricklers` connections that each declare an 8 MiB body and send 16
# bytes a second; a connection the center cuts is replaced. Stops after the
# given seconds and prints how many it opened and how many were cut.
cat >"$work/trickle.py" <<'PY'
import selectors, socket, sys, time
port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
head = (b"POST /api/reports HTTP/1.1\r\nHost: center.test\r\nContent-Type: application/json\r\n"
        b"Content-Length: 8388608\r\n\r\n{\"title\":\"")
sel = selectors.DefaultSelector()
opened = cut = 0
def open_one():
    global opened
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    s.send(head)
    sel.register(s, selectors.EVENT_READ)
    opened += 1
    return s
socks = [open_one() for _ in range(count)]
print("ready", flush=True)
end = time.monotonic() + seconds
while time.monotonic() < end:
    tick = time.monotonic() + 1
    for i, s in enumerate(socks):
        try:
            s.send(b"a" * 16)
        except OSError:
            pass
    while time.monotonic() < tick:
        for key, _ in sel.select(timeout=max(0, tick - time.monotonic())):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if data:
                continue
            sel.unregister(s)
            s.close()
            cut += 1
            socks[socks.index(s)] = open_one()
print(f"tricklers={count} opened={opened} cut_by_center={cut}", flush=True)
PY

# Rounds of (page alone, page with the tricklers): other work on the machine
# drifts, so each round gives its own ratio and the median is the figure.
secs=${dur%s}
: >"$work/rss.during"
: >"$work/rounds"
for round in $(seq "$rounds"); do
  unloaded=$(wrk -t2 -c"$conns" -d"$dur" "$page" 2>&1 | rps)
  [ "$round" = 1 ] && rss_before=$(rss_kib "$cpid")
  python3 "$work/trickle.py" "$cport" "$tricklers" "$((secs + 4))" >"$work/trickle.out" &
  tpid=$!
  pids+=("$tpid")
  for _ in $(seq 600); do grep -q ready "$work/trickle.out" 2>/dev/null && break; sleep 0.05; done
  sleep 1
  ( while kill -0 "$tpid" 2>/dev/null; do rss_kib "$cpid"; sleep 0.2; done ) >>"$work/rss.during" &
  sampler=$!
  loaded=$(wrk -t2 -c"$conns" -d"$dur" "$page" 2>&1 | rps)
  wait "$tpid" || true
  wait "$sampler" 2>/dev/null || true
  echo "round=$round page_rps unloaded=$unloaded loaded=$loaded $(grep tricklers= "$work/trickle.out")"
  echo "$unloaded $loaded" >>"$work/rounds"
done
sleep 2
rss_max=$(sort -n "$work/rss.during" | tail -1)
rss_after=$(rss_kib "$cpid")

echo "conns=$conns dur=$dur rounds=$rounds"
echo "center_rss_kib before=$rss_before during_max=$rss_max after=$rss_after"
python3 - "$work/rounds" "$rss_max" <<'PY'
import statistics, sys
rounds = [tuple(map(float, line.split())) for line in open(sys.argv[1])]
ratios = sorted(l / u for u, l in rounds)
print(f"ratio=page_loaded/unloaded {statistics.median(ratios):.2f} (median of {len(ratios)}; "
      f"min {ratios[0]:.2f}, max {ratios[-1]:.2f}; goal >= 0.80)")
print(f"center_rss_max_mb {float(sys.argv[2]) / 1024:.1f} (goal < 200)")
PY
grep -h "connection limit" "$work/center.log" || true
