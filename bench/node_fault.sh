#!/usr/bin/env bash
# The node under load and faults, on loopback only: 10,000 idle connections,
# 2,000 slow iperf3 pass-through connections and a slowloris crowd on the web
# front (plus a few clients that pipeline page requests and never read),
# while one real `korvane port` test runs at its default pacing (4 streams at
# 50 Mbit/s). Prints the node's RSS before, during and after the load, the
# test's throughput as a ratio of the same test without load, and iperf3
# through the pass-through as a ratio of iperf3 direct (median of PAIRS).
# Bounded: every phase has a fixed length and the clients a fixed count.
# Prints ratio=... lines; not a pass/fail test.
# Usage: bench/node_fault.sh [build dir]   (or BUILD=dir; PAIRS=3 IPERF_DUR=5 IPERF_RATE=2G ROUNDS=2)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${BUILD:-$root/build}}"
node_bin="$build/bin/korvaned"
cli_bin="$build/bin/korvane"
pairs="${PAIRS:-3}"
iperf_dur="${IPERF_DUR:-5}"
iperf_rate="${IPERF_RATE:-2G}"
idle_conns="${IDLE:-10000}"
slow_conns="${SLOW:-2000}"
loris_conns="${LORIS:-500}"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
trap 'exit 130' INT TERM

for b in "$node_bin" "$cli_bin"; do [[ -x $b ]] || { echo "missing $b" >&2; exit 1; }; done
command -v iperf3 >/dev/null || { echo "iperf3 not installed (scripts/setup.sh)" >&2; exit 1; }
# The load client holds every connection in one process.
ulimit -n "$(ulimit -Hn)"
(( $(ulimit -n) > idle_conns + slow_conns + loris_conns + 256 )) || {
  echo "need more than $((idle_conns + slow_conns + loris_conns + 256)) descriptors (ulimit -Hn)" >&2; exit 1; }

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

iport=$(free_port)
iperf3 -s -B 127.0.0.1 -p "$iport" >"$work/iperf3-server.log" 2>&1 &
iperf_pid=$!
pids+=("$iperf_pid")
kport=$(free_port)
"$node_bin" --id bench --bind 127.0.0.1 --ports "$kport" --iperf3 "127.0.0.1:$iport" 2>"$work/node.log" &
node_pid=$!
pids+=("$node_pid")
wait_listen "$iport"
wait_listen "$kport"

# iperf3 through the pass-through and direct, alternating, unpaced (on 2
# cores a CPU contest between three processes and two) and at a fixed rate
# below that; prints Mbit/s received.
iperf_mbps() {
  local port=$1; shift
  iperf3 -c 127.0.0.1 -p "$port" -t "$iperf_dur" -J "$@" >"$work/i.json" 2>&1 || true
  python3 - "$work/i.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
if "error" in doc:
    sys.exit("iperf3: " + doc["error"])
print(doc["end"]["sum_received"]["bits_per_second"] / 1e6)
PY
  sleep 0.3  # iperf3 -s takes a moment before it accepts the next test
}
: >"$work/iperf"
: >"$work/iperf-paced"
for p in $(seq "$pairs"); do
  through=$(iperf_mbps "$kport")
  direct=$(iperf_mbps "$iport")
  echo "$through $direct" >>"$work/iperf"
  printf '  iperf3 pair %d: through %.0f Mbit/s, direct %.0f Mbit/s\n' "$p" "$through" "$direct" >&2
  through=$(iperf_mbps "$kport" -b "$iperf_rate")
  direct=$(iperf_mbps "$iport" -b "$iperf_rate")
  echo "$through $direct" >>"$work/iperf-paced"
  printf '  iperf3 pair %d at %s: through %.0f Mbit/s, direct %.0f Mbit/s\n' "$p" "$iperf_rate" "$through" "$direct" >&2
done

