#!/usr/bin/env bash
# The evenness of a paced native TCP download's 100 ms samples on loopback:
# real korvaned and korvane, one stream at RATE Mbit/s (default 50) for DUR
# seconds, RUNS times. Per run it prints the samples' coefficient of variation
# after the first second, without the last (partial) bucket, and the mean
# rate; then the median and spread of the variation over the runs.
# Not a pass/fail test; the goal is cv < 0.05.
# Usage: bench/paced_samples.sh [build dir]   (or BUILD=dir; RATE=50 DUR=6 RUNS=5;
# CPUS=13,14 runs the whole script on those cores)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [[ -n ${CPUS:-} && -z ${KORVANE_BENCH_PINNED:-} ]]; then
  KORVANE_BENCH_PINNED=1 exec taskset -c "$CPUS" "$0" "$@"
fi
build="${1:-${BUILD:-$root/build}}"
node_bin="$build/bin/korvaned"
cli_bin="$build/bin/korvane"
rate="${RATE:-50}"
dur="${DUR:-6}"
runs="${RUNS:-5}"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
trap 'exit 130' INT TERM

for b in "$node_bin" "$cli_bin"; do [[ -x $b ]] || { echo "missing $b" >&2; exit 1; }; done

port=$(free_port)
"$node_bin" --id bench --bind 127.0.0.1 --ports "$port" --iperf3 "" 2>"$work/node.log" &
pids+=("$!")
wait_listen "$port"

cat >"$work/cv.py" <<'PY'
# Prints "cv mean_mbps samples" of the download in one report; samples from
# 1 s on, the last one dropped (it may cover a partial bucket).
import json, statistics, sys
report = json.load(open(sys.argv[1]))
test = next(t for t in report["tests"] if t.get("dir") == "down")
xs = [s["mbps"] for s in test["samples"] if s["t_ms"] >= 1000][:-1]
mean = statistics.fmean(xs)
print(f"{statistics.stdev(xs) / mean:.4f} {mean:.2f} {len(xs)}")
PY

cvs=()
for i in $(seq "$runs"); do
  "$cli_bin" port "$port" --to 127.0.0.1 --streams 1 --rate-mbps "$rate" --dur "${dur}s" --json \
    >"$work/run.json" 2>"$work/run.err" || true
  read -r cv mean n < <(python3 "$work/cv.py" "$work/run.json")
  echo "run $i: cv=$cv mean=${mean}Mbps samples=$n"
  cvs+=("$cv")
done
printf '%s\n' "${cvs[@]}" | sort -n | awk -v rate="$rate" '
  { v[NR] = $1 }
  END {
    med = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "paced %s Mbit/s: cv median=%.4f min=%.4f max=%.4f runs=%d\n", rate, med, v[1], v[NR], NR
  }'
