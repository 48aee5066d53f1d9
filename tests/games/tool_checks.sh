#!/usr/bin/env bash
# What the tool tells a game maker: --help on standard output with exit code 0; a misspelled built-in function refused
# at build time with its line and the registered name one edit away (and a name nothing is near refused without a
# guess; scripts and extension functions are callable names too); a game without rooms and a built-in variable written
# without its kind warned of (the build goes on); disasm of a file that is not a game file refused on standard error
# with exit code 1; and docs/builtin-functions.md is what `qvtool builtins` writes from the runner's table.
#   tool_checks.sh <qvtool> <source dir> <work dir>
set -u
qvtool=$1 source=$2 work=$3/tool_checks
rm -rf "$work" && mkdir -p "$work"
cd "$work" || exit 1
status=0
fail() { echo "FAIL: $*"; status=1; }

"$qvtool" --help > help.out 2> help.err
code=$?
[ $code -eq 0 ] || fail "--help: exit code $code"
grep -q '^usage: qvtool build <game.txt> -o <out.win>' help.out || fail "--help: no usage on standard output"
[ ! -s help.err ] || fail "--help wrote to standard error: $(cat help.err)"
"$qvtool" > none.out 2> none.err
[ $? -eq 2 ] && grep -q '^usage:' none.err || fail "no arguments: not the usage on standard error with exit code 2"

# build <name> <expected exit code> <description>: standard error in <name>.err.
build() {
  printf '%s\n' "$3" > "$1.txt"
  "$qvtool" build "$1.txt" -o "$1.win" 2> "$1.err"
  local code=$?
  [ $code -eq "$2" ] || fail "$1: exit code $code, not $2: $(cat "$1.err")"
}
room='code step
  exit.i
end
object obj_a
  event step 0 step
end
room rm_a
  instance obj_a 0 0
end'

build misspelled 1 "game \"Misspelled\"
code main
  push.s \"hello\"
  conv.s.v
  call.i show_debug_mesage 1
  popz.v
  exit.i
end
globalinit main
$room"
# The refusal is the one line on standard error.
[ "$(cat misspelled.err)" = "misspelled.txt: line 5: in code 'main': unknown function 'show_debug_mesage' (no built-in function, script or extension function has that name): did you mean 'show_debug_message'?" ] ||
  fail "the misspelled call: $(cat misspelled.err)"
[ ! -e misspelled.win ] || fail "a refused build wrote its file"
"$qvtool" build misspelled.txt -o misspelled.win --unchecked 2> /dev/null && [ -s misspelled.win ] ||
  fail "--unchecked did not write the game with the unknown call"

build far 1 "game \"Far\"
code main
  call.i no_function_like_this 0
  popz.v
  exit.i
end
globalinit main
$room"
grep -q "line 3: in code 'main': unknown function 'no_function_like_this' (no built-in function, script or extension function has that name)$" far.err ||
  fail "the unknown call: $(cat far.err)"

build callable 0 "game \"Callable\"
code helper
  exit.i
end
script my_helper helper
extension pkg
  file \"libnothing.so\"
  function ext_thing 1
end
code main
  call.i my_helper 0
  popz.v
  call.i ext_thing 0
  popz.v
  exit.i
end
globalinit main
$room"
[ ! -s callable.err ] || fail "a script and an extension function called: $(cat callable.err)"

build warnings 0 "game \"Warnings\"
code main
  push.v self.x
  pop.v.v self.y
  push.v self.x vkind=-6
  pop.v.v self.hp
  push.v self.x
  popz.v
  exit.i
end
globalinit main"
grep -qx 'warnings.txt: warning: the game has no rooms: the runner runs its start-up code (globalinit) and ends' warnings.err ||
  fail "no warning of a game without rooms: $(cat warnings.err)"
grep -q "^warnings.txt: warning: line 3: in code 'main': 'x' is a built-in variable, but written without its kind it names an instance variable of that name: add vkind=-6" warnings.err ||
  fail "no warning of self.x without its kind: $(cat warnings.err)"
grep -q "^warnings.txt: warning: line 4: in code 'main': 'y' is a built-in variable" warnings.err ||
  fail "no warning of self.y without its kind: $(cat warnings.err)"
[ "$(grep -c 'is a built-in variable' warnings.err)" -eq 2 ] || fail "not one warning a name: $(cat warnings.err)"
grep -q "'hp'" warnings.err && fail "a variable of the game's own was warned of"
[ -s warnings.win ] || fail "a build with warnings wrote no file"
build quiet 0 "game \"Quiet\"
$room"
[ ! -s quiet.err ] || fail "a game with a room: $(cat quiet.err)"

# disasm and check of a file that is not a game file.
printf 'just some text\n' > notes.win
for cmd in disasm check; do
  "$qvtool" $cmd notes.win > $cmd.out 2> $cmd.err
  code=$?
  [ $code -eq 1 ] || fail "$cmd of a text file: exit code $code"
  grep -q '^notes.win: not a game data file' $cmd.err || fail "$cmd of a text file: $(cat $cmd.err)"
  [ ! -s $cmd.out ] || fail "$cmd of a text file wrote to standard output: $(cat $cmd.out)"
done

# The reference of the built-in functions is current.
"$qvtool" builtins > builtins.md || fail "qvtool builtins failed"
grep -q '^| `show_debug_message` | 1 |' builtins.md || fail "show_debug_message is not in the reference"
if ! diff -q builtins.md "$source/docs/builtin-functions.md" > /dev/null; then
  fail "docs/builtin-functions.md is not what the runner registers: run qvtool builtins > docs/builtin-functions.md"
  diff builtins.md "$source/docs/builtin-functions.md" | head -20
fi

[ $status -eq 0 ] && echo "tool_checks: ok"
exit $status
