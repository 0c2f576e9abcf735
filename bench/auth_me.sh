#!/usr/bin/env bash
# The per-request cost of an account: wrk on GET /api/auth/me with a valid
# bearer token against GET /api/nodes of the same center in the same run.
# The login goes through the real API, the code read from the mail outbox.
# Prints ratio=... lines; not a pass/fail test.
# Usage: bench/auth_me.sh [build dir]   (DUR=5s CONNS=32 ROUNDS=3 by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build}/bin/korvanectl"
dur="${DUR:-5s}"
conns="${CONNS:-32}"
rounds="${ROUNDS:-3}"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

run_wrk() { wrk -t2 -c"$conns" -d"$dur" "$@" 2>&1; }

cport=$(free_port)
center="http://127.0.0.1:$cport"
"$bin" --addr "127.0.0.1:$cport" --data "$work/data" --origin "$center" --mail-outbox "$work/outbox" \
  2>"$work/center.log" &
pids+=($!)
for _ in $(seq 100); do curl -fs "$center/api/web/ping" >/dev/null && break; sleep 0.05; done
for i in $(seq 8); do
  curl -fs -X POST --data-binary "{\"id\":\"node-$i\",\"name\":\"节点 $i\",\"host\":\"198.51.100.$i\",\"mode\":\"range\",\"ports\":\"80,443,8443\"}" \
    "$center/api/nodes/register" >/dev/null
done

email="bench@example.com"
curl -fs -X POST -H 'Content-Type: application/json' --data "{\"email\":\"$email\"}" "$center/api/auth/start" >/dev/null
code=$(python3 -c 'import json,os,sys; d=sys.argv[1]; f=sorted(os.listdir(d))[-1]; print(json.load(open(os.path.join(d,f)))["subject"][-6:])' "$work/outbox")
token=$(curl -fs -X POST -H 'Content-Type: application/json' \
  --data "{\"email\":\"$email\",\"code\":\"$code\",\"client\":true,\"label\":\"bench\"}" "$center/api/auth/verify" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
curl -fs -H "Authorization: Bearer $token" "$center/api/auth/me" >/dev/null

me=() nodes=()
for _ in $(seq "$rounds"); do
  nodes+=("$(run_wrk "$center/api/nodes" | rps)")
  me+=("$(run_wrk -H "Authorization: Bearer $token" "$center/api/auth/me" | rps)")
done
echo "conns=$conns dur=$dur rounds=$rounds"
echo "auth_me_rps=${me[*]} nodes_rps=${nodes[*]}"
python3 - "${me[*]}" "${nodes[*]}" <<'PY'
import statistics, sys
me = [float(x) for x in sys.argv[1].split()]
nodes = [float(x) for x in sys.argv[2].split()]
ratios = [m / n for m, n in zip(me, nodes)]
print(f"auth_me_median={statistics.median(me):.0f} nodes_median={statistics.median(nodes):.0f}")
print(f"ratio=auth_me/nodes {statistics.median(ratios):.2f} (min {min(ratios):.2f}, max {max(ratios):.2f})")
PY
