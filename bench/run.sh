#!/usr/bin/env bash
# Runs every benchmark of a build folder in turn, each printing its figures with their goals. A
# missed goal is a finding the benchmark prints (MISSED), and the next benchmark still runs; a
# benchmark that could not measure (exit status not 0) is named at the end, and only that makes
# this script fail.
set -u
folder=${1:?usage: bench/run.sh BUILD/bench}
benches=(bench_url_cache bench_disk_store bench_host_web bench_host_routing bench_first_load
         bench_devtools_frames bench_panel_transport bench_panel bench_flows bench_bridge_flood
         bench_webkit)
failed=()
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for name in "${benches[@]}"; do
  echo "== $name"
  "$folder/$name" 2>&1 | tee -a "$log"
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    echo "== $name could not measure (exit status $status)"
    failed+=("$name")
  fi
done
echo "== goals missed: $(grep -c ' MISSED$' "$log")"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "== benchmarks that could not measure: ${failed[*]}"
  exit 1
fi
