#!/usr/bin/env bash
# other_reads_ir.sh: reads of other's variables where other changes on every read, counted in machine instructions
# (callgrind) through the real runner (quarvelin, whole process): bench/games/collide.txt, HEROES instances (default
# 10) each meeting the same COUNT others (default 300) in every step, their collision event reading other's fields.
# Per workload, the game over F2 frames (default 60) less over F1 (default 10), less the same for the event that reads
# nothing, over HEROES x COUNT x (F2 - F1): the instructions one run of the event spends on its reads (the pushes and
# the popz after each).
#   hp+arr  other.hp, then other.arr[1]
#   hp      other.hp alone (a number in a plain data slot)
#   arr     other.arr[1] alone (a number element of an array in one)
#   bench/other_reads_ir.sh [build dir] [workloads...]     (defaults: build/release, a Release build; hp+arr hp arr)
#   HEROES=10 COUNT=300 F1=10 F2=60 bench/other_reads_ir.sh build/release hp
# Not part of the tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
shift || true
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(hp+arr hp arr)
heroes=${HEROES:-10} count=${COUNT:-300} f1=${F1:-10} f2=${F2:-60}
. "$here/ir_common.sh"
# run READS FRAMES: the instructions of collide.txt with the reads READS ("+" between them, "none" for the base) kept,
# ending after FRAMES frames (which it must print)
run() {
  local game="$work/collide-$1-$2"
  sed "s/@COUNT@/$count/g; s/@HEROES@/$heroes/g; s/^  push\.i 1000$/  push.i $2/" "$here/games/collide.txt" |
    awk -v reads="+$1+" '
      /^;@repeat /{ n = $2; sub(/^;@repeat [^ ]+ /, ""); for (i = 0; i < n; i++) print "  " $0; next }
      /^;@read /{ if (index(reads, "+" $2 "+")) { sub(/^;@read [^ ]+ /, ""); print "  " $0 } next }
      { print }' > "$game.txt"
  "$build/qvtool" build "$game.txt" -o "$game.win" > /dev/null
  local n
  n=$(ir "$game.out" "$build/quarvelin" -game "$game.win")
  grep -qx -- "$2" "$game.out" || { echo "wrong output of $1 over $2 frames:" >&2; head -5 "$game.out" >&2; exit 1; }
  echo "$n"
}

printf '%-10s %14s\n' "workload" "Ir per event"
b2=$(run none "$f2")
b1=$(run none "$f1")
for name in "${names[@]}"; do
  case $name in
    hp+arr | hp | arr) ;;
    *) echo "unknown workload $name" >&2; exit 2 ;;
  esac
  a2=$(run "$name" "$f2")
  a1=$(run "$name" "$f1")
  printf '%-10s %14.1f\n' "$name" "$(echo "scale=4; (($a2 - $a1) - ($b2 - $b1)) / ($heroes * $count * ($f2 - $f1))" | bc)"
done
