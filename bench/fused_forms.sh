#!/usr/bin/env bash
# fused_forms.sh: what each fused form of the interpreter (a sequence of instructions its fast loop runs as one step:
# src/vm/VMBuffer.h, VMFusion) gains, in machine instructions (callgrind: this machine is too busy to time on). Each
# bench game (bench/games, built as runner_vs_lua.sh builds them, scaled down to run in a few seconds under callgrind)
# is run -headless through the real runner once with every fused form and once with each form (or set of forms) left
# out by QV_UNFUSE, which makes the preparation pick what it would without it; each run's output must equal the run
# with every form's (only the speed may change). Prints, per form, the games where leaving it out costs instructions
# (or saves them) by at least MIN percent (default 0.1) of the whole run's count, and the largest such figure.
#   bench/fused_forms.sh [build dir]          (default: build/release, a Release build)
#   JOBS=4 MIN=0.1 FORMS="local_arith self_add" GAMES="loop field_var" bench/fused_forms.sh
# FORMS takes any QV_UNFUSE names (VMBuffer.cpp: VM_FusionNames; "a,b" leaves out two forms in the same run). Not part
# of the tests. Its figures go in docs/architecture.md (the interpreter's fused forms).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
jobs=${JOBS:-4}
min=${MIN:-0.1}
forms=${FORMS:-"local_add local_add_k push_local_mul add_vv_pop_local push_element_at_local pop_element_at_local
  self_add global_add push_local_member pop_local_member locals_add compare_jump set_branch pushaf_at_local
  popaf_at_local pushaf_at_locals push_2d_at_locals push_2d_on_top conv_pushaf conv_push_2d push_string_var push_local_add push_member_at_local
  local_compare_jump reads_compare_jump argument_const_arith push_add_pop_local read_arith const_local_store const_local_arith local_const_arith const_value all"}
games=${GAMES:-"fib fib_d fib_id loop loop_d loop_r array array_d field field_d field_var field_var_d field_obj calls
  with struct struct_b struct_p grid grid_s grid_g grid_e method method2 bits dslist sort instfind strscan structs structs_p sortrec"}
. "$here/ir_common.sh"

# The sizes: "@N" is the game's @COUNT@; "A:B" makes every line "  push.i A" (push.d, push.i.e) "  push.i B".
declare -A SIZE=(
  [fib]="32:25" [fib_d]="32:25" [fib_id]="32:25"
  [loop]="10000000:2000000" [loop_d]="10000000:2000000" [loop_r]="10000000:2000000"
  [array]="1000000:200000" [array_d]="1000000:200000" [bits]="5000000:500000" [calls]="3000000:300000"
  [field]="10000000:1000000" [field_d]="10000000:1000000" [field_var]="10000000:1000000"
  [field_var_d]="10000000:1000000" [field_obj]="10000000:1000000"
  [struct]="10000000:1000000" [struct_b]="10000000:1000000" [struct_p]="10000000:1000000"
  [with]="1000:100" [grid]="1000:300" [grid_s]="1000:300" [grid_g]="1000:300" [grid_e]="1000:300" [method]="3000000:300000" [method2]="2000000:200000"
  [dslist]="500000:50000" [sort]="200:20" [instfind]="100000:5000"
  [strscan]="@10 2000000:200000" [structs]="@10000 5000000:500000" [structs_p]="@10000 5000000:500000"
  [sortrec]="@200 200000:20000")

# build NAME: $work/NAME.win, the game at its size (the expansions of runner_vs_lua.sh's build, MEASURE 0)
build() {
  local count=0 subst="" s src="$here/games/$1.txt"
  # grid_s, grid_g and grid_e (runner_vs_lua.sh's): grid.txt with the grid held by self.a and by global.a, and with
  # the row's index computed
  case $1 in
    grid_s | grid_g)
      src="$here/games/grid.txt" s=self
      [ "$1" = grid_g ] && s=global
      subst="s/^  push\\.l\\.v local\\.a$/  push.v $s.a/; s/^  pop\\.v\\.v local\\.a$/  pop.v.v $s.a/; "
      ;;
    grid_e) src="$here/games/grid.txt" ;; # the row's index computed: a[i + 0][j], below, after the sizes

  esac
  for s in ${SIZE[$1]:-}; do
    case $s in
      @*) count=${s#@} ;;
      *) subst+="s/^  push\\.(i|d|i\\.e) ${s%%:*}$/  push.\\1 ${s#*:}/; " ;;
    esac
  done
  sed -E "$subst s/@COUNT@/$count/g; s/@HALF@/$((count / 2))/g; s/@LAST@/$((count - 1))/g; s/@MEASURE@/0/g" \
    "$src" |
    awk '/^;@repeat /{ n = $2; sub(/^;@repeat [0-9]+ /, ""); for (i = 0; i < n; i++) print "  " $0; next } { print }' \
      > "$work/$1.txt"
  [ "$1" = grid_e ] && sed -E -i '/^  push\.l\.v local\.i$/{N;N;s/^(  push\.l\.v local\.i)\n(  conv\.v\.i\n  push(af|ac))$/\1\n  push.i.e 0\n  add.i.v\n\2/}' "$work/$1.txt"
  "$build/qvtool" build "$work/$1.txt" -o "$work/$1.win" > /dev/null
}

# count GAME FORM: the run of GAME with FORM left out ("-" for none): its output in $work/GAME.FORM.out, its count of
# instructions in $work/GAME.FORM.ir
count() {
  local base=$work/$1.$2 unfuse=$2
  [ "$unfuse" = - ] && unfuse=""
  if ! QV_UNFUSE=$unfuse valgrind --tool=callgrind --callgrind-out-file="$base.cg" "$build/quarvelin" \
    -game "$work/$1.win" -headless > "$base.out" 2> "$base.err"; then
    echo "failed: $1 with QV_UNFUSE=$unfuse" >&2
    tail -5 "$base.err" >&2
    return 1
  fi
  awk '/^totals:/ { print $2 }' "$base.cg" > "$base.ir"
  rm -f "$base.cg"
}

for g in $games; do build "$g"; done
running=0
for g in $games; do
  for f in - $forms; do
    count "$g" "$f" &
    if ((++running >= jobs)); then
      wait -n
      running=$((running - 1))
    fi
  done
done
wait

echo "machine instructions (callgrind) of each game with every fused form, and what leaving one out adds (+) or saves (-)"
echo "as a percentage of that count; only figures of at least $min% are shown"
for g in $games; do
  for f in $forms; do
    cmp -s "$work/$g.-.out" "$work/$g.$f.out" ||
      { echo "$g: the output with $f left out differs from the output with every form" >&2; exit 1; }
  done
done
printf '%-24s %s\n' "form left out" "games: the count's change"
for f in $forms; do
  line="" best=0
  for g in $games; do
    read -r on < "$work/$g.-.ir"
    read -r off < "$work/$g.$f.ir"
    pct=$(awk -v a="$on" -v b="$off" 'BEGIN { printf "%.2f", (b - a) * 100 / a }')
    if awk -v p="$pct" -v m="$min" 'BEGIN { exit !(p >= m || p <= -m) }'; then
      [[ $pct == -* ]] && line+=" $g $pct%" || line+=" $g +$pct%"
      best=$(awk -v p="$pct" -v b="$best" 'BEGIN { print (p > b ? p : b) }')
    fi
  done
  printf '%-24s largest %+.2f%%:%s\n' "$f" "$best" "${line:- none}"
done
echo
printf '%-12s %14s\n' "game" "instructions"
for g in $games; do printf '%-12s %14s\n' "$g" "$(cat "$work/$g.-.ir")"; done
