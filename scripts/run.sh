#!/usr/bin/env bash
# Installs what is missing, builds the runner in release mode and runs a game:
# the one given as the first argument, else the bundled demo.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
cmake --build "$build"
if [ $# -gt 0 ]; then
  game="$1"; shift
  exec "$build/quarvelin" -game "$game" "$@"
fi
if [ -f "$root/demo/demo.txt" ] && [ -x "$build/qvtool" ]; then
  "$build/qvtool" build "$root/demo/demo.txt" -o "$build/demo.win"
  exec "$build/quarvelin" -game "$build/demo.win"
fi
exec "$build/quarvelin" --help
