#!/usr/bin/env bash
# The runner's command line as a Linux user meets it: --help, -h and --version alone print to standard output and
# exit 0; an option left without its value is named on standard error with exit code 1 and nothing run; a game file
# given without -game is said to need it; and the same words beside others stay parameters of the game.
#   cli_arguments.sh <qvtool> <runner> <work dir>
set -u
qvtool=$1 runner=$2 work=$3/cli_arguments
rm -rf "$work" && mkdir -p "$work"
cd "$work" || exit 1
status=0
fail() { echo "FAIL: $*"; status=1; }

# run <name> <expected exit code> <runner arguments...>: standard output in <name>.out, standard error in <name>.err.
run() {
  local name=$1 want=$2
  shift 2
  timeout 120 "$runner" "$@" > "$name.out" 2> "$name.err"
  local code=$?
  [ $code -eq "$want" ] || fail "$name: exit code $code, not $want (stderr: $(head -c 400 "$name.err"))"
}
# has <file> <extended regular expression> <what>
has() { grep -Eq -- "$2" "$1" || fail "$3: no line matching '$2' in $1: $(head -c 400 "$1")"; }
empty() { [ ! -s "$1" ] || fail "$2: $1 is not empty: $(head -c 400 "$1")"; }

# Help and version, as the only argument.
for word in --help -h; do
  run "help$word" 0 "$word"
  has "help$word.out" '^usage: quarvelin -game <file>' "$word"
  has "help$word.out" '^  -sleepmargin <ms> ' "$word"
  has "help$word.out" '^  -profiledump <file> <seconds> ' "$word"
  empty "help$word.err" "$word"
done
run version 0 --version
has version.out '^quarvelin [0-9]+\.[0-9]+\.[0-9]+$' "--version"
empty version.err "--version"

# Options without their values: the option named on standard error, exit code 1, nothing on standard output.
while IFS='|' read -r name args pattern; do
  read -r -a argv <<< "$args"
  run "$name" 1 "${argv[@]}"
  has "$name.err" "$pattern" "$name"
  empty "$name.out" "$name"
done <<'CASES'
output_last|-noaudio -output|^quarvelin: -output needs
sleepmargin_text|-sleepmargin abc|^quarvelin: -sleepmargin needs a whole number.*"abc"
output_option|-output -noaudio|^quarvelin: -output needs.*-noaudio is an option
profiledump_one|-profiledump report.txt|^quarvelin: -profiledump needs a whole number
profiledump_seconds|-profiledump report.txt soon|^quarvelin: -profiledump needs a whole number.*"soon"
game_last|-headless -game|^quarvelin: -game needs
CASES
[ ! -e ./-noaudio ] || fail "-output -noaudio made a file named -noaudio"

# A game that prints its parameters (from the third on: the program and -game <file> come first).
cat > words.txt <<'DESC'
game "CliWords"
code main locals 0
  push.i 3
  conv.i.v
  call.i parameter_string 1
  call.i show_debug_message 1
  popz.v
  push.i 4
  conv.i.v
  call.i parameter_string 1
  call.i show_debug_message 1
  popz.v
  push.i 5
  conv.i.v
  call.i parameter_string 1
  call.i show_debug_message 1
  popz.v
  exit.i
end
globalinit main
DESC
"$qvtool" build words.txt -o words.win 2> build.err || fail "qvtool could not build words.txt: $(cat build.err)"

# The words beside others are the game's parameters.
run words 0 -game words.win --help -h --version
has words.out '^--help$' "--help as a parameter"
has words.out '^-h$' "-h as a parameter"
has words.out '^--version$' "--version as a parameter"
if grep -q '^usage:' words.out; then fail "the usage was printed for a game's parameter"; fi

# The game file given as the first argument, without -game: said on standard error, the word kept as a parameter
# (the run then has no game: headless, no chooser is asked for; it says so and ends with exit code 1).
run no_game_option 1 words.win -headless
has no_game_option.err '^quarvelin: "words.win" is not taken as the game file: name the game with -game' \
  "a game file without -game"
has no_game_option.err 'No game file given' "a game file without -game"
# Where -game names the game, a file among the parameters is no mistake.
run file_parameter 0 -game words.win words.txt
if grep -q 'is not taken as the game file' file_parameter.err; then fail "a file parameter beside -game was reported"; fi

[ $status -eq 0 ] && echo "cli_arguments: ok"
exit $status
