#!/usr/bin/env bash
# The tool's disassembler over games it wrote: the older code layout lists the same instructions as the
# newer one (opcodes renumbered back, variables and functions named through either layout's chains),
# and a game with a debug side file shows its ".line" marks where the description put them.
#   tool_disasm.sh <qvtool> <work dir>
set -eu
qvtool=$1 work=$2
mkdir -p "$work"
game() {
  cat <<DESC
game "Disasm"
version $1
source main "a = 1;\nb = a * 2.5;\nshow(b);\n"
code main
.line 1
    push.s "hello"
    pop.v.s global.greeting
.line 2
    push.v self.hp
    push.d 2.5
    mul.d.v
    pop.v.v self.hp2
.line 3
    push.v global.greeting
    call.i show_debug_message 1
    call.i show_debug_message 1
    exit.i
end
DESC
}
status=0
for v in 15 14; do
  game $v > "$work/disasm_$v.txt"
  "$qvtool" build "$work/disasm_$v.txt" -o "$work/disasm_$v.win"
  "$qvtool" disasm "$work/disasm_$v.win" > "$work/disasm_$v.out"
  # The instruction text after the words: mnemonic and operand.
  sed -n 's/^\[[0-9a-f]*\] [0-9a-f]* : [0-9a-f]* *//p' "$work/disasm_$v.out" > "$work/disasm_$v.ops"
done
expected_ops='push.s    "hello"
pop.v.s   $greeting$
push.v    $hp$
push.d    2.500000
mul.d.v
pop.v.v   $hp2$
push.v    $greeting$
call.i    show_debug_message
call.i    show_debug_message
exit.i'
if [ "$(sed 's/ *$//' "$work/disasm_15.ops")" != "$expected_ops" ]; then
  echo "FAIL: the newer layout's disassembly:"; cat "$work/disasm_15.out"; status=1
fi
if ! diff -u "$work/disasm_15.ops" "$work/disasm_14.ops"; then
  echo "FAIL: the older layout disassembles differently"; status=1
fi
for v in 15 14; do
  if [ "$(grep '^\.line' "$work/disasm_$v.out" | tr '\n' ' ')" != ".line 1 .line 2 .line 3 " ]; then
    echo "FAIL: version $v: the line marks are not 1, 2 and 3:"; cat "$work/disasm_$v.out"; status=1
  fi
  if [ "$(grep -A1 '^\.line 2' "$work/disasm_$v.out" | tail -1 | sed -n 's/.*\(push.v *\$hp\$\).*/\1/p')" = "" ]; then
    echo "FAIL: version $v: line 2 does not start at push.v \$hp\$"; status=1
  fi
done
[ $status -eq 0 ] && echo "tool_disasm: ok"
exit $status
