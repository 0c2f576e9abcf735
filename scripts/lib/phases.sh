# Phase timing for the test and CI scripts: `phase NAME cmd...` runs the
# command and remembers how long it took; `phase_table` prints them all.
phase_names=()
phase_secs=()
phase_status=()

phase() {
  local name=$1 start=$SECONDS rc=0
  shift
  echo "== $name: $*"
  "$@" || rc=$?
  phase_names+=("$name")
  phase_secs+=($((SECONDS - start)))
  phase_status+=("$([[ $rc == 0 ]] && echo ok || echo "FAILED ($rc)")")
  return $rc
}

phase_table() {
  local i total=0
  echo "== phase times"
  printf '%-18s %8s  %s\n' phase seconds result
  for i in "${!phase_names[@]}"; do
    printf '%-18s %8d  %s\n' "${phase_names[$i]}" "${phase_secs[$i]}" "${phase_status[$i]}"
    total=$((total + phase_secs[i]))
  done
  printf '%-18s %8d\n' total "$total"
}

# The ten slowest tests from ctest logs ("  3/12 Test  #7: name ....   Passed    1.23 sec").
slowest_tests() {
  echo "== ten slowest tests"
  cat "$@" 2>/dev/null |
    sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .* \([0-9.]*\) sec$/\2 \1/p' |
    sort -rn | head -n 10 | awk '{ printf "%8.2f s  %s\n", $1, $2 }'
}
