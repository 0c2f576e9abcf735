#!/usr/bin/env bash
# account_run.sh <korvanectl>: installs the npm packages, then runs the account page checks.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/install.sh"
exec node "$here/account_pages.mjs" "$1"
