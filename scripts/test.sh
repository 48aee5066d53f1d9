#!/usr/bin/env bash
# Installs what is missing, builds everything with clang, AddressSanitizer and UndefinedBehaviorSanitizer (one build
# for the tests and the fuzz targets, scripts/build_test.sh), runs every test, the end-to-end games again against the
# release build that scripts/run.sh makes, the ThreadSanitizer tests and short runs of every fuzz target.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Each step's start, with the seconds since the command started, so a slow step shows in the log.
step() { echo "test.sh: $1 at $(date -u +%T), ${SECONDS}s in"; }
step deps
"$root/scripts/deps.sh" --test
# The code style: the C and C++ files changed since the tree was last formatted follow .clang-format.
step format
"$root/scripts/check_format.sh"
build="$root/build/test"
step build
QV_BUILD_DIR="$build" "$root/scripts/build_test.sh"
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
# Every game run draws its frames with Mesa's software rasteriser (llvmpipe), which starts rasteriser threads in each
# process. Debian 12's (Mesa 22.3) can free a fence on the drawing thread while a rasteriser thread still signals it,
# and the unlock at the end of that signal writes into the freed block: a heap corrupted at random, seen as crashes of
# long runs on a shared core. With the threads off (0) the drawing thread rasterises itself and the race cannot happen;
# with the tests running side by side the threads gained nothing anyway.
export LP_NUM_THREADS="${LP_NUM_THREADS:-0}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
# Blocks the GL driver and its loaders keep for themselves are not ours to report: how many the software driver keeps
# depends on the processor it compiles its code for. Only system libraries are listed (the test lsan_suppressions
# shows that a leak of ours beside a GL context is still reported).
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan/suppressions.txt}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The fuzz targets' own short CTest runs (label "fuzz") are left to the fuzz runs at the end, which run longer.
step suite
(cd "$build" && ctest --output-on-failure -j "$(nproc)" -LE fuzz "$@")

# The program as shipped: the runner and the tool built as scripts/run.sh builds them (the system compiler, release
# mode), with the native and Steam libraries the games load, and every end-to-end game run against them. The
# interpreter's fast loop takes other machine code there than in the sanitizer build (gcc alone is given some of its
# registers and code layout), so the games must pass on both.
step "release games"
release="$root/build/release-games"
cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=ON -DQV_BENCH=OFF >/dev/null
cmake --build "$release" --target quarvelin qvtool qvtestext qvtest_steam_api qvtest_steam_partial_api
(cd "$release" && ctest --output-on-failure -j "$(nproc)" -R '^(game_|tool_disasm$|input_record_playback$)')

# The sound interface's threads under ThreadSanitizer: a small build of just the audio core and its threaded
# tests (sources and buffers made and deleted by two threads while the mix thread runs). A race fails the run.
step "tsan audio"
tsanbuild="$root/build/tsan-audio"
cmake -S "$root/tests/audio/tsan" -B "$tsanbuild" -G Ninja >/dev/null
cmake --build "$tsanbuild"
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" "$tsanbuild/tsan_audio"

# The same for the value layer and the collector's hand-over to its "GC Thread" (tests/value/tsan).
step "tsan value"
tsanvalue="$root/build/tsan-value"
cmake -S "$root/tests/value/tsan" -B "$tsanvalue" -G Ninja >/dev/null
cmake --build "$tsanvalue"
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" "$tsanvalue/tsan_value"

# Short fuzz runs of every fuzz target (tests/fuzz/*.cpp: the game-data loader, the debug side file, the image
# decoders, the Ogg Vorbis reader, the data structures' text forms, JSON, INI, CSV, saved games, buffers' loads and
# decoders, zip archives), built above in the same tree as the tests, about two minutes in all. A fixed seed makes a
# failure found here reproducible with the same command; the failing input is kept in build/test/fuzz-work/artifacts.
# scripts/fuzz.sh runs them for longer.
step fuzz
# The suite built every end-to-end game into its work folder already: those files seed the game loader's and the debug
# side file's targets (run_fuzz.sh keeps seed files newer than their text and than qvtool, and builds only the others),
# where building each game again took two minutes of the step on two cores.
mkdir -p "$build/fuzz-work/built"
for txt in "$root"/tests/games/*.txt; do
  game="$build/tests/games/work/$(basename "$txt" .txt)"
  for f in "$game.win" "$game.qbdebug"; do
    [ -f "$f" ] && cp -p "$f" "$build/fuzz-work/built/"
  done
done
# As many targets at a time as there are cores: each still has a core of its own for its time.
running=0 failed=0
for src in "$root"/tests/fuzz/*.cpp; do
  target="fuzz_$(basename "$src" .cpp)"
  case "$target" in
    fuzz_loader) seconds=20 ;;
    fuzz_ds_text|fuzz_json|fuzz_buffer|fuzz_savegame) seconds=15 ;;
    fuzz_image_*|fuzz_ogg) seconds=5 ;;
    *) seconds=10 ;;
  esac
  if [ $running -ge "$(nproc)" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  "$root/tests/fuzz/run_fuzz.sh" "$build/$target" "$build/qvtool" "$root/tests/games" "$build/fuzz-work" \
    -max_total_time=$seconds -seed=1 &
  running=$((running + 1))
done
while [ $running -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
[ $failed -eq 0 ] || { echo "test.sh: a fuzz run failed (its output above)"; exit 1; }
step done
