#!/usr/bin/env bash
# Input recording and playback through the runner: input_keyboard.txt is run with -record (its keys come from
# keyboard_key_press and keyboard_key_release through the window's events), which writes one 5,086-byte frame per
# frame; the recording played back with -playback drives the game to the same output (the keys it queues then are
# never read: the frames come from the file). input_mouse.game is played from frames written here and reaches the
# mouse events of its instances. A playback file that ends inside a frame, or that does not exist, is
# reported and the game runs on without it.
#   input_record_playback.sh <qvtool> <runner> <work dir>
set -u
qvtool=$1 runner=$2 work=$3
dir=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
export XDG_DATA_HOME="$work/save" XDG_CONFIG_HOME="$work/config"
win="$work/input_record.win" rec="$work/input_record.rec"
"$qvtool" build "$dir/input_keyboard.txt" -o "$win" || { echo "FAIL: qvtool could not build the game"; exit 1; }
rm -f "$rec"
status=0
run() { # <output name> <runner arguments...>
  local out=$1; shift
  timeout -k 10 120 "$runner" -game "$win" "$@" 2> "$work/$out.err" | grep -v -E -f "$dir/input_keyboard.ignore" > "$work/$out.out"
  if [ "${PIPESTATUS[0]}" != 0 ]; then echo "FAIL: the run $out did not end well"; sed 's/^/  stderr: /' "$work/$out.err" | head; status=1; fi
  if grep -q -E '^==[0-9]+==ERROR' "$work/$out.err"; then echo "FAIL: the sanitizer reported an error in $out"; status=1; fi
}
run recorded -record "$rec"
frames=$(grep -c '^frame ' "$work/recorded.out")
size=$(stat -c %s "$rec" 2>/dev/null || echo 0)
if [ "$size" != $((frames * 5086)) ]; then
  echo "FAIL: the recording of $frames frames holds $size bytes, not $((frames * 5086))"; status=1
fi
diff -u "$dir/input_keyboard.expected" "$work/recorded.out" || { echo "FAIL: recording changed the game's output"; status=1; }
run played -playback "$rec"
diff -u "$work/recorded.out" "$work/played.out" || { echo "FAIL: the playback differs from the recorded run"; status=1; }
# Both switches: playback wins and nothing is written.
cp "$rec" "$rec.copy"
run both -record "$rec" -playback "$rec.copy"
cmp -s "$rec" "$rec.copy" || { echo "FAIL: with -record and -playback the file was written"; status=1; }
# Mouse events from frames written here (input_mouse.game): byte offsets of device 0's entries in a frame.
last=4880 button=4920 down=4960 released=4990 pressed=5020 wheelup=5050 wheeldown=5060
mrec="$work/input_mouse.rec"
: > "$mrec"
frame() { # <offsets set to 1>
  head -c 5086 /dev/zero > "$work/frame.bin"
  for off in "$@"; do printf '\001' | dd of="$work/frame.bin" bs=1 seek="$off" conv=notrunc status=none; done
  cat "$work/frame.bin" >> "$mrec"
}
frame
frame $pressed $down $button $last
frame $down $button $last
frame $released $last $wheelup
frame $last $wheeldown
frame $last
cp "$dir/input_mouse.game" "$work/input_mouse.txt"
"$qvtool" build "$work/input_mouse.txt" -o "$work/input_mouse.win" || { echo "FAIL: qvtool could not build input_mouse"; exit 1; }
win="$work/input_mouse.win" run mouse -playback "$mrec"
diff -u "$dir/input_mouse.expected" "$work/mouse.out" || { echo "FAIL: the mouse game's output differs"; status=1; }
# The same in the older runtime mode (no collector built-ins there): the button-down events come before the presses.
sed -e 's/^runtime 2$/runtime 1/' -e '/call.i gc_collect 0/{N;d}' "$dir/input_mouse.game" > "$work/input_mouse_old.txt"
"$qvtool" build "$work/input_mouse_old.txt" -o "$work/input_mouse_old.win" || { echo "FAIL: qvtool could not build input_mouse_old"; exit 1; }
win="$work/input_mouse_old.win" run mouse_old -playback "$mrec"
diff -u "$dir/input_mouse_old.expected" "$work/mouse_old.out" || { echo "FAIL: the older mode's mouse output differs"; status=1; }
win="$work/input_record.win"
# A file that ends inside its second frame: the first frame plays, then the playback stops with a report.
head -c $((5086 + 100)) "$rec.copy" > "$rec.short"
run short -playback "$rec.short"
grep -q '^Input playback of ".*input_record.rec.short" stopped at frame 1: the file ends inside a frame$' "$work/short.out" ||
  { echo "FAIL: the short file was not reported"; cat "$work/short.out"; status=1; }
run missing -playback "$work/no_such.rec"
grep -q '^Input playback file ".*no_such.rec" could not be opened' "$work/missing.out" ||
  { echo "FAIL: the missing file was not reported"; status=1; }
[ $status -eq 0 ] && echo "input_record_playback: ok ($frames frames)"
exit $status
