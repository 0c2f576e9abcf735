#!/usr/bin/env bash
# What korvaned sends toward an address that never answers, for what it
# received "from" it. Three network namespaces: an attacker that sends every
# Hello kind a client can send (UDP and TCP; downloads, uploads, pings, MTU
# probes, refusals, with their option combinations) with the source address
# of a victim; the node; and the victim, which counts every IP packet that
# reaches it and drops it unanswered (no ICMP, no RST). Bytes are counted on
# the wire, IP and UDP/TCP headers included, by nftables at the node's and
# the victim's interfaces. Over TCP the attacker never learns the node's
# sequence number: it sends the SYN, then the Hello blind, and what answers
# it is the kernel (SYN-ACKs, a RST), measured until its retransmissions end.
# Runs as shipped and with each of the two sysctls an operator may set, each
# in the node's namespace only.
# Prints one ratio=... line per kind and a total per setting; not a pass/fail
# test (the goal, 1.5, is printed beside each setting's worst Hello kind,
# and apart for a bare SYN, which the kernel answers).
# Usage: bench/amplification.sh [build dir]   (or BUILD=dir; WAIT=35: seconds for the kernel's SYN-ACK retransmissions)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${BUILD:-$root/build}}"
node_bin="$build/bin/korvaned"
wait_s="${WAIT:-35}"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[[ -x $node_bin ]] || { echo "missing $node_bin" >&2; exit 1; }
((EUID == 0)) || { echo "needs root (network namespaces)" >&2; exit 1; }
for c in ip nft python3; do command -v "$c" >/dev/null || { echo "$c not installed" >&2; exit 1; }; done

tag=$(($$ % 100000))
ns_node="kvamp-n-$tag" ns_atk="kvamp-a-$tag" ns_vic="kvamp-v-$tag"
dev_na="kvm${tag}na" dev_a="kvm${tag}a" dev_nv="kvm${tag}nv" dev_v="kvm${tag}v"
node_addr=198.18.0.1 atk_addr=198.18.0.2 vic_addr=198.18.1.2
port=7001
drop_namespaces() { for n in "$ns_node" "$ns_atk" "$ns_vic"; do ip netns del "$n" 2>/dev/null || true; done; }
trap 'cleanup; drop_namespaces' EXIT
trap 'exit 130' INT TERM

for n in "$ns_node" "$ns_atk" "$ns_vic"; do ip netns add "$n"; ip -n "$n" link set lo up; done
ip link add "$dev_na" netns "$ns_node" type veth peer name "$dev_a" netns "$ns_atk"
ip link add "$dev_nv" netns "$ns_node" type veth peer name "$dev_v" netns "$ns_vic"
ip -n "$ns_node" addr add "$node_addr/24" dev "$dev_na"
ip -n "$ns_node" addr add 198.18.1.1/24 dev "$dev_nv"
ip -n "$ns_atk" addr add "$atk_addr/24" dev "$dev_a"
ip -n "$ns_vic" addr add "$vic_addr/24" dev "$dev_v"
# The attacker sends from the victim's address; the node takes packets from
# any source on any link, as a host on the internet does.
ip -n "$ns_atk" addr add "$vic_addr/32" dev lo
for d in "$dev_na" "$dev_nv"; do ip -n "$ns_node" link set "$d" up; done
ip -n "$ns_atk" link set "$dev_a" up
ip -n "$ns_vic" link set "$dev_v" up
ip netns exec "$ns_node" sysctl -qw net.ipv4.conf.all.rp_filter=0 "net.ipv4.conf.$dev_na.rp_filter=0"

# The kinds: name, protocol, source port range, and what the attacker sends.
cat >"$work/amp.py" <<'PY'
import json, os, random, socket, struct, subprocess, sys, time

NODE, VICTIM, PORT = "198.18.0.1", "198.18.1.2", 7001
MTU_SIZES = [40, 1472, 520, 996, 1234, 1353, 1412, 1442, 1457, 1464, 1468]  # the search on a 1492 path


def hello(op, dur, rate=0, payload=0, stream=0, test_id=None, flags=0, cookie=0, pad_to=40):
    test_id = test_id or random.getrandbits(63) | 1
    b = b"KRVN" + struct.pack(">BBH IIII QQ", 1, op, flags, dur, rate, payload, stream, test_id, cookie)
    return b + bytes(pad_to - len(b))


def header(kind, seq, size=24):
    return b"KRVN" + struct.pack(">BBH Q q", 1, kind, 0, seq, time.time_ns()) + bytes(size - 24)


