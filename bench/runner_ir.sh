#!/usr/bin/env bash
# runner_ir.sh: the script call and the frame loop counted in machine instructions (callgrind) through the real runner
# (quarvelin, whole process), beside the same algorithm in Lua 5.4, for a machine too busy to time on.
#   fib, fib_d, fib_id: fib(N) (default N=25) of bench/games/NAME.txt run -headless, less the run of fib(N0) (N0=20)
#     of the same game, over the script calls between them (fib(n) makes 2 fib(n+1) - 1 calls): the instructions of
#     one call of the script (its entry, its body, its return). Lua: fib.lua the same way.
#   frame: bench/games/frame.txt with 10,000 instances over F2 frames (default 60) less F1 (default 10), less the same
#     for the empty room, over 10,000 x (F2 - F1): the instructions a frame spends on each instance (its step event,
#     the walks of the frame that visit it). Lua: frame.lua the same way.
#   loop*, field*: bench/games/NAME.txt with its 10,000,000 turns made T (default 1,000,000), less the run with
#     T0 (default 200,000), over T - T0: the instructions of one turn of the game's loop (its body and its test). Lua:
#     the workload's own script (NAME less its _form suffix) the same way.
#   calls: bench/games/calls.txt the same way (its 3,000,000 turns made T and T0): one turn is a script call of three
#     arguments and the loop around it.
#   bench/runner_ir.sh [build dir] [names...]     (defaults: build/release, a Release build; fib fib_d fib_id frame)
#   N=25 N0=20 F1=10 F2=60 T=1000000 T0=200000 bench/runner_ir.sh build/release fib frame loop_r
# Not part of the tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
shift || true
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(fib fib_d fib_id frame)
n=${N:-25} n0=${N0:-20} f1=${F1:-10} f2=${F2:-60} t=${T:-1000000} t0=${T0:-200000}
lua=$(command -v lua5.4)
. "$here/ir_common.sh"
# check OUT WANT: OUT must hold the line WANT
check() {
  grep -qx -- "$2" "$1" || { echo "wrong output: expected a line \"$2\", got:" >&2; head -5 "$1" >&2; exit 1; }
}
fibv() { awk -v n="$1" 'BEGIN { a = 0; b = 1; for (i = 0; i < n; i++) { t = a + b; a = b; b = t } print a }'; }
calls() { echo $((2 * $(fibv $(($1 + 1))) - 1)); }

# fib_game NAME K: NAME.txt with fib(K) in place of fib(32) (the constant of the controller's create event)
fib_game() {
  awk -v k="$2" '/^code ctl_create/ { c = 1 } c && /^  push\.(i\.e|d) 32$/ { sub(/32$/, k); c = 0 } { print }' \
    "$here/games/$1.txt" > "$work/$1-$2.txt"
  "$build/qvtool" build "$work/$1-$2.txt" -o "$work/$1-$2.win" > /dev/null
}
# frame_game COUNT FRAMES: frame.txt with COUNT instances, ending after FRAMES frames
frame_game() {
  sed "s/@COUNT@/$1/g; s/@MEASURE@/0/g; s/^  push\.i 1000$/  push.i $2/" "$here/games/frame.txt" |
    awk '/^;@repeat /{ n = $2; sub(/^;@repeat [0-9]+ /, ""); for (i = 0; i < n; i++) print "  " $0; next } { print }' \
      > "$work/frame-$1-$2.txt"
  "$build/qvtool" build "$work/frame-$1-$2.txt" -o "$work/frame-$1-$2.win" > /dev/null
}

# turns_game NAME K [COUNT]: NAME.txt with K turns in place of COUNT (default 10,000,000: the count its controller
# pushes)
turns_game() {
  local count=${3:-10000000}
  sed -E "s/^  push\.(i|d) $count$/  push.\1 $2/" "$here/games/$1.txt" > "$work/$1-$2.txt"
  grep -q "^  push\.[id] $2$" "$work/$1-$2.txt" || { echo "$1.txt: no count of $count to change" >&2; exit 1; }
  "$build/qvtool" build "$work/$1-$2.txt" -o "$work/$1-$2.win" > /dev/null
}

