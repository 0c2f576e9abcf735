#!/usr/bin/env bash
# t80_run.sh <korvaned>: installs the npm packages, then runs the port-80 page checks.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/install.sh"
exec node "$here/t80_page.mjs" "$1"
