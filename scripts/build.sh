#!/usr/bin/env bash
# Configures and builds the optimised tree (programs and every test) into
# build/, or with --sanitize the unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/. BUILD_DIR and extra CMake
# arguments may be given: scripts/build.sh -DKORVANE_BUILD_STAMP=...
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
if [[ ${1:-} == --sanitize ]]; then
  sanitize=1
  shift
fi
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

if ((sanitize)); then
  build_dir=${BUILD_DIR:-build-asan}
  # Only the unit tests: the sanitizers pay off on the pure code, and the
  # network programs are exercised by the optimised build.
  cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Sanitize -DKORVANE_SANITIZE=ON "$@" >/dev/null
  mapfile -t targets <"$build_dir/unit-tests.txt"
  cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"
else
  build_dir=${BUILD_DIR:-build}
  cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$build_dir" -j "$(nproc)"
fi
