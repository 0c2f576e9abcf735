#!/usr/bin/env bash
# Self-update and downloads against their yardsticks, in one run:
#   - korvane update of a 50 MB release: the client's peak memory against the archive size;
#   - the client's SHA-256 path against openssl dgst -sha256 over the same file;
#   - GET /dl/ of a 100 MB file from korvanectl against nginx serving the same
#     file (median of 5 each), and the center's memory before and after.
# Prints ratio=... lines; not a pass/fail test.
# Usage: bench/update.sh [build dir]
# Needs the tests' stamped clients: cmake --build <build> --target korvane_update_old korvanectl
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
key="$build/tests/integration/update/release-test-key.pem"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

# A 50 MB release: random bytes as the program, so the archive is as large.
mkdir -p "$work/stage" "$work/dl" "$work/bin" "$work/www"
head -c 52428800 /dev/urandom >"$work/stage/korvane"
tar -czf "$work/korvane-linux-amd64.tar.gz" -C "$work/stage" korvane
"$root/scripts/release.sh" --key "$key" --out "$work/dl" --stamp 20300101000000 \
  --archive "$work/korvane-linux-amd64.tar.gz" >/dev/null
archive_bytes=$(stat -c %s "$work/dl/korvane-linux-amd64.tar.gz")

cport=$(free_port)
"$build/bin/korvanectl" --addr "127.0.0.1:$cport" --data "$work/data" --dl "$work/dl" 2>"$work/center.log" &
cpid=$!
pids+=($cpid)
wait_listen "$cport"
center="http://127.0.0.1:$cport"

# Peak memory of korvane update, three runs.
peaks=()
for i in 1 2 3; do
  cp "$build/bin/korvane_update_old" "$work/bin/korvane"
  XDG_CONFIG_HOME="$work/config" KORVANE_CENTER="$center" /usr/bin/time -f '%M' -o "$work/time" \
    "$work/bin/korvane" update >/dev/null 2>&1
  peaks+=("$(cat "$work/time")")
done
peak_kib=$(printf '%s\n' "${peaks[@]}" | median)
echo "update: archive $archive_bytes bytes, peak RSS ${peaks[*]} KiB (median $peak_kib)"
awk -v p="$peak_kib" -v a="$archive_bytes" 'BEGIN {printf "ratio=%.2f update_peak_rss/archive_size (goal < 1.3)\n", p*1024/a}'

# SHA-256: the client's code path against openssl over the same file.
g++ -O2 -std=c++2b -I"$root/src" "$root/bench/sha256_rate.cpp" "$root/src/base/sha256.cpp" \
  "$root/src/base/error.cpp" -lcrypto -o "$work/sha256_rate"
ours=$("$work/sha256_rate" "$work/dl/korvane-linux-amd64.tar.gz" 2>/dev/null)
openssl_rates=()
for i in 1 2 3 4 5; do
  s=$(date +%s.%N)
  openssl dgst -sha256 "$work/dl/korvane-linux-amd64.tar.gz" >/dev/null
  e=$(date +%s.%N)
  openssl_rates+=("$(awk -v s="$s" -v e="$e" -v b="$archive_bytes" 'BEGIN {printf "%.1f", b/(e-s)/1e6}')")
done
theirs=$(printf '%s\n' "${openssl_rates[@]}" | sort -g | tail -1)
echo "sha256: ours $ours MB/s, openssl dgst ${openssl_rates[*]} MB/s (best $theirs)"
awk -v o="$ours" -v t="$theirs" 'BEGIN {printf "ratio=%.2f sha256/openssl_dgst (goal >= 0.9)\n", o/t}'

# /dl/ of 100 MB against nginx on the same file.
head -c 104857600 /dev/urandom >"$work/dl/big.bin"
ln "$work/dl/big.bin" "$work/www/big.bin"
start_nginx "$work/www" off
plain_port=$nport
start_nginx "$work/www" on
sendfile_port=$nport
fetch() { curl -s -o /dev/null -w '%{speed_download}\n' "$1"; }
rss_before=$(rss_kib "$cpid")
center_rates=() plain_rates=() sendfile_rates=()
for i in 1 2 3 4 5; do
  center_rates+=("$(fetch "$center/dl/big.bin")")
  plain_rates+=("$(fetch "http://127.0.0.1:$plain_port/big.bin")")
  sendfile_rates+=("$(fetch "http://127.0.0.1:$sendfile_port/big.bin")")
done
# Eight at once: the center's memory must not grow with the files in flight.
many=()
for i in $(seq 8); do fetch "$center/dl/big.bin" >/dev/null & many+=($!); done
sleep 0.5
rss_during=$(rss_kib "$cpid")
for p in "${many[@]}"; do wait "$p"; done
rss_after=$(rss_kib "$cpid")
mb() { awk -v b="$1" 'BEGIN {printf "%.0f", b/1e6}'; }
list() { for r in "$@"; do echo -n "$(mb "$r") "; done; }
c=$(printf '%s\n' "${center_rates[@]}" | median)
p=$(printf '%s\n' "${plain_rates[@]}" | median)
s=$(printf '%s\n' "${sendfile_rates[@]}" | median)
echo "dl 100 MB, MB/s: korvanectl $(list "${center_rates[@]}")(median $(mb "$c")); nginx $(list "${plain_rates[@]}")(median $(mb "$p")); nginx sendfile $(list "${sendfile_rates[@]}")(median $(mb "$s"))"
echo "center RSS: before ${rss_before} KiB, with 8 downloads in flight ${rss_during} KiB, after ${rss_after} KiB"
# Against the faster of nginx's two ways of sending a file.
awk -v c="$c" -v p="$p" -v s="$s" 'BEGIN {n = p > s ? p : s; printf "ratio=%.2f dl/nginx (goal >= 0.8)\n", c/n}'
