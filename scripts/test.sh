#!/usr/bin/env bash
# Set-up, build and every test: unit, integration, lab (network namespaces,
# needs root), browser; then the unit tests again under the sanitizers and a
# short fuzzing round. Exits non-zero when anything fails.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh || exit 1
bash scripts/build.sh || exit 1

status=0
run() { echo "== $*"; "$@" || status=1; }

# Unit tests are independent and fast: run them in parallel. The others
# measure time and throughput, so they run one at a time.
run ctest --test-dir build -L unit -j "$(nproc)" --output-on-failure
run ctest --test-dir build -LE unit --output-on-failure

# CI stops a run after 90 minutes and then lands nothing: on a machine slow
# enough that the optimised build and its tests took most of that, the
# sanitizer build (as long again) and the fuzzing round are left out, loudly.
budget_left() { (( SECONDS < $1 )) || { echo "== skipped after ${SECONDS}s (budget $1 s): $2"; return 1; }; }

if [[ "${KORVANE_SKIP_SANITIZE:-}" != 1 ]] && budget_left "${KORVANE_SANITIZE_BUDGET:-2700}" "sanitizer build"; then
  # Only the unit tests: the sanitizers pay off on the pure code, and the
  # network programs are exercised by the optimised build above.
  # -O1 with line tables: what the sanitizers need, at half the compile time of -O2 -g.
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DKORVANE_SANITIZE=ON >/dev/null &&
    cmake --build build-asan -j "$(nproc)" --target $(cat build-asan/unit-tests.txt) || status=1
  run ctest --test-dir build-asan -L unit -j "$(nproc)" --output-on-failure
fi
if [[ "${KORVANE_SKIP_FUZZ:-}" != 1 && -f scripts/fuzz.sh ]] && budget_left "${KORVANE_FUZZ_BUDGET:-4500}" "fuzzing"; then
  run bash scripts/fuzz.sh
fi

echo "== overall: $([[ $status == 0 ]] && echo passed || echo FAILED)"
exit $status
