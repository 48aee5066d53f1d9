#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_BENCH=OFF >/dev/null
cmake --build "$build"
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
# Every game run draws its frames with Mesa's software rasteriser, which starts a thread per core in each process;
# with the tests running side by side, two each are plenty.
export LP_NUM_THREADS="${LP_NUM_THREADS:-2}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" "$@")

# The sound interface's threads under ThreadSanitizer: a small build of just the audio core and its threaded
# tests (sources and buffers made and deleted by two threads while the mix thread runs). A race fails the run.
tsanbuild="$root/build/tsan-audio"
cmake -S "$root/tests/audio/tsan" -B "$tsanbuild" -G Ninja >/dev/null
cmake --build "$tsanbuild"
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" "$tsanbuild/tsan_audio"

# The same for the value layer and the collector's hand-over to its "GC Thread" (tests/value/tsan).
tsanvalue="$root/build/tsan-value"
cmake -S "$root/tests/value/tsan" -B "$tsanvalue" -G Ninja >/dev/null
cmake --build "$tsanvalue"
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" "$tsanvalue/tsan_value"

# Short fuzz runs of every fuzz target (tests/fuzz/*.cpp: the game-data loader, the debug side file, the image
# decoders, the Ogg Vorbis reader, the data structures' text forms, JSON, INI, CSV, saved games, buffers' loads and
# decoders, zip archives): a clang build of the targets and the tool (the sanitizer runtimes of libFuzzer need the whole tree built
# by clang, with coverage), about two minutes in all. A fixed seed makes a failure found here reproducible with the
# same command; the failing input is kept in build/fuzz/work/artifacts. scripts/fuzz.sh runs them for longer.
if command -v clang++ >/dev/null 2>&1; then
  fuzzbuild="$root/build/fuzz"
  CC=clang CXX=clang++ cmake -S "$root" -B "$fuzzbuild" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON \
    -DQV_FUZZ=ON -DQV_TESTS=OFF >/dev/null
  targets=()
  for src in "$root"/tests/fuzz/*.cpp; do targets+=("fuzz_$(basename "$src" .cpp)"); done
  cmake --build "$fuzzbuild" --target "${targets[@]}" qvtool
  for target in "${targets[@]}"; do
    case "$target" in
      fuzz_loader) seconds=20 ;;
      fuzz_ds_text|fuzz_json|fuzz_buffer|fuzz_savegame) seconds=15 ;;
      fuzz_image_*|fuzz_ogg) seconds=5 ;;
      *) seconds=10 ;;
    esac
    "$root/tests/fuzz/run_fuzz.sh" "$fuzzbuild/$target" "$fuzzbuild/qvtool" "$root/tests/games" "$fuzzbuild/work" \
      -max_total_time=$seconds -seed=1
  done
fi
