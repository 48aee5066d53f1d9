#!/usr/bin/env bash
# Runs an image decoder's fuzz target over its own corpus folder, which the target seeds with the decoder tests'
# fixtures while it is empty:
#   run_image_fuzz.sh <fuzz target> <work dir> [libFuzzer options...]
set -eu
fuzz=$1 work=$2
shift 2
target=$(basename "$fuzz")
mkdir -p "$work/corpus_$target" "$work/artifacts"
"$fuzz" "$work/corpus_$target" -artifact_prefix="$work/artifacts/" -max_len=65536 -close_fd_mask=1 "$@" \
  > "$work/$target.log" 2>&1 || { tail -40 "$work/$target.log"; exit 1; }
