#!/usr/bin/env bash
# Set-up, build and every test: unit, integration, lab (network namespaces,
# needs root), browser, with the sanitizer and fuzzing builds made beside
# them; then the unit tests again under the sanitizers and a fuzzing round.
# Ends with a table of phase times and the ten slowest tests.
# Exits non-zero when anything fails.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/phases.sh

jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

phase "set-up" bash scripts/setup.sh || exit 1
phase "build" bash scripts/build.sh || { phase_table; exit 1; }

status=0
# ctest with its per-test lines kept, so the slowest can be listed at the end.
tests() {
  local log="$logs/ctest-$1.log"
  shift
  ctest "$@" --output-on-failure 2>&1 | tee "$log"
  return "${PIPESTATUS[0]}"
}

# Unit tests are pure and fast; integration tests that only wait on deadlines
# run side by side on ports that cannot collide, while the ones that measure
# time or throughput are marked RUN_SERIAL and so run alone.
phase "unit" tests unit --test-dir build -L unit -j "$jobs" || status=1

# CI stops a run after 90 minutes and then lands nothing. A normal cold run
# ends well inside that; only on a machine far slower than expected are the
# sanitizer build and the fuzzing round left out, loudly.
budget_left() { ((SECONDS < $1)) || { echo "== skipped after ${SECONDS}s (budget $1 s): $2"; return 1; }; }
sanitize=0 fuzz=0
[[ "${KORVANE_SKIP_SANITIZE:-}" != 1 ]] && budget_left "${KORVANE_SANITIZE_BUDGET:-3300}" "sanitizer build" && sanitize=1
[[ "${KORVANE_SKIP_FUZZ:-}" != 1 ]] && budget_left "${KORVANE_FUZZ_BUDGET:-4800}" "fuzzing" && fuzz=1

# The sanitizer and fuzzing builds need the cores but measure nothing, while
# the integration, lab and browser tests mostly wait on deadlines and shaped
# links. So the builds run beside those tests at the lowest CPU and disk
# priority: a test that wants a core gets it first, and the builds take what
# is left. Their output is printed once they are done.
background_builds() {
  local rc=0
  phase_names=() phase_secs=() phase_status=()
  if ((sanitize)); then
    # Only the unit tests: the sanitizers pay off on the pure code, and the
    # network programs are exercised by the optimised build above.
    phase "sanitizer build" nice -n 19 ionice -c 3 bash scripts/build.sh --sanitize || rc=1
  fi
  ((fuzz)) && { phase "fuzz build" nice -n 19 ionice -c 3 bash scripts/fuzz.sh build || rc=1; }
  phase_save "$logs/beside.phases"
  return $rc
}
background_builds >"$logs/beside.log" 2>&1 &
beside=$!
trap 'kill "$beside" 2>/dev/null; wait "$beside" 2>/dev/null; rm -rf "$logs"' EXIT

phase "integration" tests integration --test-dir build -L integration -j "$((jobs * 2))" || status=1
[[ $(id -u) == 0 ]] || echo "== lab: not root: the network-namespace tests skip themselves"
phase "lab" tests lab --test-dir build -L lab || status=1
phase "browser" tests browser --test-dir build -L browser || status=1

beside_ok=1
wait "$beside" || beside_ok=0
echo "== beside the tests: the sanitizer and fuzzing builds"
cat "$logs/beside.log"
phase_load "$logs/beside.phases"
((beside_ok)) || status=1

# Under the sanitizers every test process first maps its shadow memory, which
# costs more than most unit tests take: each package's test executable runs
# whole, in its own folder as ctest would run it, two at a time.
sanitizer_tests() {
  local dir=build-asan status=0 name bin
  local -a names
  mapfile -t names <"$dir/unit-tests.txt"
  for name in "${names[@]}"; do
    bin=$(find "$dir/tests" -type f -name "$name" -perm -u+x | head -n1)
    if [[ -z $bin ]]; then
      echo "$name: not built" >"$logs/asan-$name.log"
      continue
    fi
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    (cd "$(dirname "$bin")" && "./$name" --gtest_brief=1 >"$logs/asan-$name.log" 2>&1; echo $? >"$logs/asan-$name.rc") &
  done
  wait
  for name in "${names[@]}"; do
    if [[ $(cat "$logs/asan-$name.rc" 2>/dev/null) == 0 ]]; then
      echo "$name: $(grep -h '^\[  PASSED  \]' "$logs/asan-$name.log" | tail -n1)"
    else
      echo "$name: FAILED"
      cat "$logs/asan-$name.log"
      status=1
    fi
  done
  return $status
}

if ((sanitize)) && [[ -f build-asan/unit-tests.txt ]]; then
  phase "sanitizer tests" sanitizer_tests || status=1
fi
if ((fuzz)); then
  phase "fuzzing" bash scripts/fuzz.sh run || status=1
fi

phase_table
slowest_tests "$logs"/ctest-*.log
echo "== overall: $([[ $status == 0 ]] && echo passed || echo FAILED)"
exit $status
