#!/usr/bin/env bash
# What -game names is checked before it is read: a path that is no regular file (a directory, a FIFO, a device), one
# that cannot be opened, one larger than a game file can be or than the memory available, and one whose first bytes
# are no game's container are each refused at once, with exit code 1 and their reason, and nothing of them is read
# whole. Each case runs the runner (no display: its messages go to standard error) with a time limit that a FIFO's
# open or a read of a device would outlast, and its peak memory and time measured: an 8 GB sparse file must cost no
# more than a missing file does. A valid game still loads.
#   game_file_checks.sh <qvtool> <runner> <work dir>
set -u
qvtool=$1 runner=$2 work=$3/game_file_checks
rm -rf "$work" && mkdir -p "$work"
here=$(cd "$(dirname "$0")" && pwd)
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy XDG_DATA_HOME="$work/save" XDG_CONFIG_HOME="$work/config"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
if ! "$qvtool" build "$here/no_window.txt" -o "$work/game.win" > /dev/null; then
  echo "FAIL: qvtool could not build the game"
  exit 1
fi
size=$(stat -c %s "$work/game.win")
status=0
fail() { echo "FAIL $what: $*"; status=1; failed=1; }

# run_case NAME PATH [COMMAND PREFIX...]: runs the runner on PATH; its exit code in $code, its output in
# $work/NAME.out and .err, its elapsed seconds and peak memory (kB) in $seconds and $peak.
run_case() {
  what=$1 path=$2 failed=0
  shift 2
  timeout -k 5 20 /usr/bin/time -f '%e %M' -o "$work/$what.time" "$@" "$runner" -game "$path" \
    > "$work/$what.out" 2> "$work/$what.err"
  code=$?
  read -r seconds peak < <(tail -n 1 "$work/$what.time" 2>/dev/null)
  if [ "$code" = 124 ] || [ "$code" = 137 ]; then fail "the runner did not end within 20 seconds"; fi
  if grep -q -E '^==[0-9]+==ERROR' "$work/$what.err"; then fail "the sanitizer reported an error"; fi
}
# expect_refusal CODE STREAM PATTERN...: the exit code is CODE and each pattern matches a line of the stream (out or
# err); otherwise the case fails with what the runner said. Ends each case: "ok" when nothing of it failed.
expect_refusal() {
  local want=$1 stream=$2 pattern
  shift 2
  [ "$code" = "$want" ] || fail "exit code $code, expected $want"
  for pattern in "$@"; do
    grep -q -E -e "$pattern" "$work/$what.$stream" || fail "no line of standard ${stream/err/error} matches: $pattern"
  done
  if [ $failed = 1 ]; then
    sed 's/^/  stdout: /' "$work/$what.out" | head -5
    sed 's/^/  stderr: /' "$work/$what.err" | head -5
  else
    echo "ok $what (${seconds}s, $((peak / 1024)) MB)"
  fi
}
# unreadable PATH REASON: refused as a file that cannot be had: the box's text and the reason on standard error.
unreadable() {
  local path=$1 reason=$2
  local quoted
  quoted=$(printf '%s' "$path" | sed 's/[][\.*^$(){}+?|/]/\\&/g')
  expect_refusal 1 err "^Unable to find game!!: $quoted\$" "^The game file $quoted cannot be loaded: $reason\$"
}
# A header of 8 bytes: "FORM" (or the text given) and the container size, little-endian.
header() { printf '%s' "$1"; printf "\\x$(printf %02x $(($2 & 255)))\\x$(printf %02x $(($2 >> 8 & 255)))\\x$(printf %02x $(($2 >> 16 & 255)))\\x$(printf %02x $(($2 >> 24 & 255)))"; }

# The last case cost no more than a missing file (the baseline below): 8 MB of memory, half a second.
as_cheap_as_missing() {
  if [ -n "$peak" ] && [ "$peak" -gt $((base_peak + 8192)) ]; then
    fail "peak memory $((peak / 1024)) MB, more than 8 MB above a missing file's $((base_peak / 1024)) MB"
  fi
  if [ -n "$seconds" ] && awk "BEGIN { exit !($seconds > $base_seconds + 0.5) }"; then
    fail "it took ${seconds}s, more than half a second over a missing file's ${base_seconds}s"
  fi
}

