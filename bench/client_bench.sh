#!/usr/bin/env bash
# korvane port against iperf3 on loopback in the same run: TCP download and
# upload on 1 and 4 streams, UDP download of 1200-byte datagrams, and the
# pacing error of a paced 1-stream download, and a UDP download paced at
# 4 Gbit/s on both sides. Each TCP round also runs the bare pair
# (bench/bare_pair.cpp: blocking 1 MiB sends, MSG_TRUNC receives, nothing
# else), so every TCP figure is also a share of what the socket allows at
# that moment. Runs alternate within a round (korvane, iperf3, bare, then the
# next round) and every figure is the median over ROUNDS rounds, with the
# smallest and largest beside it.
# CPU is user+system time: /proc/<pid>/stat deltas for the two long-lived
# servers, the clients' own rusage (GNU time, wait4) for the two clients, and
# the bare pair's own rusage; printed per end and per 2^30 bytes moved.
# Prints ratio=... and share=... lines; not a pass/fail test.
# Usage: bench/client_bench.sh [build dir]   (or BUILD=dir; DUR=8 ROUNDS=5 by
# default; TAGS="tcp-down-1 ..." runs only those figures; CPUS=13,14 runs the
# whole script, and so every process it starts, on those cores)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [[ -n ${CPUS:-} && -z ${KORVANE_BENCH_PINNED:-} ]]; then
  KORVANE_BENCH_PINNED=1 exec taskset -c "$CPUS" "$0" "$@"
fi
build="${1:-${BUILD:-$root/build}}"
node_bin="$build/bin/korvaned"
cli_bin="$build/bin/korvane"
dur="${DUR:-8}"     # whole seconds: iperf3's -t takes no fraction
rounds="${ROUNDS:-${PAIRS:-5}}"
tags="${TAGS:-tcp-down-1 tcp-down-4 tcp-up-1 tcp-up-4 pace udp-down-1 udp-4g}"
udp_rate="${UDP_RATE:-40G}"  # far above what loopback carries: iperf3 sends flat out
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
trap 'exit 130' INT TERM

for b in "$node_bin" "$cli_bin"; do [[ -x $b ]] || { echo "missing $b" >&2; exit 1; }; done
command -v iperf3 >/dev/null || { echo "iperf3 not installed (scripts/setup.sh)" >&2; exit 1; }
bare_bin="$work/bare_pair"
g++ -O2 -std=c++2b -pthread "$root/bench/bare_pair.cpp" -o "$bare_bin"

