#!/usr/bin/env bash
# Long fuzz runs: builds the fuzz targets in the test command's build (scripts/build_test.sh: clang, coverage and the
# sanitizers) and runs each for the given number of minutes, one after another, keeping the corpus each one grows in
# build/test/fuzz-long between runs (so every run goes on from the last), and the inputs that fail in
# build/test/fuzz-long/artifacts.
#   scripts/fuzz.sh [minutes per target, default 10] [target ...]     (targets: loader, json, ... ; default all)
# Prints each target's last libFuzzer status line (covered edges "cov", corpus size "corp") and ends with exit
# code 1 when any target failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
minutes="${1:-10}"
[ $# -gt 0 ] && shift
"$root/scripts/deps.sh" --test
fuzzbuild="$root/build/test"
targets=()
if [ $# -gt 0 ]; then
  for t in "$@"; do targets+=("fuzz_${t#fuzz_}"); done
else
  for src in "$root"/tests/fuzz/*.cpp; do targets+=("fuzz_$(basename "$src" .cpp)"); done
fi
QV_BUILD_DIR="$fuzzbuild" "$root/scripts/build_test.sh" "${targets[@]}" qvtool
status=0
for target in "${targets[@]}"; do
  echo "$target: $minutes minute(s)"
  "$root/tests/fuzz/run_fuzz.sh" "$fuzzbuild/$target" "$fuzzbuild/qvtool" "$root/tests/games" "$fuzzbuild/fuzz-long" \
    -max_total_time=$((minutes * 60)) -close_fd_mask=3 || status=1
done
exit $status
