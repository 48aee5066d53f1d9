#!/usr/bin/env bash
# Builds one end-to-end game with qvtool and runs the runner on it with a time limit, comparing its
# standard output with <name>.expected and its exit code with <name>.exitcode (0 when absent).
# Every game has a <name>.expected, also one that must fail to load (its expected output is then the
# runner's error line): a missing file is a failure of the test, never a comparison skipped.
#   run_game.sh <qvtool> <runner> <game.txt> <work dir>
# Optional beside the game: <name>.workdir (see below), <name>.args (extra runner arguments, one line; @WORK@ stands for the work dir, where the
# game is built as <name>.win), <name>.preargs (runner arguments put
# before -game, one line: for options that count only there, such as -debug), <name>.env (VAR=value lines exported
# for the run; @DIR@ stands for this folder, @WORK@ for the work dir, where the game is built and the test library
# lies under native/), <name>.build (extra qvtool
# build flags, such as --unchecked for files that are broken on purpose), <name>.ignore (extended regular
# expressions, one a line: output lines matching one are left out of the comparison, for lines that differ
# from run to run such as the memory total printed when the main loop starts), <name>.timeout (the run's limit
# in seconds, 30 when absent: for games that run many frames on purpose and may be slow on a loaded machine),
# <name>.images (lines "<file> <reference>": a PNG the game saved in its save area, compared with the reference
# image under images/ by `qvtool compare`; QV_UPDATE_REFERENCES=1 copies the saved file over the reference).
# A sanitizer report on standard error (a leak found at exit, a bad memory access) fails the game, and so does the
# report of an empty hook reached (a feature the program's wiring left unplugged).
set -u
qvtool=$1 runner=$2 txt=$3 work=$4
name=$(basename "$txt" .txt)
dir=$(dirname "$txt")
# <name>.workdir: a subfolder of the work dir to build and run the game in (one line), for games that need files the
# build places there beside them, such as a client library.
[ -f "$dir/$name.workdir" ] && work="$work/$(tr -d '[:space:]' < "$dir/$name.workdir")"
mkdir -p "$work"
win="$work/$name.win"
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
if [ -f "$dir/$name.env" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line//@DIR@/$dir}
    [ -n "$line" ] && export "${line//@WORK@/$work}"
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
limit=30
[ -f "$dir/$name.timeout" ] && limit=$(tr -d '[:space:]' < "$dir/$name.timeout")
timeout "$limit" "$runner" "${preargs[@]}" -game "$win" "${args[@]}" > "$work/$name.out" 2> "$work/$name.err"
code=$?
status=0
if [ $code -eq 124 ]; then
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
# A hook that the program's wiring left empty and the game reached (a debug build reports it on standard error).
if grep -q '^FAULT: hook ' "$work/$name.err"; then
  echo "FAIL $name: the game reached an empty hook"
  grep '^FAULT: hook ' "$work/$name.err" | sed 's/^/  stderr: /'
  status=1
fi
if grep -q -E '^==[0-9]+==ERROR: (LeakSanitizer|AddressSanitizer)' "$work/$name.err"; then
  echo "FAIL $name: the sanitizer reported an error"
  grep -E '^==[0-9]+==ERROR|^SUMMARY|^(Direct|Indirect) leak|^    #[0-9] ' "$work/$name.err" | head -40 | sed 's/^/  stderr: /'
  status=1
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