# The baseline: a game file that is not there.
run_case missing "$work/no such game.win"
unreadable "$work/no such game.win" "No such file or directory"
base_seconds=$seconds base_peak=$peak

mkdir "$work/folder.win"
run_case directory "$work/folder.win"
unreadable "$work/folder.win" "Is a directory"

# Nobody writes into the FIFO: opening it for reading would wait for ever.
mkfifo "$work/fifo.win"
run_case fifo "$work/fifo.win"
unreadable "$work/fifo.win" "not a regular file \\(a FIFO\\)"

run_case device /dev/zero
unreadable /dev/zero "not a regular file \\(a character device\\)"

# A file the user may not read. Root reads any file: it runs without the capabilities that let it (setpriv).
cp "$work/game.win" "$work/locked.win"
chmod 000 "$work/locked.win"
if [ "$(id -u)" = 0 ]; then
  run_case locked "$work/locked.win" setpriv --bounding-set -dac_override,-dac_read_search --inh-caps -all
else
  run_case locked "$work/locked.win"
fi
unreadable "$work/locked.win" "Permission denied"

# 8 GB of nothing (sparse): larger than a game file can be, refused from its size alone, as fast and as small as the
# missing file.
truncate -s 8G "$work/huge.win"
run_case huge "$work/huge.win"
as_cheap_as_missing
unreadable "$work/huge.win" "the file is 8589934592 bytes, larger than a game file can be \\(4294967295 bytes\\)"

# 3 GB of nothing: not a game (its first bytes), told from the header without reading the rest.
truncate -s 3G "$work/zeros.win"
run_case zeros "$work/zeros.win"
as_cheap_as_missing
expect_refusal 1 out '^Error on load: not a game data file: the first four bytes are "\\x00\\x00\\x00\\x00", not "FORM"$'

# A container that says more than the file holds (the game cut short), and one that says less (bytes after it); a
# file too short for the header.
head -c $((size - 10)) "$work/game.win" > "$work/cut.win"
run_case cut "$work/cut.win"
expect_refusal 1 out "^Error on load: container size $((size - 8)) does not match the file: $((size - 18)) bytes follow the header\$"
{ cat "$work/game.win"; printf 'extra'; } > "$work/long.win"
run_case long "$work/long.win"
expect_refusal 1 out "^Error on load: container size $((size - 8)) does not match the file: $((size - 3)) bytes follow the header\$"
printf 'FOR' > "$work/short.win"
run_case short "$work/short.win"
expect_refusal 1 out '^Error on load: file of 3 bytes is too short to be a game data file$'
# 4 GB + 7: the largest size a container can give, one the image cannot hold.
{ header FORM 4294967295; } > "$work/largest.win"
truncate -s $((4294967295 + 8)) "$work/largest.win"
run_case largest "$work/largest.win"
unreadable "$work/largest.win" "the file is 4294967303 bytes, larger than a game file can be \\(4294967295 bytes\\)"

# A well-formed container of 2 GB (sparse) under an address-space limit of 1 GB: more than the memory the run may
# have, refused before any of it is read. The sanitizer's shadow memory does not start under such a limit: that build
# skips the case.
{ header FORM $((2147483648 - 8)); } > "$work/big.win"
truncate -s 2147483648 "$work/big.win"
if grep -q -a __asan_init "$runner"; then
  echo "skipped memory: a sanitizer build cannot run under an address-space limit"
else
  run_case memory "$work/big.win" prlimit --as=$((1024 * 1024 * 1024))
  unreadable "$work/big.win" "the file is 2147483648 bytes, more than the memory available \\([0-9]+ bytes\\)"
fi

# A valid game still loads and runs.
run_case valid "$work/game.win"
expect_refusal 0 out '^frame 3$'

[ $status -eq 0 ] && echo "game_file_checks: ok"
exit $status
