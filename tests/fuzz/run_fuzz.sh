#!/usr/bin/env bash
# Makes the starting corpus of a fuzz target, then runs the target over it:
# fuzz_loader gets the game files (.win) and fuzz_debuginfo the debug side files (.qbdebug) qvtool builds from the
# end-to-end game descriptions; the image decoders' and the Ogg reader's targets seed an empty corpus folder
# themselves with their tests' fixtures; every other target writes its own seeds with the system's writers (QV_FUZZ_SEEDS).
# The inputs kept in seeds/<fuzz target>/ beside this script (ones that once found a fault) join every target's corpus.
# A corpus folder that already holds inputs (a long run's) keeps them.
#   run_fuzz.sh <fuzz target> <qvtool> <games dir> <work dir> [libFuzzer options...]
set -eu
fuzz=$1 qvtool=$2 games=$3 work=$4
shift 4
target=$(basename "$fuzz")
corpus="$work/corpus_$target"
mkdir -p "$corpus" "$work/artifacts"
case "$target" in
  fuzz_loader) ext=win ;;
  fuzz_debuginfo) ext=qbdebug ;;
  fuzz_image_*|fuzz_ogg) ext=own ;;
  *) ext= ;;
esac
if [ "$ext" = own ]; then
  :
elif [ -n "$ext" ]; then
  mkdir -p "$work/built"
  # fuzz_loader and fuzz_debuginfo build the same games into one folder (each build writes both files), and may run
  # side by side: one at a time.
  exec 9> "$work/built.lock"
  flock 9
  for txt in "$games"/*.txt; do
    [ "$(basename "$txt")" = CMakeLists.txt ] && continue
    flags=()
    base="${txt%.txt}"
    [ -f "$base.build" ] && read -r -a flags < "$base.build"
    out="$work/built/$(basename "$base").win"
    # Built already (by the other of the two targets, or an earlier run) from this text with this qvtool.
    [ "$out" -nt "$txt" ] && [ "$out" -nt "$qvtool" ] && { [ ! -f "$base.build" ] || [ "$out" -nt "$base.build" ]; } &&
      continue
    "$qvtool" build "$txt" -o "$out" "${flags[@]}" || true
  done
  cp "$work"/built/*."$ext" "$corpus"/ 2>/dev/null || true
  flock -u 9
elif ! QV_FUZZ_SEEDS="$corpus" "$fuzz" > "$work/$target.seeds.log" 2>&1; then
  echo "run_fuzz.sh: $target could not write its seeds"
  tail -20 "$work/$target.seeds.log"
  exit 1
fi
kept="$(dirname "$0")/seeds/$target"
[ -d "$kept" ] && cp "$kept"/* "$corpus"/
if [ "$ext" != own ] && [ -z "$(ls -A "$corpus")" ]; then
  echo "run_fuzz.sh: the corpus of $target is empty"
  exit 1
fi
"$fuzz" "$corpus" -artifact_prefix="$work/artifacts/$target-" -max_len=65536 -close_fd_mask=1 "$@" \
  > "$work/$target.log" 2>&1 || { tail -40 "$work/$target.log"; exit 1; }
# The coverage reached: libFuzzer's last status line.
grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$target.log" | tail -1 | sed "s/^/$target: /"
