#!/usr/bin/env bash
# The sanitizer build that the test command and the long fuzz runs share: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, every library compiled with coverage for libFuzzer, the tests and the fuzz targets in
# one tree (build/test; QV_BUILD_DIR overrides it). Configures it and builds the targets given (default: all).
#   scripts/build_test.sh [target ...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QV_BUILD_DIR:-$root/build/test}"
# A tree configured earlier with another compiler keeps it (CMake caches the compiler): start that one afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$build/CMakeCache.txt"; then
  echo "build_test.sh: $build was configured with another compiler; configuring it afresh with clang"
  rm -rf "$build"
fi
# Debug information: the line tables only, all that the sanitizers' reports need (file, line and function of each
# frame); full information made the tests' compiles 40% longer. Configure a tree of your own with -g for a debugger.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_FUZZ=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build" --target "$@"
else
  cmake --build "$build"
fi