# One korvane port test at its defaults; prints the download's Mbit/s.
korvane_mbps() {
  "$cli_bin" port "$kport" --to 127.0.0.1 --json --no-color >"$work/k.json" 2>"$work/k.err" || true
  python3 - "$work/k.json" <<'PY'
import json, sys
text = open(sys.argv[1]).read()
doc = json.loads(text[text.index("\n{") + 1:] if not text.startswith("{") else text)
t = [t for t in doc["tests"] if t["dir"] == "down"][-1]
if t.get("reach") != "ok" or t.get("error"):
    sys.exit(f"korvane test failed: {t.get('reach')} {t.get('error', '')}")
print(t["mbps"])
PY
}

sleep 1
rss_idle=$(rss_kib "$node_pid")
alone=$(korvane_mbps)
printf '  korvane port alone: %.1f Mbit/s, node RSS %d KiB\n' "$alone" "$rss_idle" >&2

# The load: idle sockets (reopened when the node's 15 s sniff deadline closes
# them), slow pass-through connections that trickle a byte every 2 s
# (reopened a second after the node closes or refuses them), slowloris
# clients that never finish their request header, and a few clients that
# pipeline page requests and never read. Source addresses 127.0.0.2-9 keep the
# reconnections clear of one address's port range.
cat >"$work/load.py" <<'PY'
import selectors, socket, sys, time
port, idle_n, slow_n, loris_n, seconds, ready = (int(a) if a.isdigit() else a for a in sys.argv[1:7])
sel = selectors.DefaultSelector()
src = [f"127.0.0.{i}" for i in range(2, 10)]
conns = {}          # socket -> kind
due = []            # (time, kind): reopen after a pause
opened = {"idle": 0, "slow": 0, "loris": 0, "deaf": 0}
n = 0

def open_one(kind):
    global n
    n += 1
    s = socket.socket()
    s.setblocking(False)
    s.bind((src[n % len(src)], 0))
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    except OSError:
        s.close(); due.append((time.monotonic() + 1, kind)); return
    conns[s] = [kind, 0.0, 0]
    sel.register(s, selectors.EVENT_READ)
    opened[kind] += 1

def send(s, data):
    try:
        s.send(data)
    except OSError:
        pass

for kind, count in (("idle", idle_n), ("slow", slow_n), ("loris", loris_n), ("deaf", 20)):
    for _ in range(count):
        open_one(kind)
open(ready, "w").write(f"{len(conns)}\n")
end = time.monotonic() + seconds
while time.monotonic() < end:
    now = time.monotonic()
    for s, st in list(conns.items()):
        kind, last, step = st
        if now - last < 1:
            continue
        st[1] = now
        if kind == "slow":
            send(s, b"junk1234" if step == 0 else (b"x" if step % 2 == 0 else b""))
        elif kind == "loris":
            send(s, b"GET /kv/t80 HTTP/1.1\r\nHost: n\r\n" if step == 0 else b"X-a: b\r\n")
        elif kind == "deaf" and step < 3:
            send(s, b"GET /kv/t80 HTTP/1.1\r\nHost: n\r\n\r\n" * 200)
        st[2] = step + 1
    for key, _ in sel.select(timeout=0.2):
        s = key.fileobj
        kind = conns[s][0]
        if kind == "deaf":
            continue  # never reads: its queue stays full
        try:
            data = s.recv(65536)
        except OSError:
            data = b""
        if not data:
            sel.unregister(s); s.close(); del conns[s]
            due.append((time.monotonic() + 1, kind))
    now = time.monotonic()
    for item in [d for d in due if d[0] <= now]:
        due.remove(item)
        open_one(item[1])
print(" ".join(f"{k}={v}" for k, v in opened.items()), file=sys.stderr)
PY
load_secs=30
rounds="${ROUNDS:-2}"
afters=()
for round in $(seq "$rounds"); do
rm -f "$work/ready"
python3 "$work/load.py" "$kport" "$idle_conns" "$slow_conns" "$loris_conns" "$load_secs" "$work/ready" \
  2>"$work/load.log" &
