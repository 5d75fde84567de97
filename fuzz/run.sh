#!/usr/bin/env bash
# Runs fuzz targets for a while each and prints their final figures.
# usage: fuzz/run.sh BUILD_DIR SECONDS [target...]   (default: every target)
# New inputs go to BUILD_DIR/corpus/<target>, crashes to BUILD_DIR/artifacts;
# the committed seeds under fuzz/corpus are only read.
set -euo pipefail
build=$1
seconds=$2
shift 2
seeds=$(cd "$(dirname "$0")" && pwd)/corpus

# Inputs longer than a target's parser ever needs only slow it down.
declare -A maxLen=(
  [fuzz_archive]=65536 [fuzz_buildinfo]=8192 [fuzz_manifest]=4096
  [fuzz_options]=1024 [fuzz_path]=1024
)
targets=("$@")
((${#targets[@]} > 0)) || mapfile -t targets < <(printf '%s\n' "${!maxLen[@]}" | sort)

mkdir -p "$build/artifacts" "$build/logs"
failed=0
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  log=$build/logs/$t.log
  if ! "$build/fuzz/$t" -max_total_time="$seconds" -max_len="${maxLen[$t]}" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
    "$build/corpus/$t" "$seeds/$t" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "$t: FAILED (log: $log)"
    failed=1
    continue
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  last=$(grep -E '^#[0-9]+.* cov: ' "$log" | tail -n 1)
  cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
  ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$last")
  echo "$t: ${seconds}s, $execs executions, cov $cov, ft $ft"
done
exit $failed
