#!/usr/bin/env bash
# frames_vs_gl.sh: whole frames of the runner (quarvelin, a Release build) against bench/frames_ref.c, a minimal C
# program that draws the same quads through the same route (SDL2's offscreen video driver, an OpenGL 3.3 core
# context on EGL and Mesa, every frame into an RGBA texture copied into the window), with the same draw calls.
# The cases (bench/games/sprites.txt): 1,000 sprites taking turns over four texture pages (a texture change a quad),
# 1,000 plain sprites of one page, 1,000 draw_sprite_ext, and the empty room.
#
# Each program runs FRAMES frames (unpaced) and SHORT frames (default 50: start-up, shutdown and the work of the first
# frames, the shaders' compiles among them); the time of a frame is the difference of the two wall times (whole
# process) over FRAMES - SHORT, each the median of RUNS runs (default 5), the runner's and the reference's runs
# interleaved, on the same cores (CPUS, default 6,7; LP_NUM_THREADS=2 for
# llvmpipe). Prints milliseconds a frame, ours and the reference's, and the ratio; and the load average.
#   bench/frames_vs_gl.sh [build dir]          (default: build/release)
#   RUNS=5 FRAMES=300 SHORT=50 CPUS=6,7 ONLY="pages empty" COUNT=1000 bench/frames_vs_gl.sh
# Not part of the tests: its times depend on the machine and its load.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
runs=${RUNS:-5}
frames=${FRAMES:-300}
short=${SHORT:-50}
cpus=${CPUS:-6,7}
count=${COUNT:-1000}
only=${ONLY:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LP_NUM_THREADS=${LP_NUM_THREADS:-2}
export XDG_DATA_HOME="$work/save" XDG_CONFIG_HOME="$work/config"

cc ${CFLAGS:--O2} -o "$work/frames_ref" "$here/frames_ref.c" $(pkg-config --cflags --libs sdl2) -lm

# game MODE FRAMES: builds $work/MODE-FRAMES.win from sprites.txt
game() {
  local mode=$1 n=$2 c=$count objects
  case $mode in
  pages) objects="obj_s0 obj_s1 obj_s2 obj_s3" ;;
  plain) objects="obj_s0" ;;
  ext) objects="obj_e0" ;;
  empty) objects="obj_s0"; c=0 ;;
  esac
  sed "s/@COUNT@/$c/g; s/@FRAMES@/$n/g; s/@MODE@/$mode/g" "$here/games/sprites.txt" |
    awk -v count="$c" -v objects="$objects" '
      BEGIN { k = split(objects, obj, " ") }
      /^;@repeat / { n = $2; sub(/^;@repeat [0-9]+ /, ""); for (i = 0; i < n; i++) print "  " $0; next }
      /^;@instances/ {
        for (i = 0; i < count; i++) printf "  instance %s %d %d\n", obj[i % k + 1], i % 40 * 16, int(i / 40) % 30 * 16
        next
      }
      { print }' > "$work/$mode-$n.txt"
  "$build/qvtool" build "$work/$mode-$n.txt" -o "$work/$mode-$n.win" > /dev/null
}

# wall CMD...: runs CMD pinned; prints its wall time in seconds; its output must hold "frames N" when N > 0
wall() {
  local t0 t1
  t0=$(date +%s%N)
  taskset -c "$cpus" "$@" > "$work/out" 2> "$work/err" ||
    { echo "failed: $* (exit $?)" >&2; head "$work/err" >&2; exit 1; }
  t1=$(date +%s%N)
  echo "scale=6; ($t1 - $t0) / 1000000000" | bc
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

checked() {
  local want=$1; shift
  local t
  t=$(wall "$@")
  if [ "$want" -gt 0 ] && ! grep -q "frames $want" "$work/out"; then
    echo "no \"frames $want\" from $*:" >&2; head -5 "$work/out" "$work/err" >&2; exit 1
  fi
  echo "$t"
}

printf 'load average before: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-36s %10s %10s %7s\n' "case ($count instances, $short..$frames frames)" "ours ms" "ref ms" "ratio"
for mode in pages plain ext empty; do
  [ -n "$only" ] && [[ " $only " != *" $mode "* ]] && continue
  game "$mode" "$frames"
  game "$mode" "$short"
  o1=() o0=() r1=() r0=()
  for ((i = 0; i < runs; i++)); do
    o1+=("$(checked "$frames" "$build/quarvelin" -game "$work/$mode-$frames.win")")
    r1+=("$(checked "$frames" "$work/frames_ref" "$mode" "$count" "$frames")")
    o0+=("$(checked "$short" "$build/quarvelin" -game "$work/$mode-$short.win")")
    r0+=("$(checked "$short" "$work/frames_ref" "$mode" "$count" "$short")")
  done
  m() { printf '%s\n' "$@" | median; }
  ours=$(echo "scale=6; ($(m "${o1[@]}") - $(m "${o0[@]}")) * 1000 / ($frames - $short)" | bc)
  ref=$(echo "scale=6; ($(m "${r1[@]}") - $(m "${r0[@]}")) * 1000 / ($frames - $short)" | bc)
  printf '%-36s %10.3f %10.3f %7.2f\n' "$mode" "$ours" "$ref" "$(echo "scale=4; $ours / $ref" | bc)"
done
printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
