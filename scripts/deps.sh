#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing, only those:
#   scripts/deps.sh           what building and running the runner and the tool need (scripts/run.sh)
#   scripts/deps.sh --test    that and what the tests, the sanitizer and fuzz builds and the benchmarks add
#                             (scripts/test.sh, scripts/fuzz.sh)
set -euo pipefail
# The release build (CMakeLists.txt with QV_TESTS=OFF and QV_BENCH=OFF: its find_package and pkg_check_modules
# lines) and the runner's run-time needs.
packages=(build-essential cmake ninja-build pkg-config
  zlib1g-dev libpng-dev libjpeg-dev libgif-dev libvorbisidec-dev libogg-dev libmpg123-dev
  libfreetype-dev libjson-c-dev libpcre3-dev libzip-dev libutf8proc-dev libbox2d-dev libcurl4-openssl-dev
  libsdl2-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri libdbus-1-dev
  # the default font's face (DejaVu Sans Mono); the demo's font is made from DejaVu Sans
  fonts-dejavu-core)
if [ "${1:-}" = "--test" ]; then
  packages+=(
    # a warm compiler cache for the several builds of the test command
    ccache
    # GoogleTest (QV_TESTS), Google Benchmark and Lua 5.4 (QV_BENCH: the interpreter benchmark compares with Lua)
    libgtest-dev libgmock-dev libbenchmark-dev lua5.4 liblua5.4-dev
    # the bench's second yardstick: the Lua scripts under LuaJIT with its compiler off (bench/runner_vs_lua.sh)
    luajit
    # clang, its sanitizer and libFuzzer runtimes and LLVM's linker for the test build: clang only recommends the
    # runtimes, and recommended packages are not installed here
    clang libclang-rt-dev lld
    # the code style's check (scripts/check_format.sh)
    clang-format
    # the games that run with a display: a virtual X server, the user's part played with xdotool, the clipboard read
    # with xclip, window properties read with xprop
    xvfb xdotool xclip x11-utils
    # the file choosers' desktop-portal stand-in: a session bus and a Python D-Bus service
    dbus python3 python3-dbus python3-gi
    # /usr/bin/time: the games' harness measures a run's peak memory with it
    time
    # the installed desktop entry is checked with desktop-file-validate
    desktop-file-utils)
elif [ $# -gt 0 ]; then
  echo "usage: scripts/deps.sh [--test]" >&2
  exit 2
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
