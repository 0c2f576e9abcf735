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

# Phases run beside the others (in a background job) are written to a file
# by `phase_save FILE` there and read back by `phase_load FILE`; they are
# marked in the table, and the total is then the wall-clock time.
phase_save() {
  local i
  for i in "${!phase_names[@]}"; do
    printf '%s\t%s\t%s\n' "${phase_names[$i]}" "${phase_secs[$i]}" "${phase_status[$i]}"
  done >"$1"
}
phase_load() {
  local name secs status
  [[ -f $1 ]] || return 0
  while IFS=$'\t' read -r name secs status; do
    phase_names+=("$name *")
    phase_secs+=("$secs")
    phase_status+=("$status")
  done <"$1"
  phase_beside=1
}

phase_table() {
  local i total=0
  echo "== phase times"
  printf '%-18s %8s  %s\n' phase seconds result
  for i in "${!phase_names[@]}"; do
    printf '%-18s %8d  %s\n' "${phase_names[$i]}" "${phase_secs[$i]}" "${phase_status[$i]}"
    [[ ${phase_names[$i]} == *" *" ]] || total=$((total + phase_secs[i]))
  done
  if [[ -n ${phase_beside:-} ]]; then
    printf '%-18s %8d  (* ran beside the phases above it, at the lowest priority)\n' total "$SECONDS"
  else
    printf '%-18s %8d\n' total "$total"
  fi
}

# The ten slowest tests from ctest logs ("  3/12 Test  #7: name ....   Passed    1.23 sec").
slowest_tests() {
  echo "== ten slowest tests"
  cat "$@" 2>/dev/null |
    sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .* \([0-9.]*\) sec$/\2 \1/p' |
    sort -rn | head -n 10 | awk '{ printf "%8.2f s  %s\n", $1, $2 }'
}