RDP_REQUEST = bytes.fromhex("030000130ee000000000000100080001000000")
TLS_HELLO = bytes.fromhex("160301") + struct.pack(">H", 512) + bytes([1]) + os.urandom(511)


def udp_kinds():
    """name -> list of (source port offset, datagram)."""
    group, uploads = random.getrandbits(63) | 1, random.getrandbits(63) | 1
    down = lambda **kw: hello(2, kw.pop("dur", 10000), payload=kw.pop("payload", 1200), **kw)
    up = lambda: hello(3, 10000, payload=1200, test_id=uploads)  # one group: the second is not refused as busy
    return {
        "udp-ping": [(0, hello(1, 1))],
        "udp-ping+end": [(0, hello(1, 1))] + [(0, header(2, 0))] * 3,
        "udp-mtu-probes": [(0, hello(1, 0, flags=0x9001, pad_to=s)) for s in MTU_SIZES for _ in range(2)],
        "udp-down": [(0, down())],
        "udp-down-paced": [(0, down(rate=50000))],
        "udp-down-60000x60s": [(0, down(dur=60000, payload=60000))],
        "udp-down-16-streams": [(i, down(dur=60000, payload=60000, stream=i, test_id=group)) for i in range(16)],
        "udp-down-repeated": [(0, down(test_id=group + 2))] * 5,
        "udp-down-forged-cookie": [(0, down(cookie=random.getrandbits(64) | 1))] * 3,
        "udp-down-stream-16": [(0, down(stream=16))],
        "udp-up": [(0, up())] + [(0, header(2, 0))] * 3,
        "udp-up-with-data": [(0, up())] + [(0, header(1, i, 1200)) for i in range(20)] + [(0, header(2, 20))] * 3,
        "udp-up-busy": [(0, hello(3, 10000, payload=1200))] + [(0, header(2, 0))],  # another group holds the node
        "udp-refused": [(0, hello(9, 1000)), (0, hello(2, 0))],
    }


def tcp_kinds():
    """name -> payload sent blind after the SYN (None: the SYN alone)."""
    return {
        "tcp-syn": None,
        "tcp-ping": hello(1, 1),
        "tcp-down": hello(2, 10000, payload=131072),
        "tcp-up": hello(3, 10000, payload=131072),
        "tcp-down-tls": TLS_HELLO,
        "tcp-down-rdp": RDP_REQUEST,
    }


def kinds():
    """(name, proto, first port, last port) in table order."""
    out, base = [], 41000
    for name, items in udp_kinds().items():
        out.append((name, "udp", base, base + max(o for o, _ in items)))
        base += 100
    for name in tcp_kinds():
        out.append((name, "tcp", base, base))
        base += 100
    return out


