#!/usr/bin/env bash
# Set-up, build, and the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
for program in korvane korvaned korvanectl; do
  case $program in
    korvane) build/bin/korvane version ;;
    *) build/bin/$program --version ;;
  esac
done
