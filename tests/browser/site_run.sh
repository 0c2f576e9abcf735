#!/usr/bin/env bash
# site_run.sh <korvanectl> <korvaned>: installs the npm packages, then runs the
# home page checks inside a network namespace of their own, where the node
# can take port 80 and nftables rules touch nothing outside.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/install.sh"
exec unshare --net bash -c 'ip link set lo up && exec node "$0" "$1" "$2"' "$here/site_page.mjs" "$1" "$2"
