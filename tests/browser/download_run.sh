#!/usr/bin/env bash
# download_run.sh <korvanectl>: installs the npm packages, then checks the download page.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/install.sh"
exec node "$here/download_page.mjs" "$1"
