#!/usr/bin/env bash
# Builds one end-to-end game with qvtool and runs the runner on it with a time limit, comparing its
# standard output with <name>.expected and its exit code with <name>.exitcode (0 when absent).
# Every game has a <name>.expected, also one that must fail to load (its expected output is then the
# runner's error line): a missing file is a failure of the test, never a comparison skipped.
#   run_game.sh <qvtool> <runner> <game.txt> <work dir> [<name>]
# <name>, when given, is the run's own name (a <name>.same beside the games): the files below are then that name's,
# and the game built is <game.txt>.
# Optional beside the game: <name>.workdir (see below), <name>.args (extra runner arguments, one line; @WORK@ stands for the work dir, where the
# game is built as <name>.win), <name>.preargs (runner arguments put
# before -game, one line: for options that count only there, such as -debug), <name>.env (VAR=value lines exported
# for the run, not for the virtual X server below; @DIR@ stands for this folder, @WORK@ for the work dir, where the game is built and the test library
# lies under native/), <name>.build (extra qvtool
# build flags, such as --unchecked for files that are broken on purpose), <name>.ignore (extended regular
# expressions, one a line: output lines matching one are left out of the comparison, for lines that differ
# from run to run such as the memory total printed when the main loop starts), <name>.timeout (the run's limit
# in seconds, 120 when absent: for games that run many frames on purpose; the limit only catches a run that hangs, so
# it leaves room for a sanitizer build on a machine loaded with twice as many tests as cores),
# <name>.maxrss (a limit in megabytes on the run's peak resident memory, measured by /usr/bin/time: for games that
# show that memory stays bounded), <name>.rssbase (runner arguments of a reference run, one line like .args: the game
# is first run with them, and .maxrss is then a limit in megabytes above that run's peak instead; a sanitizer build
# keeps freed blocks aside for 1 MB at most in both runs, since what it keeps would count as the game's own),
# <name>.cores (a number N: the runs are pinned to N of the cores the harness may use, the first N of its affinity as
# the machine gives it, for games that show what happens when the game shares its cores), <name>.images (lines "<file> <reference>": a PNG the game saved in its save area, compared with the reference
# image under images/ by `qvtool compare`; QV_UPDATE_REFERENCES=1 copies the saved file over the reference).
# <name>.xvfb (a bash script: the game runs with a display): the game runs under a virtual X server of its own (Xvfb
# with one screen of 640 x 480, or the arguments of a line "# xvfb: ..." in the script) with SDL's X11 driver, and
# the script runs beside it to play the user's part (xdotool; tests/games/xvfb_lib.sh has helpers), with GAME_PID,
# WORK, SAVE (the game's save area), DIR, the display and SCREEN (the screen as an XWD file, xvfb_screen.py reads it)
# in its environment; the script failing fails the game.
# <name>.bus (a Python script): run with /usr/bin/python3 on a private session bus (dbus-daemon) that the game gets
# as its session bus, with WORK and READY in its environment; the game starts once the script has created the file
# READY names. Other games get no session bus at all, whatever the caller's desktop runs.
# <name>.stderr (extended regular expressions, one a line): each must match a line of the run's standard error.
# <name>.nogame: the runner is started without -game (the game file is still built, for a chooser to pick).
# A sanitizer report on standard error (a leak found at exit, a bad memory access) fails the game, and so does the
# report of an empty hook reached (a feature the program's wiring left unplugged), and so does a thread left running
# at exit.
set -u
qvtool=$1 runner=$2 txt=$3 work=$4
name=${5:-$(basename "$txt" .txt)}
dir=$(dirname "$txt")
# <name>.workdir: a subfolder of the work dir to build and run the game in (one line), for games that need files the
# build places there beside them, such as a client library.
[ -f "$dir/$name.workdir" ] && work="$work/$(tr -d '[:space:]' < "$dir/$name.workdir")"
mkdir -p "$work"
win="$work/$name.win"
# <name>.bundle/ (a folder): its files lie beside the game, which is built into a folder of its own for that.
if [ -d "$dir/$name.bundle" ]; then
  rm -rf "$work/$name.bundle"
  cp -r "$dir/$name.bundle" "$work/$name.bundle"
  win="$work/$name.bundle/$name.win"
fi
build_flags=()
[ -f "$dir/$name.build" ] && read -r -a build_flags < "$dir/$name.build"
if [ ! -f "$dir/$name.expected" ]; then
  echo "FAIL $name: $dir/$name.expected is missing (the runner's expected standard output)"
  exit 1
fi
if ! "$qvtool" build "$txt" -o "$win" "${build_flags[@]}"; then
  echo "FAIL $name: qvtool could not build the game"
  exit 1
