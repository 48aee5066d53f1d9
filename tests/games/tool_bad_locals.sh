#!/usr/bin/env bash
# The tool's build refuses a code that names a local by its id outside the code's locals: exit code 1, nothing
# written, and one line on standard error naming the file, the line and the local. With --unchecked (a test game
# broken on purpose) the same description builds.
#   tool_bad_locals.sh <qvtool> <work dir>
set -u
qvtool=$1 work=$2/tool_bad_locals
rm -rf "$work" && mkdir -p "$work"
cat > "$work/bad.txt" <<'DESC'
game "BadLocals"
code main locals 1
  push.i.e 7
  conv.i.v
  pop.v.v local.s
  push.l.v local.#100003
  popz.v
  exit.i
end
DESC
status=0
"$qvtool" build "$work/bad.txt" -o "$work/bad.win" 2> "$work/err.txt"
code=$?
want="$work/bad.txt: line 6: code 'main' names local #100003 by its id, cell 3, past its 1 locals: declare 4 or more"
if [ $code -ne 1 ]; then echo "FAIL: the build's exit code is $code, not 1"; status=1; fi
if [ "$(cat "$work/err.txt")" != "$want" ]; then
  echo "FAIL: the build's error:"; cat "$work/err.txt"; echo "wanted:"; echo "$want"; status=1
fi
if [ -e "$work/bad.win" ]; then echo "FAIL: a refused build wrote a file"; status=1; fi
if ! "$qvtool" build "$work/bad.txt" -o "$work/bad.win" --unchecked || [ ! -s "$work/bad.win" ]; then
  echo "FAIL: the unchecked build did not write the file"; status=1
fi
[ $status -eq 0 ] && echo "tool_bad_locals: ok"
exit $status
