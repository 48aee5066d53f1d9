#!/usr/bin/env bash
# docs/making-a-game.md as a newcomer follows it: every ```qvgame block of the document is a whole game description,
# built by the tool and run by the runner; the ```output block after it lists the lines the game must print, in that
# order (the runner's own lines between them are left aside). The build must succeed and the run end with exit code 0.
#   tutorial.sh <qvtool> <runner> <document> <work dir>
set -u
qvtool=$1 runner=$2 doc=$3 work=$4/tutorial
rm -rf "$work" && mkdir -p "$work"
# Splits the document: step N's description into stepN.txt, its output block into stepN.expected.
awk -v dir="$work" '
  /^```qvgame$/ { n++; file = dir "/step" n ".txt"; printf "" > file; inside = 1; next }
  /^```output$/ { file = dir "/step" n ".expected"; printf "" > file; inside = 1; next }
  /^```$/ { inside = 0; next }
  inside { print >> file }
' "$doc"
steps=$(ls "$work"/step*.txt 2>/dev/null | wc -l)
[ "$steps" -ge 5 ] || { echo "FAIL: $doc holds $steps game descriptions, not the tutorial's five or more"; exit 1; }
status=0
for txt in "$work"/step*.txt; do
  step=$(basename "$txt" .txt)
  expected="$work/$step.expected"
  [ -f "$expected" ] || { echo "FAIL: $step has no output block after it"; status=1; continue; }
  if ! "$qvtool" build "$txt" -o "$work/$step.win" 2> "$work/$step.build"; then
    echo "FAIL: $step does not build: $(cat "$work/$step.build")"; status=1; continue
  fi
  (cd "$work" && timeout 120 "$runner" -game "$work/$step.win" -noerrors > "$work/$step.out" 2> "$work/$step.err")
  code=$?
  [ $code -eq 0 ] || { echo "FAIL: $step ended with exit code $code: $(head -c 600 "$work/$step.err")"; status=1; }
  # The expected lines, in order, among the lines printed.
  line=0
  while IFS= read -r want; do
    found=$(tail -n +$((line + 1)) "$work/$step.out" | grep -nxF -- "$want" | head -1 | cut -d: -f1)
    if [ -z "$found" ]; then
      echo "FAIL: $step did not print \"$want\" (after line $line); it printed:"; cat "$work/$step.out"
      status=1
      break
    fi
    line=$((line + found))
  done < "$expected"
done
[ $status -eq 0 ] && echo "tutorial: $steps steps built and run: ok"
exit $status
