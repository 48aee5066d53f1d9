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

# Waits (at most SECONDS, 20 by default) for a visible window named NAME that was not handed out before and, when
# SIZE (WIDTHxHEIGHT) is given and not empty, has that size; its id goes into NEW_WINDOW (and is remembered: call it
# in the script's own shell, not in a $(...) subshell).
new_window() {
  local name=$1 size=${2:-} limit=${3:-20} id
  for _ in $(seq $((limit * 10))); do
    for id in $(windows_named "$name"); do
      case "$SEEN_WINDOWS" in *" $id "*) continue ;; esac
      [ -n "$size" ] && [ "$(window_size "$id")" != "$size" ] && continue
      SEEN_WINDOWS="$SEEN_WINDOWS$id "
      NEW_WINDOW=$id
      return 0
    done
    game_running || { echo "drive: the game ended while waiting for a window \"$name\"" >&2; return 1; }
    sleep 0.1
  done
  echo "drive: no new window \"$name\" within $limit seconds" >&2
  return 1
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

# Waits (at most SECONDS, 10 by default) until window ID is gone.
window_gone() {
  local id=$1 limit=${2:-10}
  for _ in $(seq $((limit * 10))); do
    xdotool getwindowname "$id" > /dev/null 2>&1 || return 0
    sleep 0.1
  done
  echo "drive: window $id is still there after $limit seconds" >&2
  return 1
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

# Waits for the game to end by itself (at most SECONDS, 30 by default).
wait_game_end() {
  local limit=${1:-30}
  for _ in $(seq $((limit * 10))); do
    game_running || return 0
    sleep 0.1
  done
  echo "drive: the game is still running after $limit seconds" >&2
  return 1
}

# The screen's pixels of colour RRGGBB (within TOLERANCE per channel): "count left top right bottom".
screen_colour() { /usr/bin/python3 "$DIR/xvfb_screen.py" "$SCREEN" "$1" "${2:-0}"; }

# The position of window ID on the screen as "X Y".
window_position() { xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/^ *Position: \([0-9-]*\),\([0-9-]*\).*/\1 \2/p'; }
