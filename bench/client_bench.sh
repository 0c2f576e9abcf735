#!/usr/bin/env bash
# korvane port against iperf3 on loopback in the same run: TCP download and
# upload on 1 and 4 streams, UDP download of 1200-byte datagrams, and the
# pacing error of a paced 1-stream download, and a UDP download paced at
# 4 Gbit/s on both sides. Runs alternate (korvane, iperf3,
# korvane, ...) and every figure is the median over PAIRS pairs.
# CPU is user+system time: /proc/<pid>/stat deltas for the two long-lived
# servers, the clients' own rusage (GNU time, wait4) for the two clients.
# Prints ratio=... lines; not a pass/fail test.
# Usage: bench/client_bench.sh [build dir]   (or BUILD=dir; DUR=8 PAIRS=3 by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${BUILD:-$root/build}}"
node_bin="$build/bin/korvaned"
cli_bin="$build/bin/korvane"
dur="${DUR:-8}"     # whole seconds: iperf3's -t takes no fraction
pairs="${PAIRS:-3}"
udp_rate="${UDP_RATE:-40G}"  # far above what loopback carries: iperf3 sends flat out
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
trap 'exit 130' INT TERM

for b in "$node_bin" "$cli_bin"; do [[ -x $b ]] || { echo "missing $b" >&2; exit 1; }; done
command -v iperf3 >/dev/null || { echo "iperf3 not installed (scripts/setup.sh)" >&2; exit 1; }

