#!/usr/bin/env bash
# Termination requests sent to a game that never returns from its step event (quit_signals.game, its modes there):
# the first SIGINT, SIGTERM or SIGHUP stops the code where it stands and ends the game through its end (room end and
# game end events, exit code 0) within a second; a second request, sent while the game end event spins, ends the
# process at once with the status of the signal (128 + its number, the default action). A try block must not take the
# stop, and nothing may be reported on standard error (a sanitizer's leak report included).
#   quit_signals.sh <qvtool> <runner> <work dir>
set -u
qvtool=$1 runner=$2 work=$3
dir=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
export XDG_DATA_HOME="$work/save" XDG_CONFIG_HOME="$work/config"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
cp "$dir/quit_signals.game" "$work/quit_signals.txt"
"$qvtool" build "$work/quit_signals.txt" -o "$work/quit_signals.win" || { echo "FAIL: qvtool could not build the game"; exit 1; }

# The processor time a stopped game may spend before its game end event runs: the request is seen within a few
# milliseconds. Counted in the process's own processor time, which a loaded machine does not stretch; the wall-clock
# limit (for the game end event, and for a second request to end the process) only tells a stuck run from a slow one:
# a sanitizer build on a machine with a load of 50 took more than a second of wall time.
cpu_limit_ms=1000
limit_ms=10000
tick=$(getconf CLK_TCK)
# cpu_ms PID: the processor time (user and system) the process has used, in milliseconds; nothing once it has ended.
cpu_ms() {
  local stat
  stat=$(cat "/proc/$1/stat" 2> /dev/null) || return 0
  stat=${stat##*) }
  read -r -a f <<< "$stat"
  echo $(((f[11] + f[12]) * 1000 / tick))
}
# Once the game end event ran, the rest of the shutdown (a sanitizer's leak check at exit included).
exit_limit_ms=20000

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# wait_line FILE REGEX MS: waits up to MS milliseconds for a line of FILE to match; false when none did.
wait_line() {
  local end=$(($(now_ms) + $3))
  while [ "$(now_ms)" -lt "$end" ]; do
    grep -Eq "$2" "$1" 2> /dev/null && return 0
    sleep 0.01
  done
  grep -Eq "$2" "$1" 2> /dev/null
}
# wait_exit PID MS: waits up to MS milliseconds for the process to end; false when it still runs.
wait_exit() {
  local end=$(($(now_ms) + $2))
  while [ "$(now_ms)" -lt "$end" ]; do
    kill -0 "$1" 2> /dev/null || return 0
    sleep 0.01
  done
  ! kill -0 "$1" 2> /dev/null
}

fails=0
pid=
cleanup() { [ -n "$pid" ] && kill -KILL "$pid" 2> /dev/null; }
trap cleanup EXIT
# run_case MODE SIGNAL [SECOND]: the game in MODE, sent SIGNAL once it spins; with SECOND, that signal once its game end
# event runs (and spins), the exit status then 128 + SECOND's number, else 0.
run_case() {
  local mode=$1 sig=$2 second=${3:-} name="$1-$2${3:+-$3}"
  local out="$work/$name.out" err="$work/$name.err" why="" status
  rm -f "$out" "$err"
  QV_SPIN=$mode "$runner" -game "$work/quit_signals.win" > "$out" 2> "$err" &
  pid=$!
  if ! wait_line "$out" "^step $mode\$" 60000; then
    why="the game did not start"
  else
    sleep 0.3  # well inside the loop
    local sent used
    sent=$(cpu_ms "$pid")
    kill "-$sig" "$pid"
    if ! wait_line "$out" '^game end$' "$limit_ms"; then
      why="no game end event within ${limit_ms} ms of SIG$sig"
    elif used=$(cpu_ms "$pid") && [ -n "$used" ] && [ $((used - sent)) -gt "$cpu_limit_ms" ]; then
      # (A game that has ended already is not measured: it got there and out.)
      why="$((used - sent)) ms of processor time between SIG$sig and the game end event (at most $cpu_limit_ms)"
    elif [ -n "$second" ]; then
      sleep 0.3
      kill -0 "$pid" 2> /dev/null || why="the game ended before the second request (its game end event spins)"
      sent=$(now_ms)
      kill "-$second" "$pid"
      wait_exit "$pid" "$limit_ms" || why="still running ${limit_ms} ms after the second request (SIG$second)"
    else
      wait_exit "$pid" "$exit_limit_ms" || why="still running ${exit_limit_ms} ms after its game end event"
    fi
  fi
  if kill -0 "$pid" 2> /dev/null; then
    kill -KILL "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
    status=killed
  else
    wait "$pid"
    status=$?
  fi
  pid=
  local want=0
  [ -n "$second" ] && want=$((128 + $(kill -l "$second")))
  if [ -z "$why" ] && [ "$status" != "$want" ]; then why="exit status $status, expected $want"; fi
  # One instance ran its step event; the other ran no code in the frame the request stopped.
  if [ -z "$why" ] && [ "$(grep -c "^step $mode\$" "$out")" != 1 ]; then why="the step event ran more than once"; fi
  if [ -z "$why" ] && [ "$(grep -c '^room end$' "$out")" != 2 ]; then why="no room end event for each instance"; fi
  if [ -z "$why" ] && grep -q '^caught$' "$out"; then why="a try block took the stop"; fi
  if [ -z "$why" ] && [ -z "$second" ] && [ -s "$err" ]; then why="standard error is not empty"; fi
  if [ -n "$why" ]; then
    echo "FAIL $name: $why"
    sed 's/^/  out: /' "$out" | tail -8
    sed 's/^/  err: /' "$err" | head -20
    fails=$((fails + 1))
  else
    echo "ok $name"
  fi
}

run_case b INT
run_case b TERM
run_case b HUP
run_case with TERM
run_case try INT
run_case call TERM
run_case catch INT
run_case huge TERM
run_case end INT INT
run_case end TERM TERM
run_case end INT TERM
[ "$fails" = 0 ] || exit 1
