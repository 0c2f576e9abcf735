#!/usr/bin/env bash
# The center's browser speed-test download against the node's /kv/down, the
# center's memory across many downloads, and its home page against nginx
# serving the same page as a file. Prints ratio=... lines; not a pass/fail test.
# Usage: bench/site.sh [build dir]   (RUNS=5 MS=5000 DUR=5s CONNS=32 by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build}/bin"
runs="${RUNS:-5}"
ms="${MS:-5000}"
dur="${DUR:-5s}"
conns="${CONNS:-32}"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

cport=$(free_port)
"$bin/korvanectl" --addr "127.0.0.1:$cport" --data "$work/data" --max-web-mb 100000 2>"$work/center.log" &
cpid=$!
pids+=($cpid)
center="http://127.0.0.1:$cport"
nport=$(free_port)
"$bin/korvaned" --id bench-01 --bind 127.0.0.1 --ports "$nport" --iperf3 '' 2>"$work/node.log" &
pids+=($!)
wait_listen "$cport"
wait_listen "$nport"

# Mbit/s of one download, from curl's own byte count and time.
mbps() { curl -s -o /dev/null -w '%{size_download} %{time_total}\n' "$@" | awk '{printf "%.0f\n", $1*8/$2/1e6}'; }
stats() { sort -n | awk '{v[NR]=$1} END {printf "%s %s %s\n", v[int((NR+1)/2)], v[1], v[NR]}'; }

: >"$work/center.rates"
: >"$work/node.rates"
for i in $(seq "$runs"); do
  mbps "$center/api/web/down?ms=$ms" >>"$work/center.rates"
  mbps -H 'X-Korvane-Client: bench' "http://127.0.0.1:$nport/kv/down?ms=$ms&t=00000000000000b1" >>"$work/node.rates"
done
read -r cmed cmin cmax < <(stats <"$work/center.rates")
read -r nmed nmin nmax < <(stats <"$work/node.rates")
echo "center /api/web/down: median ${cmed} Mbit/s (min $cmin, max $cmax) over $runs runs of ${ms} ms"
echo "node   /kv/down:      median ${nmed} Mbit/s (min $nmin, max $nmax)"
echo "ratio=$(awk -v a="$cmed" -v b="$nmed" 'BEGIN {printf "%.2f", a/b}') web_down_vs_kv_down"

# Memory: 100 downloads of half a second, four at a time.
rss() { awk '/VmRSS/ {print $2}' "/proc/$cpid/status"; }
before=$(rss)
for round in 1 2 3 4; do
  seq 25 | xargs -P4 -I{} curl -s -o /dev/null "$center/api/web/down?ms=500"
  echo "rss after $((round * 25)) downloads: $(rss) KiB"
done
after=$(rss)
echo "rss before ${before} KiB, after ${after} KiB"
echo "ratio=$(awk -v a="$after" -v b="$before" 'BEGIN {printf "%.2f", a/b}') rss_after_100_downloads"

# The home page against nginx serving it as a file.
mkdir -p "$work/www"
curl -fs "$center/" >"$work/www/index.html"
xport=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx.err;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  server { listen 127.0.0.1:$xport; root $work/www; }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
wait_listen "$xport"
home=$(wrk -t2 -c"$conns" -d"$dur" "$center/" 2>&1 | rps)
static=$(wrk -t2 -c"$conns" -d"$dur" "http://127.0.0.1:$xport/index.html" 2>&1 | rps)
echo "home page: center ${home} req/s, nginx ${static} req/s ($(stat -c %s "$work/www/index.html") bytes)"
echo "ratio=$(awk -v a="$home" -v b="$static" 'BEGIN {printf "%.2f", a/b}') home_vs_nginx"
