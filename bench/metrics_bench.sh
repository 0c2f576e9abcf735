#!/usr/bin/env bash
# What the center's metrics cost: two centers from the same build on copies of
# the same data, one with --metrics-addr (every request counted by route and
# status and timed into the histogram, the page cache counted, /metrics
# scraped every second meanwhile, as Prometheus would) and one without. wrk
# on the same report page of each, in ROUNDS interleaved rounds whose order
# alternates; per round the ratio on/off, then the medians and the spread
# (min-max). Prints ratio=... and a goal line; not a pass/fail test. Run it
# pinned, as the rest of the machine's work allows, e.g.
#   taskset -c 2-12 bench/metrics_bench.sh [build dir]   (DUR=5s CONNS=32 ROUNDS=7 by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build}/bin/korvanectl"
dur="${DUR:-5s}"
conns="${CONNS:-32}"
rounds="${ROUNDS:-7}"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

report=$(sample_report)

# start_center <name> [extra options]: a center on data of its own; sets port_<name>.
start_center() {
  local name=$1 port
  shift
  port=$(free_port)
  mkdir -p "$work/$name"
  # One --origin for both: the page's links would otherwise name each one's port.
  "$bin" --addr "127.0.0.1:$port" --data "$work/$name" --origin http://center.korvane.test "$@" 2>"$work/$name.log" &
  pids+=($!)
  for _ in $(seq 100); do curl -fs "http://127.0.0.1:$port/api/web/ping" >/dev/null && break; sleep 0.05; done
  printf -v "port_$name" %s "$port"
}
# The same report in both, under the same short ID: posted to one center,
# whose data the other then starts from, so the pages are the same bytes.
start_center off
short=$(curl -fs -X POST --data-binary "$report" "http://127.0.0.1:$port_off/api/reports" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["short"])')
kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
pids=()
cp -a "$work/off" "$work/on"
mport=$(free_port)
start_center off
start_center on --metrics-addr "127.0.0.1:$mport"
wait_listen "$mport"
page_off="http://127.0.0.1:$port_off/r/$short" page_on="http://127.0.0.1:$port_on/r/$short"
cmp -s <(curl -fs "$page_off") <(curl -fs "$page_on") || { echo "the two pages differ" >&2; exit 1; }

# A scraper as Prometheus is one, once a second, for as long as the script runs.
(while sleep 1; do curl -fs "http://127.0.0.1:$mport/metrics" >/dev/null || true; done) &
pids+=($!)

# "<requests per second> <requests answered>" of one wrk run.
run_wrk() { wrk -t2 -c"$conns" -d"$dur" "$1" 2>&1 | awk '/requests in/ {n = $1} /Requests\/sec/ {r = $2} END {print r, n}'; }
echo "page_bytes=$(curl -fs "$page_on" | wc -c) conns=$conns dur=$dur rounds=$rounds cpus=$(taskset -pc $$ | awk '{print $NF}')"
results="$work/results.txt"
answered=1  # the comparison of the two pages above
for r in $(seq "$rounds"); do
  if ((r % 2)); then
    read -r off _ < <(run_wrk "$page_off")
    read -r on n < <(run_wrk "$page_on")
  else
    read -r on n < <(run_wrk "$page_on")
    read -r off _ < <(run_wrk "$page_off")
  fi
  answered=$((answered + n))
  echo "round $r: metrics_off_rps=$off metrics_on_rps=$on"
  echo "$off $on" >>"$results"
done
counted=$(curl -fs "http://127.0.0.1:$mport/metrics" |
  awk -v s='korvane_center_requests_total{route="GET /r/{short}",code="200"}' 'index($0, s) == 1 {print $NF}')
# wrk does not count the answers still on their way when it stops.
echo "page requests: the metrics counted $counted, wrk saw $answered answered"

python3 - "$results" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
off, on = [r[0] for r in rows], [r[1] for r in rows]
ratios = sorted(b / a for a, b in rows)
for name, xs in (("metrics_off_rps", off), ("metrics_on_rps", on)):
    print(f"{name}: median {statistics.median(xs):.0f} (min {min(xs):.0f} max {max(xs):.0f})")
median = statistics.median(ratios)
print(f"ratio=page_metrics_on/off {median:.3f} spread {ratios[0]:.3f}-{ratios[-1]:.3f}")
print(f"goal on >= 0.97x off: {'met' if median >= 0.97 else 'MISSED'}")
PY
