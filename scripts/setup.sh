#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config git
  libboost1.81-dev libboost-url1.81-dev
  libssl-dev openssl ca-certificates
  nlohmann-json3-dev libctemplate-dev libarchive-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev clang-format
  iperf3 nftables iptables iproute2 strace procps psmisc curl systemd
  chromium fonts-noto-cjk
  wrk nginx-light time
  libpq-dev postgresql-15 haproxy
  dpkg-dev lintian help2man man-db bash-completion prometheus
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Node.js may come from another source on the machine; take Debian's only when there is none.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})) && [[ $(id -u) != 0 ]]; then
  echo "setup: not root, so these packages are not installed: ${missing[*]}"
  exit 0
fi
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# iperf3's package ships a service that would hold port 5201; the tests start their own.
if [[ $(id -u) == 0 ]] && command -v systemctl >/dev/null 2>&1; then
  systemctl disable --now iperf3 >/dev/null 2>&1 || true
fi
