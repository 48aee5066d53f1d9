#!/usr/bin/env bash
# Installs the Debian 12 packages the build needs, only those that are missing.
set -euo pipefail
packages=(build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libpng-dev libjpeg-dev libgif-dev libvorbisidec-dev libogg-dev libmpg123-dev
  libfreetype-dev libjson-c-dev libpcre3-dev libzip-dev libutf8proc-dev libbox2d-dev
  libsdl2-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri xvfb libdbus-1-dev
  # the games that run with a display: the user's part played with xdotool, the clipboard read with xclip
  xdotool xclip
  # the file choosers' desktop-portal stand-in: a session bus and a Python D-Bus service
  dbus python3 python3-dbus python3-gi
  # /usr/bin/time: the games' harness measures a run's peak memory with it
  time
  libcurl4-openssl-dev lua5.4 liblua5.4-dev
  # the bench's second yardstick: the Lua scripts under LuaJIT with its compiler off (bench/runner_vs_lua.sh)
  luajit
  # clang, its sanitizer and libFuzzer runtimes and LLVM's linker for the test build: clang only recommends the
  # runtimes, and recommended packages are not installed here
  clang libclang-rt-dev lld
  # the default font's face (DejaVu Sans Mono)
  fonts-dejavu-core)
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