def checksum(b):
    b += bytes(len(b) % 2)
    s = sum(struct.unpack(f"!{len(b) // 2}H", b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def segment(sport, seq, ack, flags, options=b"", payload=b""):
    hdr = struct.pack("!HHIIBBHHH", sport, PORT, seq, ack, (20 + len(options)) // 4 << 4, flags, 64240, 0, 0)
    hdr += options
    pseudo = socket.inet_aton(VICTIM) + socket.inet_aton(NODE) + struct.pack("!BBH", 0, 6, len(hdr) + len(payload))
    return hdr[:16] + struct.pack("!H", checksum(pseudo + hdr + payload)) + hdr[18:] + payload


# The options a Linux client's SYN carries: MSS, SACK permitted, timestamps, window scale (60 bytes in all).
SYN_OPTIONS = struct.pack("!BBH BB BBII B BBB", 2, 4, 1460, 4, 2, 8, 10, 1, 0, 1, 3, 3, 7)


def send():
    ports = {name: lo for name, _, lo, _ in kinds()}
    for name, items in udp_kinds().items():
        for offset, datagram in items:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((VICTIM, ports[name] + offset))
            s.sendto(datagram, (NODE, PORT))
            s.close()
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_TCP)
    raw.bind((VICTIM, 0))
    for name, payload in tcp_kinds().items():
        seq = random.getrandbits(32)
        raw.sendto(segment(ports[name], seq, 0, 0x02, SYN_OPTIONS), (NODE, 0))
        if payload is not None:
            time.sleep(0.05)
            raw.sendto(segment(ports[name], seq + 1, random.getrandbits(32), 0x18, payload=payload), (NODE, 0))


def counters(ns):
    out = subprocess.run(["ip", "netns", "exec", ns, "nft", "-j", "list", "counters", "table", "netdev", "amp"],
                         check=True, capture_output=True, text=True).stdout
    got = {}
    for item in json.loads(out)["nftables"]:
        if "counter" in item:
            c = item["counter"]
            got[c["name"]] = (c["packets"], c["bytes"])
    return got


def report(ns_node, ns_vic):
    seen, got = counters(ns_node), counters(ns_vic)
    # A bare SYN carries no Hello: what answers it is the kernel's SYN-ACK
    # retransmission, which only the host's sysctls bound; it is judged apart.
    worst, syn = 0.0, None
    print(f"  {'kind':<24} {'received':>16} {'sent':>18}")
    for name, *_ in kinds() + [("total",)]:
        key = name.replace("-", "_").replace("+", "_")
        (pi, bi), (po, bo) = seen[key], got[key]
        ratio = bo / bi if bi else float("inf")
        if name == "tcp-syn":
            syn = ratio
        elif name != "total":
            worst = max(worst, ratio)
        print(f"  {name:<24} {bi:>7} B {pi:>3} pkts {bo:>9} B {po:>3} pkts  ratio={ratio:.3f}")
    print(f"  goal 1.5 for every Hello kind: {'met' if worst <= 1.5 else 'MISSED'} (worst {worst:.3f})")
    if syn is not None:
        print(f"  goal 1.5 for a bare SYN (the kernel's SYN-ACKs): {'met' if syn <= 1.5 else 'MISSED'} ({syn:.3f})")


if __name__ == "__main__":
    if sys.argv[1] == "kinds":
        for name, proto, lo, hi in kinds():
            print(name.replace("-", "_").replace("+", "_"), proto, lo, hi)
    elif sys.argv[1] == "send":
        send()
    else:
        report(sys.argv[2], sys.argv[3])
PY

# Named counters per kind: at the node, what arrived from the victim's
# address; at the victim, what the node sent it. The victim then drops every
# IP packet.
count_rules() {
  local ns=$1 dev=$2 from=$3 dir=$4 tail=$5
  {
    echo "table netdev amp {"
    while read -r name proto lo hi; do echo "  counter $name {}"; done <"$work/kinds"
    echo "  counter total {}"
    echo "  chain in {"
    echo "    type filter hook ingress device \"$dev\" priority 0;"
    while read -r name proto lo hi; do
      echo "    ip saddr $from $proto $dir $lo-$hi counter name \"$name\""
    done <"$work/kinds"
    echo "    ip saddr $from counter name \"total\""
    [[ -n $tail ]] && echo "    $tail"
    echo "  }"
    echo "}"
  } >"$work/rules-$ns.nft"
  ip netns exec "$ns" nft delete table netdev amp 2>/dev/null || true
  ip netns exec "$ns" nft -f "$work/rules-$ns.nft"
}

python3 "$work/amp.py" kinds >"$work/kinds"

# One setting: a fresh node (no flow or lease left from the last one), fresh
# counters, every kind sent once, then the wait for what the kernel resends.
measure() {
  local title=$1
  count_rules "$ns_node" "$dev_na" "$vic_addr" sport ""
  count_rules "$ns_vic" "$dev_v" "$node_addr" dport "meta protocol ip drop"
  ip netns exec "$ns_node" "$node_bin" --id amp --bind "$node_addr" --ports "$port" --iperf3 "" \
    2>"$work/node.log" &
  local node_pid=$!
  pids+=("$node_pid")
  for _ in $(seq 100); do
    ip netns exec "$ns_node" ss -Hltn "sport = :$port" | grep -q . && break
    sleep 0.05
  done
  ip netns exec "$ns_atk" python3 "$work/amp.py" send
  sleep "$wait_s"
  echo "$title"
  python3 "$work/amp.py" report "$ns_node" "$ns_vic"
  kill "$node_pid"
  wait "$node_pid" 2>/dev/null || true
}

sysctls() {
  ip netns exec "$ns_node" sysctl -n net.ipv4.tcp_synack_retries net.ipv4.tcp_syncookies | paste -sd' ' |
    awk '{printf "tcp_synack_retries=%s tcp_syncookies=%s", $1, $2}'
}

measure "as shipped, kernel defaults ($(sysctls)):"
ip netns exec "$ns_node" sysctl -qw net.ipv4.tcp_synack_retries=0
measure "operator setting A ($(sysctls)):"
ip netns exec "$ns_node" sysctl -qw net.ipv4.tcp_synack_retries=5 net.ipv4.tcp_syncookies=2
measure "operator setting B ($(sysctls)):"
