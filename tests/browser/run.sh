#!/usr/bin/env bash
# run.sh <korvanectl>: installs the npm packages, then runs the page checks.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/install.sh"
exec node "$here/report_page.mjs" "$1"
