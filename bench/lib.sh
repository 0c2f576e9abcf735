# Sourced by the benchmark scripts: a scratch directory and the list of
# started processes, both cleaned up however the script ends.
work="$(mktemp -d /tmp/korvane-bench-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