# utime+stime of a process in clock ticks; the fields after "(comm) " are counted from state.
cpu_ticks() { awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$1/stat"; }
tck=$(getconf CLK_TCK)
wants() { [[ " $tags " == *" $1 "* ]]; }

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
# record TAG ROUND TOOL DIR SERVER_PID JSON_FILE CPU_BEFORE: appends one result line.
record() {
  local tag=$1 rnd=$2 tool=$3 dir=$4 spid=$5 json=$6 before=$7 after figures client
  after=$(cpu_ticks "$spid")
  # GNU time puts a "Command exited with non-zero status" line first.
  read -r user sys < <(tail -n 1 "$work/time")
  client=$(python3 -c "print($user + $sys)")
  if ! figures=$(python3 "$work/parse.py" "$tool" "$dir" "$json"); then
    echo "$tag round $rnd: $tool run failed" >&2
    return
  fi
  local server=$(python3 -c "print(($after - $before) / $tck)")
  echo "$tag $rnd $tool $figures $client $server" >>"$results"
  awk -v t="$tag" -v w="$tool" -v c="$client" -v s="$server" \
    '{printf "  %-11s %-7s %6.0f Mbps  loss %5.2f%%  cpu client %.2fs server %.2fs\n", t, w, $1, $3, c, s}' <<<"$figures" >&2
}

# run_korvane TAG ROUND DIR korvane-port-options...
run_korvane() {
  local tag=$1 rnd=$2 dir=$3; shift 3
  local before; before=$(cpu_ticks "$node_pid")
  /usr/bin/time -f '%U %S' -o "$work/time" \
    "$cli_bin" port "$kport" --to 127.0.0.1 --json --no-color --dur "${dur}s" "$@" >"$work/k.json" 2>"$work/k.err" || true
  record "$tag" "$rnd" korvane "$dir" "$node_pid" "$work/k.json" "$before"
}

# run_iperf TAG ROUND DIR iperf3-client-options...
run_iperf() {
  local tag=$1 rnd=$2 dir=$3; shift 3
  local before; before=$(cpu_ticks "$iperf_pid")
  /usr/bin/time -f '%U %S' -o "$work/time" \
    iperf3 -c 127.0.0.1 -p "$iport" -t "$dur" -J "$@" >"$work/i.json" 2>"$work/i.err" || true
  record "$tag" "$rnd" iperf3 "$dir" "$iperf_pid" "$work/i.json" "$before"
  sleep 0.3  # iperf3 -s takes a moment before it accepts the next test
}

# run_bare TAG ROUND DIR STREAMS: the bare pair for the same time; its
# "server" is the end in the node's place (the sender of a download).
run_bare() {
  local tag=$1 rnd=$2 dir=$3 n=$4 bport mbps bytes rcpu scpu
  bport=$(free_port)
  "$bare_bin" recv "$bport" "$n" >"$work/bare.out" &
  local rpid=$!
  wait_listen "$bport"
  scpu=$("$bare_bin" send 127.0.0.1 "$bport" "$dur" "$n")
  wait "$rpid"
  read -r mbps bytes rcpu <"$work/bare.out"
  local server=$scpu client=$rcpu
  [[ $dir == up ]] && { server=$rcpu; client=$scpu; }
  echo "$tag $rnd bare $mbps $bytes 0 0 $client $server" >>"$results"
  printf '  %-11s %-7s %6.0f Mbps                cpu client %.2fs server %.2fs\n' "$tag" bare "$mbps" "$client" "$server" >&2
}

echo "korvaned :$kport, iperf3 -s :$iport, dur=${dur}s rounds=$rounds, cpus $(taskset -pc $$ | sed 's/.*: //')" >&2
for n in 1 4; do
  wants "tcp-down-$n" || continue
  for p in $(seq "$rounds"); do
    run_korvane "tcp-down-$n" "$p" down --streams "$n" --rate-mbps 0
    run_iperf "tcp-down-$n" "$p" down -P "$n" -R
    run_bare "tcp-down-$n" "$p" down "$n"
  done
done
# Upload runs after the port's download; a 1 Mbps download keeps that part's
# CPU negligible, and TCP uploads are unpaced whatever --rate-mbps says.
for n in 1 4; do
  wants "tcp-up-$n" || continue
  for p in $(seq "$rounds"); do
    run_korvane "tcp-up-$n" "$p" up --streams "$n" --rate-mbps 1 --up
    run_iperf "tcp-up-$n" "$p" up -P "$n"
    run_bare "tcp-up-$n" "$p" up "$n"
  done
done
if wants pace; then
  for p in $(seq "$rounds"); do
    for r in 50 100 1000; do
      run_korvane "pace-$r" "$p" down --streams 1 --rate-mbps "$r"
    done
  done
fi
# UDP last: a UDP test holds the node's lease until it lapses, so a later
# korvane test waits in the node's queue (time that no figure counts).
if wants udp-down-1; then
  for p in $(seq "$rounds"); do
    run_korvane udp-down-1 "$p" down --udp --streams 1 --rate-mbps 0
    run_iperf udp-down-1 "$p" down -u -R -l 1200 -b "$udp_rate"
  done
fi
# Both asked for the same high rate: what each delivers of it, and at what loss.
if wants udp-4g; then
  for p in $(seq "$rounds"); do
    run_korvane udp-4g "$p" down --udp --streams 1 --rate-mbps 4000
    run_iperf udp-4g "$p" down -u -R -l 1200 -b 4G
  done
fi

python3 - "$results" "$dur" "$rounds" <<'PY'
import math, sys
from collections import defaultdict
from statistics import median
path, dur, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
GB = 1 << 30
runs = defaultdict(dict)  # (tag, round) -> tool -> figures
for line in open(path):
    tag, rnd, tool, mbps, nbytes, loss, cv, client, server = line.split()
    runs[(tag, int(rnd))][tool] = dict(mbps=float(mbps), bytes=int(float(nbytes)), loss=float(loss),
                                       cv=float(cv), client=float(client), server=float(server))
tags = [t for t in ["tcp-down-1", "tcp-down-4", "tcp-up-1", "tcp-up-4", "udp-down-1", "udp-4g"]
        if any(k[0] == t for k in runs)]

def spread(vals):
    """median, min, max of vals (nan when empty)."""
    return (median(vals), min(vals), max(vals)) if vals else (math.nan,) * 3

def fig(tag, tool, f):
    return spread([f(r[tool]) for (t, _), r in runs.items() if t == tag and tool in r])

def rel(tag, a, b):
    """per-round a/b of the Mbps of two tools run in the same round."""
    return spread([r[a]["mbps"] / r[b]["mbps"] for (t, _), r in runs.items()
                   if t == tag and a in r and b in r and r[b]["mbps"] > 0])

def show(m):
    return f"{m[0]:.2f} ({m[1]:.2f}-{m[2]:.2f})"

def per_gb(end):
    return lambda x: x[end] / (x["bytes"] / GB) if x["bytes"] > 0 else math.nan

print(f"dur={dur}s rounds={rounds}; median (min-max) over rounds; GB = 2^30 bytes; "
      "cpu = user+sys per GB moved, server end (node, iperf3 -s, bare pair's node-side end) / client end")
print(f"{'test':<11} {'tool':<8} {'Mbps':>24}  {'cpu s/GB server':>22}  {'cpu s/GB client':>22}  {'loss%':>6}")
for tag in tags:
    for tool in ("korvane", "iperf3", "bare"):
        m = fig(tag, tool, lambda x: x["mbps"])
        if math.isnan(m[0]):
            continue
        print(f"{tag:<11} {tool:<8} {m[0]:>9.0f} ({m[1]:.0f}-{m[2]:.0f}){'':>2}  "
              f"{show(fig(tag, tool, per_gb('server'))):>22}  {show(fig(tag, tool, per_gb('client'))):>22}  "
              f"{fig(tag, tool, lambda x: x['loss'])[0]:>6.2f}")
ratios, shares = {}, {}
for tag in tags:
    ratios[tag] = rel(tag, "korvane", "iperf3")
    print(f"ratio={tag}/iperf3 {show(ratios[tag])}")
for tag in tags:
    if tag.startswith("tcp"):
        shares[tag] = rel(tag, "korvane", "bare")
        print(f"share={tag}/bare {show(shares[tag])}  iperf3 {show(rel(tag, 'iperf3', 'bare'))}")
pace = {}
for rate in (50, 100, 1000):
    errs = [(r["korvane"]["mbps"] / rate - 1) * 100 for (t, _), r in runs.items() if t == f"pace-{rate}" and "korvane" in r]
    if not errs:
        continue
    pace[rate] = median(errs)
    print(f"pacing_err_pct={rate}Mbps {pace[rate]:+.2f} (runs: {' '.join(f'{e:+.2f}' for e in errs)})")
    cvs = sorted(r["korvane"]["cv"] for (t, _), r in runs.items() if t == f"pace-{rate}" and "korvane" in r)
    print(f"sample_cv={rate}Mbps {median(cvs):.4f} (min {cvs[0]:.4f} max {cvs[-1]:.4f})")

def goal(name, need, ok):
    if all(t in ratios or t in shares for t in need):
        print(f"goal {name}: {'met' if ok() else 'MISSED'}")
goal("tcp download, 1 stream >= 0.8 of the bare pair", ["tcp-down-1"], lambda: shares["tcp-down-1"][0] >= 0.8)
goal("tcp download, 1 stream >= 1.3x iperf3 -R", ["tcp-down-1"], lambda: ratios["tcp-down-1"][0] >= 1.3)
goal("tcp download, 4 streams >= 1.3x iperf3 -R", ["tcp-down-4"], lambda: ratios["tcp-down-4"][0] >= 1.3)
goal("tcp upload >= 1.0x iperf3", ["tcp-up-1", "tcp-up-4"], lambda: all(ratios[t][0] >= 1.0 for t in ("tcp-up-1", "tcp-up-4")))
if "udp-down-1" in ratios:
    kl, il = fig("udp-down-1", "korvane", lambda x: x["loss"])[0], fig("udp-down-1", "iperf3", lambda x: x["loss"])[0]
    goal(f"udp download >= 3.0x iperf3 at <= 0.5% loss ({kl:.2f}% vs {il:.2f}%)", ["udp-down-1"],
         lambda: ratios["udp-down-1"][0] >= 3.0 and kl <= 0.5)
if pace:
    print(f"goal pacing error <= 0.5%: {'met' if all(abs(e) <= 0.5 for e in pace.values()) else 'MISSED'}")
PY
