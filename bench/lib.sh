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

# A published report of two ports, one of them throttled: what the center
# benchmarks post and then read as a page.
sample_report() {
  cat <<'JSON'
{"schema":"korvane/v1","source":"cli","title":"端口深测","client":{"version":"v0.12.0","os":"linux","arch":"amd64"},
"node":{"id":"kr-01","name":"首尔","host":"198.51.100.7","mode":"range"},"egress":{"ip":"203.0.113.9"},
"tests":[{"port":8443,"proto":"tcp","dir":"down","streams":4,"dur_ms":8000,"mbps":90,"observed_port":8443,"reach":"ok",
"samples":[{"t_ms":0,"mbps":91},{"t_ms":100,"mbps":90},{"t_ms":200,"mbps":92},{"t_ms":300,"mbps":89}]},
{"port":443,"proto":"tcp","dir":"down","streams":4,"dur_ms":8000,"mbps":20,"observed_port":443,"reach":"ok",
"samples":[{"t_ms":0,"mbps":60},{"t_ms":100,"mbps":58},{"t_ms":200,"mbps":21},{"t_ms":300,"mbps":20}]}],
"verdict":{"kind":"port_shaping","title":"443 端口被限速","detail":"对照端口正常。","confidence":"high",
"evidence":["443 在 0.2 s 后掉档"],"control_ports":[8443]},"public":true}
JSON
}
