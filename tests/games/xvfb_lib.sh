# xvfb_lib.sh: helpers for the driving scripts of the games that run with a display (<name>.xvfb, see run_game.sh).
# Every wait is bounded; a helper that gives up says why on standard error and returns non-zero.

SEEN_WINDOWS=" "

fail() {
  echo "drive: $*" >&2
  exit 1
}

game_running() { kill -0 "$GAME_PID" 2>/dev/null; }

# The visible windows named exactly NAME, one id a line.
windows_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null; }

# The size of window ID as WIDTHxHEIGHT.
window_size() { xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/^ *Geometry: //p'; }

# Waits for a visible window named NAME that was not handed out before and, when SIZE (WIDTHxHEIGHT) is given and not
# empty, has that size; its id goes into NEW_WINDOW (and is remembered: call it in the script's own shell, not in a
# $(...) subshell). It waits as long as the game runs (the run's time limit ends a game that hangs), however slowly a
# loaded machine starts it, or at most SECONDS when that is given.
new_window() {
  local name=$1 size=${2:-} limit=${3:-} id
  local end=$((SECONDS + ${limit:-0}))
  while :; do
    for id in $(windows_named "$name"); do
      case "$SEEN_WINDOWS" in *" $id "*) continue ;; esac
      [ -n "$size" ] && [ "$(window_size "$id")" != "$size" ] && continue
      SEEN_WINDOWS="$SEEN_WINDOWS$id "
      NEW_WINDOW=$id
      return 0
    done
    game_running || { echo "drive: the game ended while waiting for a window \"$name\"" >&2; return 1; }
    if [ -n "$limit" ] && [ $SECONDS -ge $end ]; then
      echo "drive: no new window \"$name\" within $limit seconds" >&2
      return 1
    fi
    sleep 0.1
  done
}

# The frame count the game's step event writes to frames.txt in its save area (0 before it first does; a file caught
# while the game rewrites it is read again).
game_frames() {
  local n
  for _ in $(seq 20); do
    n=$(cut -d. -f1 "$SAVE/frames.txt" 2>/dev/null | tr -d "[:space:]")
    [[ "$n" =~ ^[0-9]+$ ]] && { echo "$n"; return; }
    [ -f "$SAVE/frames.txt" ] || break
    sleep 0.01
  done
  echo 0
}

# Waits until the game has run COUNT frames more (3 by default) than when called, so that what the driver did before
# has been seen by a frame of the game however slowly the machine runs them (see game_frames). A count lower than the
# first one read is this run's (the first was left by an earlier run): the wait counts from it.
wait_frames() {
  local count=${1:-3} now
  local until=$(($(game_frames) + count))
  while :; do
    now=$(game_frames)
    [ "$now" -ge $until ] && return 0
    [ "$now" -lt $((until - count)) ] && until=$((now + count))
    game_running || fail "the game ended while waiting for its frames to go on"
    sleep 0.05
  done
}

# Lets the game run in slices of 0.2 s, stopped between them, until the command given succeeds while it stands still;
# the game then runs on. What a game shows only for a moment is read so however slow the machine: the splash, whose
# five frames are 0.5 s apart, moves on by one frame at most in a slice. Returns non-zero when the game ends first
# (or its time limit ends it).
run_held_until() {
  local pid=
  while :; do
    # GAME_PID is the time limit's process; the runner is its child.
    [ -n "$pid" ] || pid=$(pgrep -P "$GAME_PID" | head -1)
    if [ -n "$pid" ] && kill -STOP "$pid" 2>/dev/null; then
      if "$@"; then
        kill -CONT "$pid"
        return 0
      fi
      kill -CONT "$pid" 2>/dev/null
    fi
    game_running || return 1
    sleep 0.2
  done
}

# For run_held_until: succeeds when the visible window named NAME, of SIZE, shows pixels of colour RRGGBB (within
# TOLERANCE per channel) and the screen read the same at the call before: a frame that was half sent to the X server
# when the game was stopped shows only part of it. Sets WINDOW to the window's id (once found, it is kept) and SEEN to
# screen_colour's reading, "count left top right bottom".
WINDOW=""
SEEN_BEFORE=""
window_shows_colour() {
  local name=$1 size=$2 colour=$3 tolerance=${4:-0} id reading
  if [ -z "$WINDOW" ]; then
    id=$(windows_named "$name" | head -1)
    [ -n "$id" ] && [ "$(window_size "$id")" = "$size" ] || return 1
    WINDOW=$id
  fi
  reading=$(screen_colour "$colour" "$tolerance")
  [ "${reading%% *}" -gt 0 ] && [ "$reading" = "$SEEN_BEFORE" ] && SEEN=$reading && return 0
  SEEN_BEFORE=$reading
  return 1
}

# Waits until window ID is gone: as long as the game runs, or at most SECONDS when that is given.
window_gone() {
  local id=$1 limit=${2:-}
  local end=$((SECONDS + ${limit:-0}))
  local running
  while :; do
    game_running && running=1 || running=0
    xdotool getwindowname "$id" > /dev/null 2>&1 || return 0
    if [ $running = 0 ]; then
      echo "drive: the game ended with window $id still there" >&2
      return 1
    fi
    if [ -n "$limit" ] && [ $SECONDS -ge $end ]; then
      echo "drive: window $id is still there after $limit seconds" >&2
      return 1
    fi
    sleep 0.1
  done
}

# The number of visible windows named NAME.
count_windows() { windows_named "$1" | wc -l; }

# Gives window ID the keyboard and types TEXT into it, then presses the KEYS that follow (xdotool key names).
type_into() {
  local id=$1 text=$2
  shift 2
  xdotool windowfocus --sync "$id" || return 1
  sleep 0.2
  [ -n "$text" ] && { xdotool type --delay 30 -- "$text" || return 1; }
  [ $# -gt 0 ] && { xdotool key --delay 30 "$@" || return 1; }
  return 0
}

# Waits for the game to end by itself: however long it takes (the run's time limit ends a game that hangs), or at most
# SECONDS when that is given.
wait_game_end() {
  local limit=${1:-}
  local end=$((SECONDS + ${limit:-0}))
  while game_running; do
    if [ -n "$limit" ] && [ $SECONDS -ge $end ]; then
      echo "drive: the game is still running after $limit seconds" >&2
      return 1
    fi
    sleep 0.1
  done
  return 0
}

# The screen's pixels of colour RRGGBB (within TOLERANCE per channel), on the whole screen or within the rectangle
# LEFT TOP RIGHT BOTTOM (right and bottom not included): "count left top right bottom".
screen_colour() { /usr/bin/python3 "$DIR/xvfb_screen.py" "$SCREEN" "$1" "${2:-0}" "${@:3}"; }

# The position of window ID on the screen as "X Y".
window_position() { xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/^ *Position: \([0-9-]*\),\([0-9-]*\).*/\1 \2/p'; }
