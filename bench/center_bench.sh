#!/usr/bin/env bash
# The center against nginx in the same run: wrk on a report page and on the
# node list, nginx serving a static file of the page's size, and published
# reports per second. Prints ratio=... lines; not a pass/fail test.
# Usage: bench/center_bench.sh [build dir]   (DUR=5s CONNS=32 by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build}/bin/korvanectl"
dur="${DUR:-5s}"
conns="${CONNS:-32}"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

run_wrk() { wrk -t2 -c"$conns" -d"$dur" "$@" 2>&1; }

cport=$(free_port)
"$bin" --addr "127.0.0.1:$cport" --data "$work/data" 2>"$work/center.log" &
pids+=($!)
center="http://127.0.0.1:$cport"
for _ in $(seq 100); do curl -fs "$center/api/web/ping" >/dev/null && break; sleep 0.05; done

report=$(cat <<'JSON'
{"schema":"korvane/v1","source":"cli","title":"端口深测","client":{"version":"v0.12.0","os":"linux","arch":"amd64"},
"node":{"id":"kr-01","name":"首尔","host":"198.51.100.7","mode":"range"},"egress":{"ip":"203.0.113.9"},
"ping":{"sent":4,"recv":4,"loss_pct":0,"min_ms":30,"avg_ms":31,"max_ms":33,"mdev_ms":1},
"tests":[{"port":8443,"proto":"tcp","dir":"down","streams":4,"dur_ms":8000,"mbps":90,"observed_port":8443,"reach":"ok",
"samples":[{"t_ms":0,"mbps":91},{"t_ms":100,"mbps":90},{"t_ms":200,"mbps":92},{"t_ms":300,"mbps":89}]},
{"port":443,"proto":"tcp","dir":"down","streams":4,"dur_ms":8000,"mbps":20,"observed_port":443,"reach":"ok",
"samples":[{"t_ms":0,"mbps":60},{"t_ms":100,"mbps":58},{"t_ms":200,"mbps":21},{"t_ms":300,"mbps":20}]}],
"verdict":{"kind":"port_shaping","title":"443 端口被限速","detail":"对照端口正常。","confidence":"high",
"evidence":["443 在 0.2 s 后掉档"],"control_ports":[8443]},
"method":{"timing":"按时长","duration_ms":8000,"streams":4,"bucket_ms":100,"rate_limit":"无","control_ports":"8443","clock":"monotonic"},
"public":true}
JSON
)
short=$(curl -fs -X POST --data-binary "$report" "$center/api/reports" | python3 -c 'import json,sys; print(json.load(sys.stdin)["short"])')
for i in $(seq 8); do
  curl -fs -X POST --data-binary "{\"id\":\"node-$i\",\"name\":\"节点 $i\",\"host\":\"198.51.100.$i\",\"mode\":\"range\",\"ports\":\"80,443,8443\"}" \
    "$center/api/nodes/register" >/dev/null
done

# nginx serves a file of the report page's size.
mkdir -p "$work/www"
curl -fs "$center/r/$short" >"$work/www/page.html"
size=$(stat -c %s "$work/www/page.html")
start_nginx "$work/www"
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$nport/page.html" >/dev/null && break; sleep 0.05; done

page=$(run_wrk "$center/r/$short" | rps)
nodes=$(run_wrk "$center/api/nodes" | rps)
static=$(run_wrk "http://127.0.0.1:$nport/page.html" | rps)
printf 'wrk.method = "POST"\nwrk.body = [==[%s]==]\nwrk.headers["Content-Type"] = "application/json"\n' "$report" >"$work/post.lua"
posts=$(run_wrk -s "$work/post.lua" "$center/api/reports" | rps)

echo "page_bytes=$size conns=$conns dur=$dur"
echo "center_page_rps=$page center_nodes_rps=$nodes nginx_static_rps=$static center_post_rps=$posts"
python3 - "$page" "$nodes" "$static" <<'PY'
import sys
page, nodes, static = map(float, sys.argv[1:])
print(f"ratio=page/nginx {page / static:.2f}")
print(f"ratio=nodes/nginx {nodes / static:.2f}")
PY
