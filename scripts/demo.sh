#!/usr/bin/env bash
# The main job: build, start a local korvanectl (center, mail into an outbox
# directory) and korvaned (node) on loopback, log in with `korvane login` and
# the code read from the outbox, run a real `korvane port "A;B"` against the
# node by its ID, publish the report under the account, fetch the published
# page and find the report on the account's /me page.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

# A TCP port that nothing listens on and, with `pair`, the next one free for UDP too.
free_port() {
  local pair=${1:-} base
  for _ in $(seq 100); do
    base=$((20000 + RANDOM % 20000))
    if [[ -n "$pair" ]]; then
      [[ -z "$(ss -Htaun "( sport = :$base or sport = :$((base + 1)) )")" ]] && { echo "$base"; return 0; }
    else
      [[ -z "$(ss -Htan "( sport = :$base )")" ]] && { echo "$base"; return 0; }
    fi
  done
  return 1
}

# Waits until `file` holds `text`; gives up when the process `pid` has ended.
wait_for() {
  local file=$1 text=$2 pid=$3
  for _ in $(seq 150); do
    grep -q "$text" "$file" && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$file"; return 1; }
    sleep 0.1
  done
  cat "$file"
  return 1
}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

token=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
center_port=$(free_port)
center="http://127.0.0.1:$center_port"
build/bin/korvanectl --addr "127.0.0.1:$center_port" --data "$work/data" --token "$token" \
  --origin "$center" --mail-outbox "$work/outbox" 2>"$work/center.log" &
pids+=($!)
wait_for "$work/center.log" "127.0.0.1:$center_port" "${pids[-1]}"

a=$(free_port pair)
b=$((a + 1))
build/bin/korvaned --id demo-node --name 本机演示 --host 127.0.0.1 --bind 127.0.0.1 --ports "$a-$b" \
  --iperf3 "" --center "$center" --token "$token" 2>"$work/node.log" &
pids+=($!)
wait_for "$work/node.log" "range mode:" "${pids[-1]}"

build/bin/korvane version

# The login is stored in the demo's own configuration directory, not the user's.
export XDG_CONFIG_HOME="$work/config"
email=demo@example.com
mkfifo "$work/code.fifo"
build/bin/korvane login --center "$center" --email "$email" <"$work/code.fifo" &
login_pid=$!
exec 3>"$work/code.fifo"
for _ in $(seq 100); do compgen -G "$work/outbox/*.json" >/dev/null && break; sleep 0.1; done
login_code=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["subject"][-6:])' \
  "$(ls "$work/outbox"/*.json | head -1)")
echo "login code read from the outbox: $login_code"
echo "$login_code" >&3
exec 3>&-
wait "$login_pid"
build/bin/korvane whoami --center "$center"
for _ in $(seq 50); do
  build/bin/korvane nodes --center "$center" --no-color 2>/dev/null | grep -q "demo-node" && break
  sleep 0.1
done
build/bin/korvane nodes --center "$center"

status=0
build/bin/korvane port "$a;$b" --to demo-node --center "$center" --dur 4s --publish | tee "$work/port.out" ||
  status=${PIPESTATUS[0]}
echo "korvane port exit code: $status"

link=$(grep -o "$center/r/[A-Za-z0-9_-]*" "$work/port.out" | head -1 || true)
if [[ -z "$link" ]]; then
  echo "no published report link in the output" >&2
  exit 1
fi
code=$(curl -s -o "$work/page.html" -w '%{http_code}' "$link")
echo "published report $link answered $code ($(wc -c <"$work/page.html") bytes)"
[[ "$code" == 200 ]] || exit 1
echo "the published report: $link"

# The account's /me page, opened the way the desktop program does: a handoff
# link from the stored token opens a page naming the account, and its button
# (a form post) gives a browser session.
bearer=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' "$XDG_CONFIG_HOME/korvane/auth.json")
handoff=$(curl -fs -X POST -H "Authorization: Bearer $bearer" -H 'Content-Type: application/json' -d '{}' \
  "$center/api/auth/handoff" | python3 -c 'import json,sys; print(json.load(sys.stdin)["url"])')
curl -fs "$center$handoff" | grep -q 'id="confirm"'
curl -fs -c "$work/cookies" -o /dev/null -H "Origin: $center" --data-urlencode "c=${handoff#*c=}" \
  "$center/auth/handoff"
curl -fs -b "$work/cookies" "$center/me" >"$work/me.html"
short=${link##*/}
if ! grep -q "/r/$short" "$work/me.html"; then
  echo "the report $short is not listed on /me for $email" >&2
  exit 1
fi
echo "the report $short is listed on $center/me for $email"

# On a terminal, keep the center and node up so the page can be opened; in CI
# (no terminal) tear down at once.
if [[ -t 0 && -t 1 ]]; then
  echo "center and node keep running; open $link in a browser here, or from another machine"
  echo "through an SSH tunnel: ssh -L $center_port:127.0.0.1:$center_port root@THIS-MACHINE, then the same link there."
  echo "Ctrl-C stops them."
  trap 'exit "$status"' INT TERM
  while kill -0 "${pids[@]}" 2>/dev/null; do sleep 1; done
fi
exit "$status"