printf '%-10s %14s %14s %8s\n' "workload" "runner Ir" "lua Ir" "ratio"
row() { printf '%-10s %14.1f %14.1f %8.2f\n' "$1" "$2" "$3" "$(echo "scale=4; $2 / $3" | bc)"; }
lua_fib=""
for name in "${names[@]}"; do
  case $name in
    fib*)
      per_call=$(calls "$n") per_call0=$(calls "$n0")
      fib_game "$name" "$n"
      fib_game "$name" "$n0"
      a=$(ir "$work/out" "$build/quarvelin" -game "$work/$name-$n.win" -headless)
      check "$work/out" "$(fibv "$n")"
      b=$(ir "$work/out" "$build/quarvelin" -game "$work/$name-$n0.win" -headless)
      check "$work/out" "$(fibv "$n0")"
      if [ -z "$lua_fib" ]; then
        sed "s/fib(32)/fib($n)/" "$here/games/fib.lua" > "$work/fib-$n.lua"
        sed "s/fib(32)/fib($n0)/" "$here/games/fib.lua" > "$work/fib-$n0.lua"
        la=$(ir "$work/lout" "$lua" "$work/fib-$n.lua")
        check "$work/lout" "$(fibv "$n")"
        lb=$(ir "$work/lout" "$lua" "$work/fib-$n0.lua")
        lua_fib=$(echo "scale=4; ($la - $lb) / ($per_call - $per_call0)" | bc)
      fi
      row "$name" "$(echo "scale=4; ($a - $b) / ($per_call - $per_call0)" | bc)" "$lua_fib"
      ;;
    frame)
      declare -A R L
      for c in 10000 0; do
        for f in "$f2" "$f1"; do
          frame_game "$c" "$f"
          R[$c-$f]=$(ir "$work/out" "$build/quarvelin" -game "$work/frame-$c-$f.win")
          check "$work/out" "$f"
          sed "s/frames < 1000/frames < $f/" "$here/games/frame.lua" > "$work/frame-$f.lua"
          L[$c-$f]=$(ir "$work/lout" "$lua" "$work/frame-$f.lua" "$c")
          check "$work/lout" "$f"
        done
      done
      d=$((10000 * (f2 - f1)))
      ours=$(echo "scale=4; ((${R[10000-$f2]} - ${R[10000-$f1]}) - (${R[0-$f2]} - ${R[0-$f1]})) / $d" | bc)
      base=$(echo "scale=4; ((${L[10000-$f2]} - ${L[10000-$f1]}) - (${L[0-$f2]} - ${L[0-$f1]})) / $d" | bc)
      row "frame" "$ours" "$base"
      ;;
    loop* | field*)
      turns_game "$name" "$t"
      turns_game "$name" "$t0"
      a=$(ir "$work/out" "$build/quarvelin" -game "$work/$name-$t.win" -headless)
      b=$(ir "$work/out0" "$build/quarvelin" -game "$work/$name-$t0.win" -headless)
      # the Lua script of the workload (NAME less its form suffix), its count changed the same way
      base=$name
      [ -f "$here/games/$base.lua" ] || base=${name%_*}
      sed "s/10000000/$t/" "$here/games/$base.lua" > "$work/$base-$t.lua"
      sed "s/10000000/$t0/" "$here/games/$base.lua" > "$work/$base-$t0.lua"
      la=$(ir "$work/lout" "$lua" "$work/$base-$t.lua")
      lb=$(ir "$work/lout0" "$lua" "$work/$base-$t0.lua")
      # each run prints the same line as its Lua script, whatever the count
      check "$work/out" "$(head -1 "$work/lout")"
      check "$work/out0" "$(head -1 "$work/lout0")"
      row "$name" "$(echo "scale=4; ($a - $b) / ($t - $t0)" | bc)" "$(echo "scale=4; ($la - $lb) / ($t - $t0)" | bc)"
      ;;
    calls)
      turns_game calls "$t" 3000000
      turns_game calls "$t0" 3000000
      a=$(ir "$work/out" "$build/quarvelin" -game "$work/calls-$t.win" -headless)
      b=$(ir "$work/out0" "$build/quarvelin" -game "$work/calls-$t0.win" -headless)
      sed "s/2999999/$((t - 1))/" "$here/games/calls.lua" > "$work/calls-$t.lua"
      sed "s/2999999/$((t0 - 1))/" "$here/games/calls.lua" > "$work/calls-$t0.lua"
      la=$(ir "$work/lout" "$lua" "$work/calls-$t.lua")
      lb=$(ir "$work/lout0" "$lua" "$work/calls-$t0.lua")
      check "$work/out" "$(head -1 "$work/lout")"
      check "$work/out0" "$(head -1 "$work/lout0")"
      row "$name" "$(echo "scale=4; ($a - $b) / ($t - $t0)" | bc)" "$(echo "scale=4; ($la - $lb) / ($t - $t0)" | bc)"
      ;;
    *) echo "unknown workload $name" >&2; exit 2 ;;
  esac
done
