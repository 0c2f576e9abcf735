#!/usr/bin/env bash
# Installs the browser tests' npm packages (never a browser: Debian's chromium is used).
set -euo pipefail
cd "$(dirname "$0")"
if [[ ! -d node_modules/playwright-core ]]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --silent
fi
