#!/usr/bin/env bash
# One center on its file store, one center on PostgreSQL, and two centers on
# that database behind haproxy (round robin), in the same run: durable posts
# per second and report-page rate for each, ROUNDS interleaved rounds, the
# median and the spread (min-max). After the rounds it counts what is stored
# against the posts answered 2xx: nothing may be lost.
# Usage: taskset -c 2-12 bench/center_db.sh [build dir]   (DUR=5s CONNS=32 ROUNDS=3)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build}/bin/korvanectl"
dur="${DUR:-5s}"
conns="${CONNS:-32}"
rounds="${ROUNDS:-3}"
pgbin=/usr/lib/postgresql/15/bin
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

run_wrk() { wrk -t2 -c"$conns" -d"$dur" "$@" 2>&1; }
non2xx() { awk '/Non-2xx/ {n = $NF} END {print n + 0}'; }
total() { awk '/requests in/ {print $1}'; }
# PostgreSQL refuses to run as root: the cluster belongs to nobody then.
as_pg() { if [[ $(id -u) == 0 ]]; then setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; else "$@"; fi; }

chmod a+rx "$work"
mkdir -p "$work/pg" "$work/files"
[[ $(id -u) == 0 ]] && chown 65534:65534 "$work/pg"
as_pg "$pgbin/initdb" -D "$work/pg/data" -U korvane -A trust -E UTF8 --no-locale >"$work/initdb.log"
# Defaults otherwise: fsync and synchronous_commit on, as an operator runs it.
as_pg "$pgbin/postgres" -D "$work/pg/data" -k "$work/pg" -c listen_addresses= -c max_connections=200 \
  2>"$work/pg.log" &
pids+=($!)
for _ in $(seq 200); do "$pgbin/pg_isready" -q -h "$work/pg" -U korvane && break; sleep 0.05; done
"$pgbin/psql" -X -q -h "$work/pg" -U korvane -d postgres -c "CREATE DATABASE bench"
db="host=$work/pg user=korvane dbname=bench"

start_center() {  # port, then the store's options
  local port=$1
  shift
  "$bin" --addr "127.0.0.1:$port" --publish-per-min 0 "$@" 2>"$work/center-$port.log" &
  pids+=($!)
  for _ in $(seq 200); do curl -fs "http://127.0.0.1:$port/api/web/ping" >/dev/null && break; sleep 0.05; done
}
fport=$(free_port)
aport=$(free_port)
bport=$(free_port)
lport=$(free_port)
start_center "$fport" --data "$work/files"
KORVANE_DB="$db" start_center "$aport" --data "$work/unused-a" --trust-proxy
KORVANE_DB="$db" start_center "$bport" --data "$work/unused-b" --trust-proxy
cat >"$work/haproxy.cfg" <<CFG
global
  maxconn 4000
defaults
  mode http
  timeout connect 2s
  timeout client 30s
  timeout server 30s
  option forwardfor
frontend fe
  bind 127.0.0.1:$lport
  default_backend centers
backend centers
  balance roundrobin
  server a 127.0.0.1:$aport
  server b 127.0.0.1:$bport
CFG
haproxy -db -f "$work/haproxy.cfg" 2>"$work/haproxy.log" &
pids+=($!)
wait_listen "$lport"

report=$(sed -n '/^report=\$(cat <<.JSON./,/^JSON$/p' "$root/bench/center_bench.sh" | sed '1d;$d')
printf 'wrk.method = "POST"\nwrk.body = [==[%s]==]\nwrk.headers["Content-Type"] = "application/json"\n' "$report" >"$work/post.lua"
publish() { curl -fs -X POST --data-binary "$report" "$1/api/reports" | python3 -c 'import json,sys; print(json.load(sys.stdin)["short"])'; }
fshort=$(publish "http://127.0.0.1:$fport")
pshort=$(publish "http://127.0.0.1:$aport")

