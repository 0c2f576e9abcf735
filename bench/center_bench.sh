#!/usr/bin/env bash
# The center against nginx in the same run: wrk on a report page and on the
# node list, nginx serving static files of exactly the same bytes with its
# access log on (the center logs every request too), and published reports
# per second. ROUNDS interleaved rounds; per route the median and the spread
# (min-max) over the rounds. Prints ratio=... lines; not a pass/fail test.
# Usage: bench/center_bench.sh [build dir]   (DUR=5s CONNS=32 ROUNDS=3 by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build}/bin/korvanectl"
dur="${DUR:-5s}"
conns="${CONNS:-32}"
rounds="${ROUNDS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

run_wrk() { wrk -t2 -c"$conns" -d"$dur" "$@" 2>&1; }
# wrk counts every answer; posts answered with anything but 2xx are reported.
non2xx() { awk '/Non-2xx/ {n = $NF} END {print n + 0}'; }

cport=$(free_port)
mkdir -p "$work/data"
# One client posts as fast as it can: the per-client publishing limit is off,
# the posts measure the store.
"$bin" --addr "127.0.0.1:$cport" --data "$work/data" --publish-per-min 0 2>"$work/center.log" &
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
# Registered again before every round, so every node stays online (a node
# silent for 90 s drops out and the answer would change under the run).
register_nodes() {
  for i in $(seq 8); do
    curl -fs -X POST --data-binary "{\"id\":\"node-$i\",\"name\":\"节点 $i\",\"host\":\"198.51.100.$i\",\"mode\":\"range\",\"ports\":\"80,443,8443\"}" \
      "$center/api/nodes/register" >/dev/null
  done
}
register_nodes

# nginx serves files holding exactly the bytes of the two answers.
mkdir -p "$work/www"
curl -fs "$center/r/$short" >"$work/www/page.html"
curl -fs "$center/api/nodes" >"$work/www/nodes.json"
start_nginx "$work/www" off "$work/nginx-access.log"
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$nport/page.html" >/dev/null && break; sleep 0.05; done
printf 'wrk.method = "POST"\nwrk.body = [==[%s]==]\nwrk.headers["Content-Type"] = "application/json"\n' "$report" >"$work/post.lua"

echo "data_fs: $(df -T "$work/data" | awk 'NR == 2 {print $1, $2}') ($(stat -f -c %T "$work/data"))"
echo "page_bytes=$(stat -c %s "$work/www/page.html") nodes_bytes=$(stat -c %s "$work/www/nodes.json") conns=$conns dur=$dur rounds=$rounds"
results="$work/results.txt"
for r in $(seq "$rounds"); do
  register_nodes
  curl -fs "$center/api/nodes" >"$work/www/nodes.json"
  cmp -s "$work/www/page.html" <(curl -fs "$center/r/$short") || { echo "report page changed under the run" >&2; exit 1; }
  page=$(run_wrk "$center/r/$short" | rps)
  npage=$(run_wrk "http://127.0.0.1:$nport/page.html" | rps)
  nodes=$(run_wrk "$center/api/nodes" | rps)
  nnodes=$(run_wrk "http://127.0.0.1:$nport/nodes.json" | rps)
  out=$(run_wrk -s "$work/post.lua" "$center/api/reports")
  posts=$(rps <<<"$out")
  refused=$(non2xx <<<"$out")
  echo "round $r: center_page_rps=$page nginx_page_rps=$npage center_nodes_rps=$nodes nginx_nodes_rps=$nnodes center_post_rps=$posts posts_not_2xx=$refused"
  echo "$page $npage $nodes $nnodes $posts" >>"$results"
done

python3 - "$results" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
col = lambda i: [r[i] for r in rows]
def show(name, xs, fmt):
    print(f"{name}: median {fmt(statistics.median(xs))} (min {fmt(min(xs))} max {fmt(max(xs))})")
rate = lambda v: f"{v:.0f}"
for name, c, n in (("page", 0, 1), ("nodes", 2, 3)):
    ratios = [a / b for a, b in zip(col(c), col(n))]
    show(f"center_{name}_rps", col(c), rate)
    show(f"nginx_{name}_rps", col(n), rate)
    show(f"{name}/nginx", ratios, lambda v: f"{v:.2f}")
show("center_post_rps", col(4), rate)
for name, c, n, goal in (("page", 0, 1, 0.8), ("nodes", 2, 3, 0.5)):
    ratios = sorted(a / b for a, b in zip(col(c), col(n)))
    median = statistics.median(ratios)
    print(f"ratio={name}/nginx {median:.2f} spread {ratios[0]:.2f}-{ratios[-1]:.2f}")
    print(f"goal {name} >= {goal}x nginx: {'met' if median >= goal else 'MISSED'}")
PY
