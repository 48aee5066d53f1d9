#!/usr/bin/env bash
# The option that freezes a game while its window is not the active one, on a virtual X server: freeze_inactive.game
# runs with the focus (the X server has no window manager, so the window takes the focus when shown); once it runs,
# xdotool moves the focus to the root window for two seconds, then gives it back to the game's window. The output
# must equal freeze_inactive.expected.
#   freeze_inactive.sh <qvtool> <runner> <work dir>
set -u
qvtool=$1 runner=$2 work=$3
dir=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
for tool in /usr/bin/Xvfb /usr/bin/xdotool; do
  [ -x "$tool" ] || { echo "FAIL: $tool is missing (scripts/deps.sh --test installs it)"; exit 1; }
done
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}" SDL_VIDEODRIVER=x11
export XDG_DATA_HOME="$work/save" XDG_CONFIG_HOME="$work/config"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
# Leaks of system libraries (libdbus, which SDL's X11 driver starts, the GL driver) are theirs, not the game's.
export LSAN_OPTIONS="suppressions=$dir/../lsan/suppressions.txt"
rm -f "$work/save/FreezeInactive/focus_moving"
cp "$dir/freeze_inactive.game" "$work/freeze_inactive.txt"
"$qvtool" build "$work/freeze_inactive.txt" -o "$work/freeze_inactive.win" || { echo "FAIL: qvtool could not build the game"; exit 1; }
# The server picks a free display itself and writes its number (a number chosen here could be taken by another test's
# server between the check and the start).
rm -f "$work/freeze_inactive.display"
Xvfb -displayfd 3 -screen 0 320x240x24 -nolisten tcp 3> "$work/freeze_inactive.display" \
  > "$work/freeze_inactive.xvfb.log" 2>&1 &
xvfb=$!
runner_pid=
cleanup() {
  [ -n "$runner_pid" ] && kill "$runner_pid" 2> /dev/null
  kill "$xvfb" 2> /dev/null
  wait 2> /dev/null
}
trap cleanup EXIT
for _ in $(seq 300); do [ -s "$work/freeze_inactive.display" ] && break; sleep 0.1; done
[ -s "$work/freeze_inactive.display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' < "$work/freeze_inactive.display")"
out="$work/freeze_inactive.out"
timeout -k 10 120 "$runner" -game "$work/freeze_inactive.win" > "$out" 2> "$out.err" &
runner_pid=$!
status=0
for _ in $(seq 600); do grep -q '^running: ' "$out" && break; sleep 0.1; done
grep -q '^running: ' "$out" || { echo "FAIL: the game did not start"; sed 's/^/  stderr: /' "$out.err" | head; exit 1; }
root=$(xdotool search --maxdepth 0 "" 2> /dev/null | head -1)
# The window may be mapped a moment after the game printed its first line.
window=
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name "" 2> /dev/null | grep -v -x "$root" | head -1)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] && [ -n "$root" ] || { echo "FAIL: the game's window or the root window was not found"; exit 1; }
sleep 0.3
mkdir -p "$work/save/FreezeInactive"
touch "$work/save/FreezeInactive/focus_moving"
xdotool windowfocus "$root"
sleep 2
xdotool windowfocus "$window"
wait "$runner_pid"
code=$?
runner_pid=
[ "$code" = 0 ] || { echo "FAIL: the runner ended with $code"; sed 's/^/  stderr: /' "$out.err" | head; status=1; }
grep -v -E '^Total memory used = ' "$out" > "$out.kept"
diff -u "$dir/freeze_inactive.expected" "$out.kept" || { echo "FAIL: standard output differs from freeze_inactive.expected"; status=1; }
if grep -q -E '^==[0-9]+==ERROR: (LeakSanitizer|AddressSanitizer)' "$out.err"; then
  echo "FAIL: the sanitizer reported an error"; status=1
fi
exit $status