load_pid=$!
pids+=("$load_pid")
for _ in $(seq 600); do [[ -s $work/ready ]] && break; sleep 0.05; done
[[ -s $work/ready ]] || { echo "load never came up" >&2; exit 1; }
sleep 2
# The node's RSS every half second while the test runs; the largest counts.
( while kill -0 "$load_pid" 2>/dev/null; do rss_kib "$node_pid"; sleep 0.5; done ) >"$work/rss" &
sampler=$!
pids+=("$sampler")
loaded=$(korvane_mbps)
open_now=$(ss -Htn state established "sport = :$kport" | wc -l)
rss_during=$(sort -n "$work/rss" | tail -1)
printf '  round %d: korvane port under load: %.1f Mbit/s beside %d open connections, node RSS up to %d KiB\n' \
  "$round" "$loaded" "$open_now" "$rss_during" >&2
wait "$load_pid" || true
kill "$sampler" 2>/dev/null || true
sed 's/^/  load: /' "$work/load.log" >&2
# The node hands freed memory back every 10 s, and the pass-through
# connections left open towards iperf3 drain as iperf3 gets to them: the
# figure after is the node's RSS once it settles (sampled every 2 s, at most
# 60 s), with the seconds it took. A second round shows whether what stays
# is reused or grows with every flood.
rss_after=$(rss_kib "$node_pid")
settled=0
for t in $(seq 2 2 60); do
  sleep 2
  now=$(rss_kib "$node_pid")
  (( now < rss_after )) && { rss_after=$now; settled=$t; }
  (( rss_after - rss_idle <= 20 * 1024 )) && break
done
printf '  round %d: node RSS after the load: %d KiB, reached %d s after it ended\n' "$round" "$rss_after" "$settled" >&2
afters+=("$rss_after")
done

python3 - "$work/iperf" "$work/iperf-paced" "$iperf_rate" "$alone" "$loaded" "$rss_idle" "$rss_during" "${afters[@]}" <<'PY'
import sys
from statistics import median
path, paced_path, rate = sys.argv[1:4]
alone, loaded, idle, during = map(float, sys.argv[4:8])
afters = [float(a) for a in sys.argv[8:]]
after = afters[-1]
def ratios(p):
    pairs = [tuple(map(float, l.split())) for l in open(p) if l.strip()]
    r = [t / d for t, d in pairs if d > 0]
    return median(r), " ".join(f"{x:.2f}" for x in r)
through, spread = ratios(path)
paced, paced_spread = ratios(paced_path)
MiB = 1024
print(f"node RSS: idle {idle / MiB:.1f} MiB, under load {during / MiB:.1f} MiB, "
      f"after each round {', '.join(f'{a / MiB:.1f}' for a in afters)} MiB")
print(f"korvane port: {alone:.1f} Mbit/s alone, {loaded:.1f} Mbit/s under load")
print(f"iperf3 through the pass-through / direct: median {through:.2f} unpaced (pairs: {spread}), "
      f"{paced:.2f} at {rate} (pairs: {paced_spread})")
print(f"ratio=port-under-load/alone {loaded / alone:.2f}")
print(f"ratio=iperf3-passthrough/direct {through:.2f}")
print(f"ratio=iperf3-passthrough/direct@{rate} {paced:.2f}")
def goal(name, ok):
    print(f"goal {name}: {'met' if ok else 'MISSED'}")
goal("node RSS <= 100 MB under load", during <= 100 * MiB)
goal("node RSS back within 20 MB of idle", after - idle <= 20 * MiB)
goal("test keeps >= 0.9x its rate", loaded >= 0.9 * alone)
goal("iperf3 through the pass-through >= 0.9x direct (unpaced)", through >= 0.9)
goal(f"iperf3 through the pass-through >= 0.9x direct (at {rate})", paced >= 0.9)
PY