declare -A url=([file]="http://127.0.0.1:$fport" [pg1]="http://127.0.0.1:$aport" [pg2]="http://127.0.0.1:$lport")
declare -A short=([file]=$fshort [pg1]=$pshort [pg2]=$pshort)
declare -A acked=([file]=1 [pgsum]=1)
echo "data_fs: $(df -T "$work" | awk 'NR == 2 {print $1, $2}') conns=$conns dur=$dur rounds=$rounds cpus=$(nproc)"
sql() { "$pgbin/psql" -X -At -h "$work/pg" -U korvane -d bench -c "$1"; }
# What the write path costs the database: WAL bytes and commits, read before and after.
wal0=$(sql "SELECT pg_current_wal_lsn() - '0/0'")
commits0=$(sql "SELECT xact_commit FROM pg_stat_database WHERE datname = 'bench'")
posts0=$(sql "SELECT count(*) FROM reports")
results="$work/results.txt"
for r in $(seq "$rounds"); do
  line=""
  for k in file pg1 pg2; do
    page=$(run_wrk "${url[$k]}/r/${short[$k]}" | rps)
    out=$(run_wrk -s "$work/post.lua" "${url[$k]}/api/reports")
    posts=$(rps <<<"$out")
    ok=$(($(total <<<"$out") - $(non2xx <<<"$out")))
    if [[ $k == file ]]; then acked[file]=$((acked[file] + ok)); else acked[pgsum]=$((acked[pgsum] + ok)); fi
    echo "round $r $k: page_rps=$page post_rps=$posts posts_not_2xx=$(non2xx <<<"$out")"
    line+="$page $posts "
  done
  echo "$line" >>"$results"
done

stored_file=$(find "$work/files/reports" -name '*.json' | wc -l)
stored_pg=$(sql "SELECT count(*) FROM reports")
wal1=$(sql "SELECT pg_current_wal_lsn() - '0/0'")
commits1=$(sql "SELECT xact_commit FROM pg_stat_database WHERE datname = 'bench'")
python3 -c "import sys; p, w, c = (int(x) for x in sys.argv[1:]); print(f'postgres write path: {w / p:.0f} WAL bytes per post, {p / c:.1f} posts per commit ({c} commits, counting every read as one too)')" \
  "$((stored_pg - posts0))" "$((wal1 - wal0))" "$((commits1 - commits0))"
# wrk stops counting at its deadline while its last posts are still being
# answered: those are stored without being counted, so stored >= answered.
lost() { echo $(($1 > $2 ? $1 - $2 : 0)); }
echo "stored: file=$stored_file of ${acked[file]} answered 2xx, postgres=$stored_pg of ${acked[pgsum]} answered 2xx"
echo "lost (answered 2xx, not stored): file=$(lost "${acked[file]}" "$stored_file") postgres=$(lost "${acked[pgsum]}" "$stored_pg")"

python3 - "$results" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
col = lambda i: [r[i] for r in rows]
names = ["file", "pg1", "pg2"]
fmt = lambda v: f"{v:.0f}"
print(f"{'setup':<28} {'posts/s median (min-max)':<28} {'pages/s median (min-max)':<28}")
labels = {"file": "file store, one center", "pg1": "PostgreSQL, one center", "pg2": "PostgreSQL, two + haproxy"}
for i, n in enumerate(names):
    p, q = col(2 * i), col(2 * i + 1)
    print(f"{labels[n]:<28} {fmt(statistics.median(q)) + ' (' + fmt(min(q)) + '-' + fmt(max(q)) + ')':<28} "
          f"{fmt(statistics.median(p)) + ' (' + fmt(min(p)) + '-' + fmt(max(p)) + ')':<28}")
def ratio(name, num, den, goal=None):
    rs = sorted(a / b for a, b in zip(col(num), col(den)))
    m = statistics.median(rs)
    print(f"ratio={name} {m:.2f} spread {rs[0]:.2f}-{rs[-1]:.2f}")
    if goal is not None:
        print(f"goal {name} >= {goal}: {'met' if m >= goal else 'MISSED'}")
ratio("pg1_posts/file_posts", 3, 1, 0.5)
ratio("pg1_pages/file_pages", 2, 0, 0.9)
ratio("pg2_posts/file_posts", 5, 1)
ratio("pg2_pages/file_pages", 4, 0)
PY
