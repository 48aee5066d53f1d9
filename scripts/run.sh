#!/usr/bin/env bash
# Installs what is missing, builds the runner in release mode and runs a game:
#   scripts/run.sh                          builds and runs the bundled demo (demo/demo.txt)
#   scripts/run.sh <game file> [options]    runs that game file with the runner options given
# The build goes to build/release (QV_BUILD_DIR overrides it); CMAKE_BUILD_PARALLEL_LEVEL limits the jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
build="${QV_BUILD_DIR:-$root/build/release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=OFF >/dev/null
cmake --build "$build" --target quarvelin qvtool
if [ $# -gt 0 ]; then
  game="$1"; shift
  exec "$build/quarvelin" -game "$game" "$@"
fi
demo="$root/demo/demo.txt"
if [ ! -f "$demo" ]; then
  echo "run.sh: no game given and no demo at $demo" >&2
  exit 1
fi
"$build/qvtool" build "$demo" -o "$build/demo.win"
exec "$build/quarvelin" -game "$build/demo.win"