# utime+stime of a process in clock ticks; the fields after "(comm) " are counted from state.
cpu_ticks() { awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$1/stat"; }
tck=$(getconf CLK_TCK)

kport=$(free_port)
"$node_bin" --id bench --bind 127.0.0.1 --ports "$kport" --iperf3 "" 2>"$work/node.log" &
node_pid=$!
pids+=("$node_pid")
iport=$(free_port)
iperf3 -s -B 127.0.0.1 -p "$iport" >"$work/iperf3-server.log" 2>&1 &
iperf_pid=$!
pids+=("$iperf_pid")
wait_listen "$kport"
wait_listen "$iport"

cat >"$work/parse.py" <<'PY'
# Prints "mbps bytes loss_pct cv" of one run from the tool's JSON report; cv
# is the variation of korvane's 100 ms samples from 1 s on without the last
# (partial) one, 0 for iperf3.
import json, statistics, sys
tool, direction, path = sys.argv[1:4]
text = open(path).read()
if tool == "korvane":  # the report follows the result rows on stdout
    doc = json.loads(text[text.index("\n{") + 1:] if not text.startswith("{") else text)
    t = [t for t in doc["tests"] if t["dir"] == direction][-1]
    if t.get("reach") != "ok" or t.get("error"):
        sys.exit(f"korvane test failed: {t.get('reach')} {t.get('error', '')}")
    xs = [x["mbps"] for x in t.get("samples", []) if x["t_ms"] >= 1000][:-1]
    cv = statistics.stdev(xs) / statistics.fmean(xs) if len(xs) > 2 and statistics.fmean(xs) > 0 else 0
    print(t["mbps"], t["bytes"], t.get("loss_pct", 0), f"{cv:.4f}")
else:
    doc = json.loads(text)
    if "error" in doc:
        sys.exit("iperf3: " + doc["error"])
    end = doc["end"]
    s = end.get("sum_received", end.get("sum"))  # what arrived, the figure korvane reports
    print(s["bits_per_second"] / 1e6, s["bytes"], s.get("lost_percent", 0), 0)
PY

results="$work/results"
: >"$results"
# record TAG PAIR TOOL DIR SERVER_PID JSON_FILE CPU_BEFORE: appends one result line.
record() {
  local tag=$1 pair=$2 tool=$3 dir=$4 spid=$5 json=$6 before=$7 after figures client
  after=$(cpu_ticks "$spid")
  # GNU time puts a "Command exited with non-zero status" line first.
  read -r user sys < <(tail -n 1 "$work/time")
  client=$(python3 -c "print($user + $sys)")
  if ! figures=$(python3 "$work/parse.py" "$tool" "$dir" "$json"); then
    echo "$tag pair $pair: $tool run failed" >&2
    return
  fi
  local server=$(python3 -c "print(($after - $before) / $tck)")
  echo "$tag $pair $tool $figures $client $server" >>"$results"
  awk -v t="$tag" -v w="$tool" -v c="$client" -v s="$server" \
    '{printf "  %-11s %-7s %6.0f Mbps  loss %5.2f%%  cpu client %.2fs server %.2fs\n", t, w, $1, $3, c, s}' <<<"$figures" >&2
}

# run_korvane TAG PAIR DIR korvane-port-options...
run_korvane() {
  local tag=$1 pair=$2 dir=$3; shift 3
  local before; before=$(cpu_ticks "$node_pid")
  /usr/bin/time -f '%U %S' -o "$work/time" \
    "$cli_bin" port "$kport" --to 127.0.0.1 --json --no-color --dur "${dur}s" "$@" >"$work/k.json" 2>"$work/k.err" || true
  record "$tag" "$pair" korvane "$dir" "$node_pid" "$work/k.json" "$before"
}

# run_iperf TAG PAIR DIR iperf3-client-options...
run_iperf() {
  local tag=$1 pair=$2 dir=$3; shift 3
  local before; before=$(cpu_ticks "$iperf_pid")
  /usr/bin/time -f '%U %S' -o "$work/time" \
    iperf3 -c 127.0.0.1 -p "$iport" -t "$dur" -J "$@" >"$work/i.json" 2>"$work/i.err" || true
  record "$tag" "$pair" iperf3 "$dir" "$iperf_pid" "$work/i.json" "$before"
  sleep 0.3  # iperf3 -s takes a moment before it accepts the next test
}

echo "korvaned :$kport, iperf3 -s :$iport, dur=${dur}s pairs=$pairs" >&2
for n in 1 4; do
  for p in $(seq "$pairs"); do
    run_korvane "tcp-down-$n" "$p" down --streams "$n" --rate-mbps 0
    run_iperf "tcp-down-$n" "$p" down -P "$n" -R
  done
done
# Upload runs after the port's download; a 1 Mbps download keeps that part's
# CPU negligible, and TCP uploads are unpaced whatever --rate-mbps says.
for n in 1 4; do
  for p in $(seq "$pairs"); do
    run_korvane "tcp-up-$n" "$p" up --streams "$n" --rate-mbps 1 --up
    run_iperf "tcp-up-$n" "$p" up -P "$n"
  done
done
for r in 50 100 1000; do
  for p in $(seq "$pairs"); do
    run_korvane "pace-$r" "$p" down --streams 1 --rate-mbps "$r"
  done
done
# UDP last: a UDP test holds the node's lease until it lapses, so a later
# korvane test waits in the node's queue (time that no figure counts).
for p in $(seq "$pairs"); do
  run_korvane udp-down-1 "$p" down --udp --streams 1 --rate-mbps 0
  run_iperf udp-down-1 "$p" down -u -R -l 1200 -b "$udp_rate"
done
# Both asked for the same high rate: what each delivers of it, and at what loss.
for p in $(seq "$pairs"); do
  run_korvane udp-4g "$p" down --udp --streams 1 --rate-mbps 4000
  run_iperf udp-4g "$p" down -u -R -l 1200 -b 4G
done

python3 - "$results" "$dur" "$pairs" <<'PY'
import sys
from collections import defaultdict
from statistics import median
path, dur, pairs = sys.argv[1], sys.argv[2], int(sys.argv[3])
GB = 1 << 30
runs = defaultdict(dict)  # (tag, pair) -> tool -> figures
for line in open(path):
    tag, pair, tool, mbps, nbytes, loss, cv, client, server = line.split()
    runs[(tag, int(pair))][tool] = dict(mbps=float(mbps), bytes=int(float(nbytes)), loss=float(loss),
                                        cv=float(cv), cpu=float(client) + float(server))

def med(tag, tool, key):
    vals = [r[tool][key] for (t, _), r in runs.items() if t == tag and tool in r]
    return median(vals) if vals else float("nan")

def cpu_per_gb(tag, tool):
    vals = [r[tool]["cpu"] / (r[tool]["bytes"] / GB) for (t, _), r in runs.items()
            if t == tag and tool in r and r[tool]["bytes"] > 0]
    return median(vals) if vals else float("nan")

def ratio(tag):
    vals = [r["korvane"]["mbps"] / r["iperf3"]["mbps"] for (t, _), r in runs.items()
            if t == tag and "korvane" in r and "iperf3" in r and r["iperf3"]["mbps"] > 0]
    return median(vals) if vals else float("nan"), len(vals)

print(f"dur={dur}s pairs={pairs}; medians; CPU = user+sys of server+client, GB = 2^30 bytes")
print(f"{'test':<11} {'korvane':>9} {'iperf3':>9} {'ratio':>6}  {'cpu s/GB k':>10} {'cpu s/GB i':>10}  {'loss% k':>7} {'loss% i':>7}")
ratios = {}
for tag in ["tcp-down-1", "tcp-down-4", "tcp-up-1", "tcp-up-4", "udp-down-1", "udp-4g"]:
    r, n = ratio(tag)
    ratios[tag] = r
    print(f"{tag:<11} {med(tag, 'korvane', 'mbps'):>9.0f} {med(tag, 'iperf3', 'mbps'):>9.0f} {r:>6.2f}  "
          f"{cpu_per_gb(tag, 'korvane'):>10.3f} {cpu_per_gb(tag, 'iperf3'):>10.3f}  "
          f"{med(tag, 'korvane', 'loss'):>7.2f} {med(tag, 'iperf3', 'loss'):>7.2f}  ({n} pairs)")
for tag, r in ratios.items():
    print(f"ratio={tag}/iperf3 {r:.2f}")
pace = {}
for rate in (50, 100, 1000):
    errs = [(r["korvane"]["mbps"] / rate - 1) * 100 for (t, _), r in runs.items() if t == f"pace-{rate}" and "korvane" in r]
    pace[rate] = median(errs) if errs else float("nan")
    print(f"pacing_err_pct={rate}Mbps {pace[rate]:+.2f} (runs: {' '.join(f'{e:+.2f}' for e in errs)})")
    cvs = sorted(r["korvane"]["cv"] for (t, _), r in runs.items() if t == f"pace-{rate}" and "korvane" in r)
    if cvs:
        print(f"sample_cv={rate}Mbps {median(cvs):.4f} (min {cvs[0]:.4f} max {cvs[-1]:.4f})")

def goal(name, ok):
    print(f"goal {name}: {'met' if ok else 'MISSED'}")
goal("tcp download, 1 stream >= 1.1x iperf3 -R", ratios["tcp-down-1"] >= 1.1)
goal("tcp download, 4 streams >= 1.3x iperf3 -R", ratios["tcp-down-4"] >= 1.3)
goal("tcp upload >= 1.0x iperf3", all(ratios[t] >= 1.0 for t in ("tcp-up-1", "tcp-up-4")))
kl, il = med("udp-down-1", "korvane", "loss"), med("udp-down-1", "iperf3", "loss")
goal(f"udp download >= 3.0x iperf3 at <= 0.5% loss ({kl:.2f}% vs {il:.2f}%)", ratios["udp-down-1"] >= 3.0 and kl <= 0.5)
goal("pacing error <= 0.5%", all(abs(e) <= 0.5 for e in pace.values()))
PY
