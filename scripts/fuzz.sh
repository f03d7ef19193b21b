#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan and UBSan in build-fuzz/ and runs
# each briefly from its seed corpus. FUZZ_SECONDS sets the time per target (default 15).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_PER_TARGET=${FUZZ_SECONDS:-15}
cmake -S fuzz -B "$BUILD_DIR" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
status=0
for target in m3u pls cue data_url; do
  work="$BUILD_DIR/corpus/$target"
  mkdir -p "$work"
  echo "--- fuzz_$target (${SECONDS_PER_TARGET}s)"
  if ! "$BUILD_DIR/fuzz_$target" -max_total_time="$SECONDS_PER_TARGET" -max_len=4096 -timeout=10 \
      -print_final_stats=0 "$work" "fuzz/corpus/$target" 2>"$BUILD_DIR/fuzz_$target.log"; then
    tail -n 40 "$BUILD_DIR/fuzz_$target.log"
    status=1
  else
    grep -E "^#[0-9]+.*DONE|Done [0-9]+ runs" "$BUILD_DIR/fuzz_$target.log" | tail -n 1 || true
  fi
done
exit $status
