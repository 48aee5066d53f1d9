#!/usr/bin/env bash
# The leak suppressions hide the GL driver's blocks and nothing of ours: gl_leak_probe makes a window with the
# graphics device on it and ends, once cleanly (the run must pass: no leak reported) and once dropping a block of
# its own (the run must fail, and the report must show that block: 4099 bytes, a size only it has; without a
# symbolizer on the machine the report names no function).
#   check_suppressions.sh <gl_leak_probe> <suppressions file>
set -u
probe=$1 supp=$2
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:exitcode=23" LSAN_OPTIONS="suppressions=$supp"
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$probe" > "$out" 2>&1
code=$?
if [ $code -eq 77 ]; then
  cat "$out"
  echo "SKIP: no GL window here"
  exit 77
fi
if [ $code -ne 0 ]; then
  cat "$out"
  echo "FAIL: a clean run of the probe failed (exit $code): a leak the suppressions should hide, or another fault"
  exit 1
fi
"$probe" leak > "$out" 2>&1
code=$?
if [ $code -ne 23 ] || ! grep -q 'Direct leak of 4099 byte(s)' "$out"; then
  cat "$out"
  echo "FAIL: the probe's own leak was not reported (exit $code): the suppressions hide too much"
  exit 1
fi
echo "ok: the driver's blocks hidden, the probe's own leak reported"
