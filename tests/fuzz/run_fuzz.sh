#!/usr/bin/env bash
# Builds a corpus from the end-to-end game descriptions with qvtool, then runs the loader fuzz target.
#   run_fuzz.sh <fuzz_loader> <qvtool> <games dir> <work dir> [libFuzzer options...]
set -eu
fuzz=$1 qvtool=$2 games=$3 work=$4
shift 4
mkdir -p "$work/corpus" "$work/artifacts"
for txt in "$games"/*.txt; do
  flags=()
  base="${txt%.txt}"
  [ -f "$base.build" ] && read -r -a flags < "$base.build"
  "$qvtool" build "$txt" -o "$work/corpus/$(basename "$base").win" "${flags[@]}" || true
done
exec "$fuzz" "$work/corpus" -artifact_prefix="$work/artifacts/" -max_len=65536 "$@" > "$work/fuzz.log" 2>&1 \
  || { tail -40 "$work/fuzz.log"; exit 1; }
