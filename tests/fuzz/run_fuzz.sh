#!/usr/bin/env bash
# Builds a corpus from the end-to-end game descriptions with qvtool, then runs a fuzz target over it:
# fuzz_loader gets the game files (.win), fuzz_debuginfo the debug side files (.qbdebug).
#   run_fuzz.sh <fuzz target> <qvtool> <games dir> <work dir> [libFuzzer options...]
set -eu
fuzz=$1 qvtool=$2 games=$3 work=$4
shift 4
target=$(basename "$fuzz")
case "$target" in
  *debuginfo*) ext=qbdebug ;;
  *) ext=win ;;
esac
mkdir -p "$work/built" "$work/corpus_$target" "$work/artifacts"
for txt in "$games"/*.txt; do
  [ "$(basename "$txt")" = CMakeLists.txt ] && continue
  flags=()
  base="${txt%.txt}"
  [ -f "$base.build" ] && read -r -a flags < "$base.build"
  "$qvtool" build "$txt" -o "$work/built/$(basename "$base").win" "${flags[@]}" || true
done
cp "$work"/built/*."$ext" "$work/corpus_$target"/ 2>/dev/null || true
if [ -z "$(ls -A "$work/corpus_$target")" ]; then
  echo "run_fuzz.sh: no .$ext file was built for the corpus of $target"
  exit 1
fi
exec "$fuzz" "$work/corpus_$target" -artifact_prefix="$work/artifacts/" -max_len=65536 -close_fd_mask=1 "$@" > "$work/$target.log" 2>&1 \
  || { tail -40 "$work/$target.log"; exit 1; }
