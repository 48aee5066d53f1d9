#!/usr/bin/env bash
# runner_vs_lua.sh: the bench games under bench/games/, each built by qvtool and run through the real runner
# (quarvelin, whole process: -headless for the workloads that run in a create event, the frame loop with the
# offscreen video driver for the frame and collector games), timed against the same algorithm in Lua 5.4 (lua5.4, whole process).
# Every time is the median of RUNS runs (default 5), the runner's and Lua's runs interleaved; each run's output is
# checked, so a game that computes the wrong thing stops the script. Prints one line per workload with the ratio
# runner / Lua (and runner / LuaJIT with its compiler off, `luajit -joff`, when luajit is installed), then the frame-loop cost of 10,000 instances (whole process, and by the game's own timers, with 100,000 beside them: the step
# phase, the room draw and the whole frame without presenting), the collector's slice and the start-up time.
# A workload comes in several forms (NAME_d, NAME_r, ...: the same algorithm with real-number constants, operands the
# other way round, arguments read by id, bf for bt), each timed against NAME's Lua script. Times are CPU times of the
# whole process (perf stat's task clock) when perf is there, else wall times (CLOCK=wall asks for wall times).
#   bench/runner_vs_lua.sh [build dir]          (default: build/release, a Release build)
#   RUNS=5 ONLY="fib loop" bench/runner_vs_lua.sh
# Not part of the tests: its times depend on the machine and its load.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
qvtool=$build/qvtool
runner=$build/quarvelin
runs=${RUNS:-5}
only=${ONLY:-}
lua=$(command -v lua5.4)
luajit=$(command -v luajit || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
export XDG_DATA_HOME="$work/save" XDG_CONFIG_HOME="$work/config"

wanted() { [ -z "$only" ] || [[ " $only " == *" $1 "* ]]; }

# build NAME COUNT [MEASURE]: expands @COUNT@, @HALF@ (COUNT / 2), @LAST@ (COUNT - 1), @MEASURE@ (default 0) and ";@repeat N line" (N copies of the line)
# and builds $work/NAME-COUNT.win (NAME-COUNT-mMEASURE.win when MEASURE is given)
# frame_d is frame.txt with its step adding a real number: the lines marked "step-add" become push.d 0.5 and add.d.v.
# strscan_u is strscan.txt over a text of characters of one to four bytes, counting the hits of a two-byte one.
# crowd_l is crowd.txt in the older runtime mode (a room without layers, drawn in the older order, its speed unpaced).
# grid_s and grid_g are grid.txt with the grid held by an instance variable (self.a) and by a global (global.a); grid_e
# with the row's index computed (a[i + 0][j]); grid_o, grid_i and grid_m with the grid held by other (other.a: other is
# self in the create event), by the object's instance named by its index (obj_ctl.a, object 0) and by a field of a struct
# held in a local (o.a). array_s, array_g and array_o are array.txt with the array held by an instance variable (self.a),
# by a global (global.a) and by other (other.a: other is self in the create event); array_m (a game of its own) holds it
# in a struct's field (o.a). struct_s, struct_g, struct_o and
# struct_i are struct.txt with the struct held by an instance variable (self.o), a global (global.o), other (other.o)
# and the object's instance named by its index (obj_ctl.o). strstore_r is strstore.txt storing a struct reference (a
# struct {n: "abc"} made before the loop and held by a local) in place of the string, and printing its field n;
# strstore_i the same as strstore with the variable of the object's instance named by its index (obj_ctl.s, object 0).
build() {
  local txt="$work/$1-$2${3:+-m$3}.txt" src="$here/games/$1.txt" form=""
  [ "$1" = frame_d ] && src="$here/games/frame.txt" form='s/^  push\.i\.e 1 \(.*step-add\)/  push.d 0.5 \1/; s/^  add\.i\.v \(.*step-add\)/  add.d.v \1/;'
  [ "$1" = strscan_u ] && src="$here/games/strscan.txt" form='s/"abcdefghij"/"ab\xE2\x82\xACd\xC3\xA9\xF0\x9D\x84\x9Eghij"/; s/^  push\.s "e"$/  push.s "\xC3\xA9"/;'
  [ "$1" = crowd_l ] && src="$here/games/crowd.txt" form='s/^runtime 2$/runtime 1/; s/^room rm0$/room rm0 speed 100000/;'
  [ "$1" = grid_s ] && src="$here/games/grid.txt" form='s/^  push\.l\.v local\.a$/  push.v self.a/; s/^  pop\.v\.v local\.a$/  pop.v.v self.a/;'
  [ "$1" = grid_g ] && src="$here/games/grid.txt" form='s/^  push\.l\.v local\.a$/  push.v global.a/; s/^  pop\.v\.v local\.a$/  pop.v.v global.a/;'
  [ "$1" = grid_o ] && src="$here/games/grid.txt" form='s/^  push\.l\.v local\.a$/  push.v other.a/; s/^  pop\.v\.v local\.a$/  pop.v.v other.a/;'
  [ "$1" = grid_i ] && src="$here/games/grid.txt" form='s/^  push\.l\.v local\.a$/  push.v 0.a/; s/^  pop\.v\.v local\.a$/  pop.v.v 0.a/;'
  [ "$1" = grid_m ] && src="$here/games/grid.txt" form='s/^code ctl_create locals 5$/code ctl_create locals 6/; s/^  call\.i @@NewQVLArray@@ 0$/  call.i @@NewObject@@ 0\n  pop.v.v local.o\n  call.i @@NewQVLArray@@ 0/; s/^  push\.l\.v local\.a$/  push.l.v local.o\n  push.v value.a/; s/^  pop\.v\.v local\.a$/  push.l.v local.o\n  pop.v.v value.a/;'
  [ "$1" = array_s ] && src="$here/games/array.txt" form='s/local\.a\[\]/self.a[]/g;'
  [ "$1" = array_g ] && src="$here/games/array.txt" form='s/local\.a\[\]/global.a[]/g;'
  [ "$1" = array_o ] && src="$here/games/array.txt" form='s/local\.a\[\]/other.a[]/g;'
  [ "$1" = struct_s ] && src="$here/games/struct.txt" form='s/^  push\.l\.v local\.o$/  push.v self.o/; s/^  pop\.v\.v local\.o$/  pop.v.v self.o/;'
  [ "$1" = struct_g ] && src="$here/games/struct.txt" form='s/^  push\.l\.v local\.o$/  push.v global.o/; s/^  pop\.v\.v local\.o$/  pop.v.v global.o/;'
  [ "$1" = struct_o ] && src="$here/games/struct.txt" form='s/^  push\.l\.v local\.o$/  push.v other.o/; s/^  pop\.v\.v local\.o$/  pop.v.v other.o/;'
  [ "$1" = struct_i ] && src="$here/games/struct.txt" form='s/^  push\.l\.v local\.o$/  push.v 0.o/; s/^  pop\.v\.v local\.o$/  pop.v.v 0.o/;'
  [ "$1" = strstore_r ] && src="$here/games/strstore.txt" form='s/^code ctl_create locals 2$/code ctl_create locals 3\n  push.s "abc"\n  conv.s.v\n  push.s "n"\n  conv.s.v\n  call.i @@NewObject@@ 2\n  pop.v.v local.u/; /^  push\.s "abc"$/{N;s/.*/  push.l.v local.u/}; /^  push\.v self\.s$/{N;s/\n  call\.i show_debug_message 1/\n  push.v value.n\n  call.i show_debug_message 1/};'
  [ "$1" = strstore_i ] && src="$here/games/strstore.txt" form='s/self\.s$/0.s/;'
  [ "$1" = grid_e ] && src="$here/games/grid.txt" form='/^  push\.l\.v local\.i$/{N;N;s/^\(  push\.l\.v local\.i\)\n\(  conv\.v\.i\n  push\(af\|ac\)\)$/\1\n  push.i.e 0\n  add.i.v\n\2/};'
  sed "$form s/@COUNT@/$2/g; s/@HALF@/$(($2 / 2))/g; s/@LAST@/$(($2 - 1))/g; s/@MEASURE@/${3:-0}/g" "$src" |
    awk '/^;@repeat /{ n = $2; sub(/^;@repeat [0-9]+ /, ""); for (i = 0; i < n; i++) print "  " $0; next } { print }' \
      > "$txt"
  "$qvtool" build "$txt" -o "${txt%.txt}.win" > /dev/null
}

# run_once OUT CMD...: runs CMD with its output in OUT; prints its time in seconds: the CPU time of the whole process
# (all its threads, by perf stat's task clock) with CLOCK=cpu (the default when perf is there), else the wall time.
clock=${CLOCK:-$(command -v perf > /dev/null && echo cpu || echo wall)}
run_once() {
  local out=$1; shift
  local t0 t1
  if [ "$clock" = cpu ]; then
    perf stat -x, -e task-clock -o "$out.stat" "$@" > "$out" 2> "$out.err" ||
      { echo "failed: $* (exit $?)" >&2; sed 's/^/  /' "$out.err" | head >&2; exit 1; }
    awk -F, '$3 == "task-clock" { printf "%.6f\n", $1 / 1000 }' "$out.stat"
    return
  fi
  t0=$(date +%s%N)
  "$@" > "$out" 2> "$out.err" || { echo "failed: $* (exit $?)" >&2; sed 's/^/  /' "$out.err" | head >&2; exit 1; }
  t1=$(date +%s%N)
  echo "scale=6; ($t1 - $t0) / 1000000000" | bc
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# check OUT WANT: OUT must hold the line WANT
check() {
  grep -qx -- "$2" "$1" || { echo "wrong output of $1: expected a line \"$2\", got:" >&2; head -5 "$1" >&2; exit 1; }
}

# pair NAME COUNT WANT LUAARGS...: times the game, the Lua script and the script under LuaJIT with its compiler off;
# prints "ours lua luajit" medians in seconds ("-" for LuaJIT when it is not installed).
# The game runs -headless (create events only) unless FRAMES is set (the frame loop).
pair() {
  local name=$1 count=$2 want=$3; shift 3
  local mode=(-headless)
  [ -n "${FRAMES:-}" ] && mode=()
  build "$name" "$count"
  local ours=() base=() jit=() i usejit=$luajit
  # LuaJIT speaks Lua 5.1: the integer bit operators (~, &, |, <<, >>) of bits.lua are not in its language.
  [[ " ${NOJIT:-bits} " == *" $name "* ]] && usejit=
  for ((i = 0; i < runs; i++)); do
    ours+=("$(run_once "$work/out" "$runner" -game "$work/$name-$count.win" "${mode[@]}")")
    check "$work/out" "$want"
    base+=("$(run_once "$work/lout" "$lua" "$@")")
    check "$work/lout" "$want"
    if [ -n "$usejit" ]; then
      jit+=("$(run_once "$work/jout" "$luajit" -joff "$@")")
      check "$work/jout" "$want"
    fi
  done
  local jit_s=-
  [ -n "$usejit" ] && jit_s=$(printf '%s\n' "${jit[@]}" | median)
  echo "$(printf '%s\n' "${ours[@]}" | median) $(printf '%s\n' "${base[@]}" | median) $jit_s"
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $runs runs each, medians of $clock time"
printf '%-44s %10s %10s %8s %10s %8s\n' "workload" "runner s" "lua s" "ratio" "luajit s" "ratio"
# row LABEL OURS LUA [LUAJIT]: the times and the ratios (the LuaJIT ones when its time is given and not "-")
row() {
  printf '%-44s %10.3f %10.3f %8.2f' "$1" "$2" "$3" "$(echo "scale=4; $2 / $3" | bc)"
  if [ -n "${4:-}" ] && [ "$4" != - ]; then
    printf ' %10.3f %8.2f' "$4" "$(echo "scale=4; $2 / $4" | bc)"
  fi
  printf '\n'
}

declare -A WANT=(
  [fib]=2178309 [loop]=149999985000000 [array]=499999500000 [field]=10000000 [field_var]=10000000
  [calls]=4500007500000 [with]=1000000 [struct]=10000000 [dslist]=999998000000 [sort]="0 5012 10006"
  [grid]=2997000000 [method]=4500001500000 [method2]=4000002000000 [bits]=1306457260912 [instfind]=10000000
  [strstore]=abc)
declare -A WHAT=(
  [fib]="fib(32), argument read as self.argument0"
  [fib_d]="fib(32), real constants, bt"
  [fib_id]="fib(32), argument by id, .v.i, a local"
  [loop]="10M-step loop, bound read as self.argument0"
  [loop_d]="10M-step loop, real constants, .v.v test, bf"
  [loop_r]="10M-step loop, operands reversed, argid"
  [array]="fill and sum a 1M array in locals"
  [array_d]="1M array, real constants, bf"
  [array_s]="the same, the array in an instance variable"
  [array_g]="the same, the array in a global"
  [array_o]="the same, the array in other (other.a)"
  [array_m]="the same, the array in a struct's field (o.a)"
  [field]="10M updates of self.x (built-in)"
  [field_d]="10M updates of self.x, real constants, bf"
  [field_var]="10M updates of self.hp (instance variable)"
  [field_var_d]="10M updates of self.hp, real constants, bf"
  [field_obj]="10M updates of obj.hp (by object), reals"
  [calls]="3M script calls, argpos/argument[]/argid"
  [with]="with over 1,000 instances x1,000 (+global)"
  [struct]="10M updates of a struct field (o.x += o.y)"
  [dslist]="ds_list: 2M ds_list_add, 4M find_value"
  [sort]="array_sort, script comparator, 2,000 x200"
  [struct_b]="the same, x and y named as built-ins (-6)"
  [struct_p]="the same, fields px and py"
  [struct_s]="the same, the struct in self.o"
  [struct_g]="the same, the struct in global.o"
  [struct_o]="the same, the struct in other.o"
  [struct_i]="the same, the struct in obj_ctl.o (index)"
  [grid]="2-D array 1000x1000 filled, summed 3 times"
  [grid_s]="the same, the grid in an instance variable"
  [grid_g]="the same, the grid in a global"
  [grid_e]="the same, the row's index computed"
  [grid_o]="the same, the grid in other (other.a)"
  [grid_i]="the same, the grid in obj_ctl.a (object index)"
  [grid_m]="the same, the grid in a struct's field (o.a)"
  [method]="3M calls of a method bound to a struct"
  [method2]="2M calls, 2 arguments, fields speed, gain"
  [bits]="5M steps of integer bit operations"
  [instfind]="instance_find/number x10M, 100 instances"
  [strstore]="5M string stores into self.s, read back"
  [strstore_r]="the same, a struct reference (self.s = u)"
  [strstore_i]="the same, into obj_ctl.s (object index)")
# A game NAME_FORM (the same algorithm in other instruction forms) is timed against NAME's Lua script and output.
for name in fib fib_d fib_id loop loop_d loop_r array array_d array_s array_g array_o array_m field field_d field_var field_var_d field_obj calls \
  with struct struct_b struct_p struct_s struct_g struct_o struct_i grid grid_s grid_g grid_e grid_o grid_i grid_m method method2 bits dslist sort instfind strstore strstore_r strstore_i; do
  wanted "$name" || continue
  base=$name
  [ -f "$here/games/$base.lua" ] || base=${name%_*}
  read -r ours lua_s jit_s < <(pair "$name" 0 "${WANT[$base]}" "$here/games/$base.lua")
  row "${WHAT[$name]}" "$ours" "$lua_s" "$jit_s"
done

# The string scans: 2,000,000 character positions read (string_char_at, string_ord_at) in a text of 100, 1,000 and
# 10,000 characters (COUNT tens), ASCII, then of characters of one to four bytes (strscan_u).
for name in strscan strscan_u; do
  wanted "$name" || continue
  for count in 10 100 1000; do
    if [ "$name" = strscan ]; then
      read -r ours lua_s jit_s < <(pair "$name" "$count" "200000 203000000" "$here/games/strscan.lua" "$count")
      label="scan of $((count * 10)) ASCII characters"
    else
      read -r ours lua_s jit_s < <(pair "$name" "$count" "200000 25676000000" "$here/games/strscan.lua" "$count" u)
      label="scan of $((count * 10)) characters of 1-4 bytes"
    fi
    row "$label" "$ours" "$lua_s" "$jit_s"
  done
done

# An array of COUNT structs {x, y} (fields named as built-ins), and with fields px and py, 5M updates in passes:
# the same Lua script with COUNT as its argument.
for name in structs structs_p; do
  wanted "$name" || continue
  for count in 10000 100000; do
    want=$(echo "$count * ($count - 1) / 2 + 5000000" | bc)
    read -r ours lua_s jit_s < <(pair "$name" "$count" "$want" "$here/games/structs.lua" "$count")
    label="array of $count structs, fields x, y"
    [ "$name" = structs ] || label="array of $count structs, fields px, py"
    row "$label" "$ours" "$lua_s" "$jit_s"
  done
done

# array_sort of COUNT structs {key, id} by a field, with a script comparator, 200,000 elements sorted in all: the same
# Lua script with COUNT as its argument.
if wanted sortrec; then
  for count in 200 2000; do
    want=$(lua5.4 "$here/games/sortrec.lua" "$count")
    read -r ours lua_s jit_s < <(pair sortrec "$count" "$want" "$here/games/sortrec.lua" "$count")
    row "array_sort of $count structs by a field" "$ours" "$lua_s" "$jit_s"
  done
fi

if wanted start; then
  build start 0
  for mode in -headless -noaudio; do
    ours=() base=()
    for ((i = 0; i < runs; i++)); do
      ours+=("$(run_once "$work/out" "$runner" -game "$work/start-0.win" "$mode")")
      base+=("$(run_once "$work/lout" "$lua" -e '')")
    done
    row "start-up of a tiny game, $mode (lua -e '')" "$(printf '%s\n' "${ours[@]}" | median)" \
      "$(printf '%s\n' "${base[@]}" | median)"
  done
fi

# frame_d: the same frame loop with the step adding a real number (push.d 0.5, add.d.v), against the same Lua.
for fname in frame frame_d; do
  wanted "$fname" || continue
  read -r full lfull _ < <(FRAMES=1 pair "$fname" 10000 1000 "$here/games/frame.lua" 10000)
  read -r empty lempty _ < <(FRAMES=1 pair "$fname" 0 1000 "$here/games/frame.lua" 0)
  ours=$(echo "scale=6; ($full - $empty) * 1000 / 1000" | bc)
  base=$(echo "scale=6; ($lfull - $lempty) * 1000 / 1000" | bc)
  label="10,000 step events a frame, beyond empty room"
  [ "$fname" = frame ] || label="the same, the step adding a real number"
  printf '%-44s %8.3f ms %8.3f ms %8.2f\n' "$label" "$ours" "$base" "$(echo "scale=4; $ours / $base" | bc)"
done

if wanted frame; then
  # The game's own timers (MEASURE 1: every other frame neither drawn nor presented), medians over the runs of the
  # per-frame figures in microseconds: the step phase, the room draw, and the whole frame without presenting (an
  # undrawn frame's begin step to the next one's, plus the room draw of the drawn frames).
  inside() {
    build frame "$1" 1
    local i
    : > "$work/inside"
    for ((i = 0; i < runs; i++)); do
      "$runner" -game "$work/frame-$1-m1.win" > "$work/out" 2> "$work/out.err" ||
        { echo "failed: frame $1 (exit $?)" >&2; head "$work/out.err" >&2; exit 1; }
      check "$work/out" 1000
      awk '$1 == "step" { s = $2 / $3 } $1 == "draw" { d = $2 / $3 } $1 == "frame" { f = $2 / $3 }
           END { printf "%.3f %.3f %.3f\n", s, d, f + d }' "$work/out" >> "$work/inside"
    done
    echo $(for k in 1 2 3; do cut -d' ' -f"$k" "$work/inside" | median; done)
  }
  read -r s1 d1 f1 < <(inside 10000)
  read -r s0 d0 f0 < <(inside 0)
  for what in "step phase, beyond empty room (in-game):$s1:$s0" "room draw, beyond empty room (in-game):$d1:$d0" \
    "frame unpresented, beyond empty (in-game):$f1:$f0"; do
    IFS=: read -r label full empty <<< "$what"
    printf '%-44s %8.3f ms   (empty room %.3f ms)\n' "$label" "$(echo "scale=6; ($full - $empty) / 1000" | bc)" \
      "$(echo "scale=6; $empty / 1000" | bc)"
  done
  # The same timers with 100,000 instances: the frame's growth from 10,000 read without the process's start, end and
  # presenting, which the whole-process rows below take the difference of.
  read -r s2 _ f2 < <(inside 100000)
  for what in "step phase, 100,000 instances (in-game):$s2:$s1:$s0" \
    "frame unpresented, 100,000 (in-game):$f2:$f1:$f0"; do
    IFS=: read -r label big full empty <<< "$what"
    printf '%-44s %8.3f ms   100k / 10k %.2f\n' "$label" "$(echo "scale=6; ($big - $empty) / 1000" | bc)" \
      "$(echo "scale=4; ($big - $empty) / ($full - $empty)" | bc)"
  done
fi

# crowd (layers), crowd_l (no layers) and depths (no layers, every instance given a new depth every frame): the frame
# of 10,000 and of 100,000 invisible instances' step events, no Lua counterpart. Each count is timed at 50 frames and
# at 50 more than that (whole process): the difference over the extra frames is the frame, without the room's creation;
# printed beyond the empty room's frame, with the ratio of the two counts. The empty room and 10,000 instances run
# 2,000 extra frames, 100,000 run 500: a 10,000-instance frame is a few tenths of a millisecond beyond an empty room's
# (its present about 1 ms), which 500 frames left within the noise of the two whole-process times.
for cname in crowd crowd_l depths; do
  wanted "$cname" || continue
  declare -A per=()
  for count in 0 10000 100000; do
    t=()
    extra=2000
    [ "$count" -ge 100000 ] && extra=500
    for frames in 50 $((50 + extra)); do
      build "$cname" "$count" "$frames"
      ts=()
      for ((i = 0; i < runs; i++)); do
        ts+=("$(run_once "$work/out" "$runner" -game "$work/$cname-$count-m$frames.win")")
        check "$work/out" "$((count * frames))"
      done
      t+=("$(printf '%s\n' "${ts[@]}" | median)")
    done
    per[$count]=$(echo "scale=6; (${t[1]} - ${t[0]}) * 1000 / $extra" | bc)
  done
  label="layers"
  [ "$cname" = crowd ] || label="no layers"
  [ "$cname" = depths ] && label="new depths"
  f10=$(echo "scale=6; ${per[10000]} - ${per[0]}" | bc)
  f100=$(echo "scale=6; ${per[100000]} - ${per[0]}" | bc)
  printf '%-44s %8.3f ms\n' "frame, 10,000 step events ($label), beyond empty" "$f10"
  printf '%-44s %8.3f ms   100k / 10k %.2f (empty room %.3f ms)\n' "frame, 100,000 step events ($label)" "$f100" \
    "$(echo "scale=4; $f100 / $f10" | bc)" "${per[0]}"
done

if wanted gc; then
  # The gaps between a frame's end step and the next frame's begin step, over all runs; and the collector's own time
  # on each finished collection (gc_get_stats' "traversal_time", once per collection: a collection spread over
  # several steps counts their sum).
  gaps() {
    build gc "$1"
    local i
    : > "$work/gaps"
    : > "$work/steps"
    for ((i = 0; i < runs; i++)); do
      "$runner" -game "$work/gc-$1.win" > "$work/out" 2> /dev/null
      sed -n 's/^gap //p' "$work/out" >> "$work/gaps"
      sed -n 's/^step //p' "$work/out" | awk '$2 != last { if (NR > 1) print $1; last = $2 }' >> "$work/steps"
    done
  }
  pct() { sort -g "$work/$1" | awk -v q="$2" '{ v[NR] = $1 } END { i = int(NR * q); if (i < 1) i = 1; print v[i] }'; }
  gaps 0
  base=$(pct gaps 0.5)
  printf '%-44s %s\n' "collector: frame gap without garbage" "p50 ${base} us, p99 $(pct gaps 0.99) us"
  for n in 500 2000 10000; do
    gaps "$n"
    p99=$(pct gaps 0.99)
    printf '%-44s %s\n' "collector: $n structs a frame" \
      "step p50 $(pct steps 0.5) us, p99 $(pct steps 0.99) us (budget 100); frame gap p50 $(pct gaps 0.5) us, p99 ${p99} us"
  done
fi
