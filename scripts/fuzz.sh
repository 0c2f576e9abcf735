#!/usr/bin/env bash
# fuzz.sh [build|run]: builds every libFuzzer target (fuzz/*_fuzz.cpp) with
# clang and runs each one for FUZZ_SECONDS (default 20), FUZZ_JOBS (default 2)
# at a time; with no word, both.
# Prints the executions and coverage each reached and fails when any target
# finds a crash, a leak or a time-out.
#
# A target may set its longest input with a line "// fuzz-max-len: N" (default 4096).
# Each run starts from the committed, read-only seeds in fuzz/seeds/<target>/
# (made by fuzz/make_seeds.py from the tests' fixtures); what it finds new goes
# to a scratch corpus in $FUZZ_BUILD_DIR/corpus/<target>/, listed first so
# libFuzzer writes there and never into the seeds. Findings land in
# $FUZZ_BUILD_DIR/findings/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_JOBS:-2}

mapfile -t sources < <(find "$root/fuzz" -maxdepth 1 -name '*_fuzz.cpp' | sort)
if ((${#sources[@]} == 0)); then
  echo "fuzz: no targets in $root/fuzz" >&2
  exit 1
fi
targets=()
for src in "${sources[@]}"; do targets+=("$(basename "$src" .cpp)"); done

mode=${1:-all}
if [[ $mode == build || $mode == all ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DKORVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target "${targets[@]}" -j"$jobs"
fi
[[ $mode == build ]] && exit 0

# UndefinedBehaviorSanitizer only reports by default; make every report a crash.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:suppressions=$root/fuzz/ubsan.supp}
mkdir -p "$build/findings"

# One target: runs it and writes its one-line summary to $build/findings/<name>.line;
# fails when libFuzzer stopped on a finding.
run_target() {
  local name=$1 src=$2 maxLen corpus seeds log status=0 runs cov
  maxLen=$(sed -n 's|^// fuzz-max-len: *\([0-9][0-9]*\).*|\1|p' "$src" | head -n1)
  corpus="$build/corpus/$name"
  seeds="$root/fuzz/seeds/$name"
  log="$build/findings/$name.log"
  mkdir -p "$corpus"
  [[ -d $seeds ]] || seeds=
  "$build/fuzz/$name" "$corpus" $seeds -max_total_time="$seconds" -max_len="${maxLen:-4096}" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/findings/$name-" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^Done \([0-9][0-9]*\) runs.*/\1/p' "$log" | tail -n1)
  if ((status != 0)) || [[ -z $runs ]]; then
    {
      echo "$name: FAILED (exit $status) after ${runs:-?} runs; log $log"
      grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' "$log" | head -n 8 || true
    } >"$build/findings/$name.line"
    return 1
  fi
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 || true)
  echo "$name: $runs runs in ${seconds}s, ${cov:-cov: ?}, corpus $(find "$corpus" -type f | wc -l) new + ${seeds:+$(find "$seeds" -type f | wc -l)} seeds, no crash" \
    >"$build/findings/$name.line"
}

# Targets run $jobs at a time (one per core); each is single-threaded.
for i in "${!targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  rm -f "$build/findings/${targets[$i]}.line"
  run_target "${targets[$i]}" "${sources[$i]}" &
done
wait || true
failed=()
for name in "${targets[@]}"; do
  line="$build/findings/$name.line"
  [[ -s $line ]] || echo "$name: FAILED: no summary" >"$line"
  cat "$line"
  if grep -q "^$name: FAILED" "$line"; then failed+=("$name"); fi
done

if ((${#failed[@]})); then
  echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran clean"