fi
args=()
[ -f "$dir/$name.args" ] && read -r -a args < "$dir/$name.args"
args=("${args[@]//@WORK@/$work}")
preargs=()
[ -f "$dir/$name.preargs" ] && read -r -a preargs < "$dir/$name.preargs"
expected_code=0
[ -f "$dir/$name.exitcode" ] && expected_code=$(tr -d '[:space:]' < "$dir/$name.exitcode")
# The virtual X server (<name>.xvfb) starts with the harness's environment, not the game's: what .env sets for the
# game (a GL driver that cannot load, say) must not change the display the game meets. server_unset and server_set
# undo the .env lines for it, as arguments of env(1).
server_unset=() server_set=()
if [ -f "$dir/$name.env" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line//@DIR@/$dir}
    line=${line//@WORK@/$work}
    [ -n "$line" ] || continue
    var=${line%%=*}
    if [ -n "${!var+set}" ]; then server_set+=("$var=${!var}"); else server_unset+=(-u "$var"); fi
    export "$line"
  done < "$dir/$name.env"
fi
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
# A sanitizer build checks for leaks at exit; its report fails the game even when the exit code it forces matches
# the expected one (a game that ends with a runtime error exits with 1, as a leak report does).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
# Each game's save area lies in the work dir, not in the user's home.
export XDG_DATA_HOME="$work/save" XDG_CONFIG_HOME="$work/config"
project=$(sed -n 's/^game "\(.*\)".*/\1/p' "$txt" | head -1)
# Images an earlier run saved must not stand in for this run's.
if [ -f "$dir/$name.images" ]; then
  while read -r saved _ || [ -n "$saved" ]; do
    [ -n "$saved" ] && rm -f "$work/save/$project/$saved"
  done < "$dir/$name.images"
fi
limit=120
[ -f "$dir/$name.timeout" ] && limit=$(tr -d '[:space:]' < "$dir/$name.timeout")
# Leaks of system libraries (the GL driver, libdbus) are theirs, not the game's: the suite's suppressions hide them.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")/../lsan" && pwd)/suppressions.txt"
unset DBUS_SESSION_BUS_ADDRESS
bus_pid="" service_pid=""
if [ -f "$dir/$name.bus" ]; then
  bus_address=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 2>/dev/null | head -2 | tr '\n' ' ')
  read -r bus_address bus_pid <<< "$bus_address"
  if [ -z "$bus_pid" ]; then
    echo "FAIL $name: no session bus could be started (scripts/deps.sh --test installs dbus)"
    exit 1
  fi
  export DBUS_SESSION_BUS_ADDRESS="$bus_address"
  rm -f "$work/$name.ready"
  WORK="$work" READY="$work/$name.ready" /usr/bin/python3 "$dir/$name.bus" > "$work/$name.bus.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 100); do [ -f "$work/$name.ready" ] && break; sleep 0.1; done
  if [ ! -f "$work/$name.ready" ]; then
    echo "FAIL $name: the bus service $name.bus did not start"
    sed 's/^/  bus: /' "$work/$name.bus.log" | tail -20
    kill "$service_pid" "$bus_pid" 2>/dev/null
    exit 1
  fi
fi
game_args=(-game "$win")
[ -f "$dir/$name.nogame" ] && game_args=()
# <name>.cores: the first N cores of those this process may use (Cpus_allowed_list: ranges and single cores).
pin=()
if [ -f "$dir/$name.cores" ]; then
  want=$(tr -d '[:space:]' < "$dir/$name.cores")
  allowed=()
  IFS=, read -r -a ranges <<< "$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"
  for r in "${ranges[@]}"; do
    if [[ "$r" == *-* ]]; then allowed+=($(seq "${r%-*}" "${r#*-}")); else allowed+=("$r"); fi
  done
  if ! [[ "$want" =~ ^[1-9][0-9]*$ ]] || [ "${#allowed[@]}" -lt "$want" ] || [ ! -x /usr/bin/taskset ]; then
    echo "FAIL $name: cannot pin the run to $want core(s) (allowed: ${allowed[*]:-none}; /usr/bin/taskset needed)"
    exit 1
  fi
  cores=$(IFS=,; echo "${allowed[*]:0:$want}")
  pin=(/usr/bin/taskset -c "$cores")
fi
measure=()
maxrss=""
if [ -f "$dir/$name.maxrss" ]; then
  maxrss=$(tr -d '[:space:]' < "$dir/$name.maxrss")
  rm -f "$work/$name.rss"
  measure=(/usr/bin/time -f '%M' -o "$work/$name.rss")
fi
# <name>.rssbase: the reference run, whose peak the limit is counted from.
rssbase=""
if [ -f "$dir/$name.rssbase" ]; then
  if [ -z "$maxrss" ]; then
    echo "FAIL $name: $name.rssbase needs a $name.maxrss (the megabytes allowed above the reference run's peak)"
    exit 1
  fi
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:quarantine_size_mb=1"
  base_args=()
  read -r -a base_args < "$dir/$name.rssbase"
  base_args=("${base_args[@]//@WORK@/$work}")
  rm -f "$work/$name.base.rss"
  timeout -k 10 "$limit" /usr/bin/time -f '%M' -o "$work/$name.base.rss" "${pin[@]}" "$runner" "${preargs[@]}" \
    "${game_args[@]}" "${base_args[@]}" > "$work/$name.base.out" 2> "$work/$name.base.err"
  base_code=$?
  rssbase=$(tail -n 1 "$work/$name.base.rss" 2>/dev/null)
  if [ $base_code -ne 0 ] || ! [[ "$rssbase" =~ ^[0-9]+$ ]]; then
    echo "FAIL $name: the reference run (${base_args[*]}) ended with exit code $base_code and no peak memory measured"
    sed 's/^/  stderr: /' "$work/$name.base.err" | tail -20
    exit 1
  fi
fi
status=0
if [ -f "$dir/$name.xvfb" ]; then
  for tool in /usr/bin/Xvfb /usr/bin/xdotool; do
    if [ ! -x "$tool" ]; then
      echo "FAIL $name: $tool is needed (scripts/deps.sh --test installs it)"
      exit 1
    fi
  done
  xvfb_args=(-screen 0 640x480x24)
  xvfb_line=$(sed -n 's/^# xvfb: //p' "$dir/$name.xvfb" | head -1)
  [ -n "$xvfb_line" ] && read -r -a xvfb_args <<< "$xvfb_line"
  # The server picks a free display itself and writes its number once it takes connections; it keeps its screen in
  # an XWD file and does not reset when its last client leaves (each xdotool call of the driving script is a client,
  # and a reset while the game connects can cost the game its display). The game starts only once the display
  # answers a client; a server that does not come up or does not answer is replaced by one on a fresh display.
  : > "$work/$name.xvfb.log"
  display=""
  for attempt in 1 2 3; do
    rm -rf "$work/$name.display" "$work/$name.fb"
    mkdir -p "$work/$name.fb"
    echo "== Xvfb, attempt $attempt" >> "$work/$name.xvfb.log"
    env "${server_unset[@]}" "${server_set[@]}" /usr/bin/Xvfb -displayfd 3 -nolisten tcp -noreset \
      -fbdir "$work/$name.fb" "${xvfb_args[@]}" 3> "$work/$name.display" >> "$work/$name.xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 300); do
      [ -s "$work/$name.display" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -s "$work/$name.display" ]; then
      display=":$(tr -d '[:space:]' < "$work/$name.display")"
      for _ in $(seq 50); do
        DISPLAY=$display xdotool getdisplaygeometry > /dev/null 2>> "$work/$name.xvfb.log" && break 2
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.2
      done
      echo "== display $display does not answer" >> "$work/$name.xvfb.log"
    fi
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    display=""
  done
  if [ -z "$display" ]; then
    echo "FAIL $name: Xvfb did not start, or its display did not answer"
    sed 's/^/  xvfb: /' "$work/$name.xvfb.log" | tail -20
    exit 1
  fi
  export DISPLAY=$display SDL_VIDEODRIVER=x11
  unset XMODIFIERS WAYLAND_DISPLAY
  timeout -k 10 "$limit" "$runner" "${preargs[@]}" "${game_args[@]}" "${args[@]}" > "$work/$name.out" 2> "$work/$name.err" &
  game_pid=$!
  if ! GAME_PID=$game_pid WORK="$work" SAVE="$work/save/$project" DIR="$dir" SCREEN="$work/$name.fb/Xvfb_screen0" bash "$dir/$name.xvfb" > "$work/$name.drive.log" 2>&1; then
    echo "FAIL $name: the driving script $name.xvfb failed"
    sed 's/^/  drive: /' "$work/$name.drive.log" | tail -20
    status=1
  fi
  wait "$game_pid"
  code=$?
  if [ $status -ne 0 ]; then
    # What the game and the server said, and whether the display still answers, for the next such failure.
    sed 's/^/  stderr: /' "$work/$name.err" | tail -20
    sed 's/^/  xvfb: /' "$work/$name.xvfb.log" | tail -20
    if geometry=$(xdotool getdisplaygeometry 2>&1); then
      echo "  display $DISPLAY still answers (screen $geometry)"
    else
      echo "  display $DISPLAY does not answer: $geometry"
    fi
  fi
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
else
  timeout -k 10 "$limit" "${measure[@]}" "${pin[@]}" "$runner" "${preargs[@]}" "${game_args[@]}" "${args[@]}" \
    > "$work/$name.out" 2> "$work/$name.err"
  code=$?
fi
if [ -n "$service_pid" ]; then
  kill "$service_pid" "$bus_pid" 2>/dev/null
  wait "$service_pid" 2>/dev/null
fi
# A runner that does not end on the time limit's TERM is killed 10 s later (exit 137).
if [ $code -eq 124 ] || [ $code -eq 137 ]; then
  echo "FAIL $name: the runner did not finish within $limit seconds"
  status=1
fi
if [ -f "$dir/$name.ignore" ]; then
  grep -v -E -f "$dir/$name.ignore" "$work/$name.out" > "$work/$name.out.kept"
  mv "$work/$name.out.kept" "$work/$name.out"
fi
if ! diff -u "$dir/$name.expected" "$work/$name.out"; then
  echo "FAIL $name: standard output differs from $name.expected"
  status=1
fi
# A hook that the program's wiring left empty and the game reached (every build, release too, reports it on standard
# error).
if grep -q '^FAULT: hook ' "$work/$name.err"; then
  echo "FAIL $name: the game reached an empty hook"
  grep '^FAULT: hook ' "$work/$name.err" | sed 's/^/  stderr: /'
  status=1
fi
# A thread the run started and did not join before the process ended (a debug build names it at exit).
if grep -q '^FAULT: thread ' "$work/$name.err"; then
  echo "FAIL $name: a thread was still running at exit"
  grep '^FAULT: thread ' "$work/$name.err" | sed 's/^/  stderr: /'
  status=1
fi
if grep -q -E '^==[0-9]+==ERROR: (LeakSanitizer|AddressSanitizer)' "$work/$name.err"; then
  echo "FAIL $name: the sanitizer reported an error"
  grep -E '^==[0-9]+==ERROR|^SUMMARY|^(Direct|Indirect) leak|^    #[0-9] ' "$work/$name.err" | head -40 | sed 's/^/  stderr: /'
  status=1
fi
if [ -f "$dir/$name.stderr" ]; then
  while IFS= read -r pattern || [ -n "$pattern" ]; do
    [ -z "$pattern" ] && continue
    if ! grep -q -E -e "$pattern" "$work/$name.err"; then
      echo "FAIL $name: no line of standard error matches: $pattern"
      sed 's/^/  stderr: /' "$work/$name.err" | head -20
      status=1
    fi
  done < "$dir/$name.stderr"
fi
if [ -n "$maxrss" ]; then
  # The last line /usr/bin/time wrote is the peak in kilobytes (a line before it tells of a signal or exit status).
  peak=$(tail -n 1 "$work/$name.rss" 2>/dev/null)
  if ! [[ "$peak" =~ ^[0-9]+$ ]]; then
    echo "FAIL $name: no peak memory was measured"
    status=1
  elif [ -n "$rssbase" ] && [ "$peak" -gt $((rssbase + maxrss * 1024)) ]; then
    echo "FAIL $name: peak resident memory $((peak / 1024)) MB, more than $maxrss MB above the reference run's" \
      "$((rssbase / 1024)) MB"
    status=1
  elif [ -z "$rssbase" ] && [ "$peak" -gt $((maxrss * 1024)) ]; then
    echo "FAIL $name: peak resident memory $((peak / 1024)) MB, above the limit of $maxrss MB"
    status=1
  fi
fi
if [ -f "$dir/$name.images" ]; then
  while read -r saved reference || [ -n "$saved" ]; do
    [ -z "$saved" ] && continue
    file="$work/save/$project/$saved"
    if [ ! -f "$file" ]; then
      echo "FAIL $name: the game saved no $saved"
      status=1
    elif [ "${QV_UPDATE_REFERENCES:-}" = 1 ]; then
      cp "$file" "$dir/images/$reference"
    elif ! "$qvtool" compare "$file" "$dir/images/$reference"; then
      echo "FAIL $name: $saved differs from images/$reference"
      status=1
    fi
  done < "$dir/$name.images"
fi
if [ "$code" != "$expected_code" ]; then
  echo "FAIL $name: exit code $code, expected $expected_code"
  sed 's/^/  stderr: /' "$work/$name.err" | head -20
  status=1
fi
exit $status
