# Sourced by the benchmark scripts: a scratch directory and the list of
# started processes, both cleaned up however the script ends, and the port
# helpers they share.
work="$(mktemp -d /tmp/korvane-bench-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A port free on 127.0.0.1 for both TCP and UDP (korvane and iperf3 use both).
free_port() {
  python3 -c '
import socket
while True:
    t = socket.socket(); t.bind(("127.0.0.1", 0)); p = t.getsockname()[1]
    u = socket.socket(type=socket.SOCK_DGRAM)
    try:
        u.bind(("127.0.0.1", p)); print(p); break
    except OSError:
        pass'
}
wait_listen() { for _ in $(seq 200); do ss -Hltn "sport = :$1" | grep -q . && return; sleep 0.05; done; echo "port $1 never opened" >&2; exit 1; }
# The requests per second of wrk's output.
rps() { awk '/Requests\/sec/ {print $2}'; }

# nginx serving the directory $1 on a free loopback port, stopped with the
# rest; sets nport. $2 turns sendfile on or off (nginx's own default: off);
# $3, when given, is the file nginx writes its access log to (else no log).
start_nginx() {
  chmod a+rx "$work"  # nginx's workers run as an unprivileged user
  nport=$(free_port)
  local conf="$work/nginx-$nport.conf"
  cat >"$conf" <<CONF
worker_processes 2;
pid $work/nginx-$nport.pid;
error_log $work/nginx-$nport.err;
daemon off;
events { worker_connections 1024; }
http {
  access_log ${3:-off};
  sendfile ${2:-off};
  server { listen 127.0.0.1:$nport; root $1; }
}
CONF
  nginx -c "$conf" -p "$work" &
  pids+=($!)
  wait_listen "$nport"
}
