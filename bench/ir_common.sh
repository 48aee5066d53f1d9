# ir_common.sh: what the scripts that count machine instructions through the real runner share (sourced by
# runner_ir.sh and other_reads_ir.sh, not run): a work folder removed at exit, the environment of a run without a
# screen or a sound device (its save area in the work folder), and ir().
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LP_NUM_THREADS=0
export XDG_DATA_HOME="$work/save" XDG_CONFIG_HOME="$work/config"

# ir OUT CMD...: the instructions callgrind counts for the whole of CMD (every thread); its output goes to OUT.
ir() {
  local out=$1; shift
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" > "$out" 2> "$work/cg.err" ||
    { echo "failed: $*" >&2; tail -5 "$work/cg.err" >&2; exit 1; }
  awk '/^totals:/ { print $2 }' "$work/cg.out"
}
