#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each, starting from its saved corpus,
# as many at a time as there are cores (or $FUZZ_JOBS); with $FUZZ_RUNS, a
# target also stops after that many executions, and $FUZZ_TARGETS (names
# such as "diff check") picks the targets.
# New inputs go to a scratch corpus under the build directory; an input that
# finds a fault is left there as an artifact and fails the run: copy it into
# fuzz/corpus/<target>/ so that it is replayed by every `make check`.
set -euo pipefail
seconds=${1:?usage: run-fuzzers.sh SECONDS BUILD_DIR}
build=${2:?usage: run-fuzzers.sh SECONDS BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 1)}

# fuzz TARGET: runs it and says how it went; fails when it found a fault.
fuzz() {
  local target=$1
  local scratch="$build/fuzz-corpus/$target" artifacts="$build/fuzz-artifacts/$target"
  local log="$build/fuzz-$target.log"
  mkdir -p "$scratch" "$artifacts"
  # A memory limit well under the default, so that an allocation that grows
  # with the input is a finding.
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
       ${FUZZ_RUNS:+-runs="$FUZZ_RUNS"} \
       -rss_limit_mb=512 -malloc_limit_mb=512 \
       -artifact_prefix="$artifacts/" "$scratch" "$root/fuzz/corpus/$target" \
       >"$log" 2>&1; then
    local runs
    runs=$(grep -o 'number_of_executed_units: [0-9]*' "$log" | awk '{print $2}')
    local took
    took=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | awk '{print $5}')
    echo "fuzz_$target: ${runs:-?} executions in ${took:-$seconds}s, no finding"
  else
    echo "fuzz_$target: FOUND A FAULT; see $log and $artifacts/"
    tail -n 30 "$log"
    return 1
  fi
}

status=0
running=0
# Every target has a saved corpus, so the corpus directories name them all.
for corpus in "$root"/fuzz/corpus/*/; do
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $(basename "$corpus") "* ]]; then
    continue
  fi
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz "$(basename "$corpus")" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
