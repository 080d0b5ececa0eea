#!/usr/bin/env bash
# Runs each fuzzing harness of the `fuzz` preset, one process each, as many at once as there are
# processors (FUZZ_JOBS sets it):
#   scripts/run-fuzzers.sh --runs N      N executions a harness (make fuzz: 1,000,000)
#   scripts/run-fuzzers.sh --seconds S   S seconds a harness (make fuzz-smoke: 10)
# Optional harness names after the option run only those. Each starts from its checked-in seeds
# (fuzz/corpus/<name>) and grows its corpus in build/fuzz/corpus/<name>; a finding is written to
# build/fuzz/findings/ and ends the script with a non-zero status. Logs: build/fuzz/logs/.
# FUZZ_FLAGS adds libFuzzer options (e.g. FUZZ_FLAGS=-max_total_time=600 bounds a --runs run).
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  --runs) limit=(-runs="$2") ;;
  --seconds) limit=(-max_total_time="$2") ;;
  *) echo "usage: $0 --runs N | --seconds S [harness...]" >&2; exit 2 ;;
esac
shift 2

out=build/fuzz
names=("$@")
if ((${#names[@]} == 0)); then
  for bin in "$out"/fuzz/fuzz_*; do names+=("${bin##*/fuzz_}"); done
fi

mkdir -p "$out/findings" "$out/logs"

# One harness; its status says whether it found something.
run_one() {
  local name=$1 start=$SECONDS status=0
  mkdir -p "$out/corpus/$name"
  local log="$out/logs/$name.log"
  # shellcheck disable=SC2086
  "$out/fuzz/fuzz_$name" "${limit[@]}" ${FUZZ_FLAGS:-} -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$name-" "$out/corpus/$name" "fuzz/corpus/$name" \
    >"$log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if ((status != 0)); then
    echo "fuzz_$name: FINDING after $((SECONDS - start)) s (log: $log)"
    grep -E "ERROR|runtime error|property broken|SUMMARY" "$log" | head -5 || true
    return 1
  fi
  echo "fuzz_$name: ${runs:-?} executions in $((SECONDS - start)) s, no finding"
}

# Each harness is one process on one processor: as many run at once as there are processors
# (FUZZ_JOBS), so that a harness's seconds are its own and the smoke run takes a share of the time.
jobs=${FUZZ_JOBS:-$(nproc)}
failed=0
running=0
for name in "${names[@]}"; do
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$name" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
