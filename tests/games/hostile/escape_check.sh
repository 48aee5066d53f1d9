#!/usr/bin/env bash
# escape_check.sh <work dir>: after the hostile-argument sweeps (tests/games/hostile_sweep_*.same), nothing may lie
# where their paths out of the save area lead (<work dir>/hostile_escape_<run>_*, beside the save area): every file
# or folder a built-in made there is named, and the test fails. They are removed for the next run.
set -u
work=$1
found=$(find "$work" -maxdepth 1 -name 'hostile_escape_*')
if [ -n "$found" ]; then
  echo "FAIL: the sweep wrote outside the save area:"
  echo "$found" | sed 's/^/  /'
  find "$work" -maxdepth 1 -name 'hostile_escape_*' -exec rm -rf {} +
  exit 1
fi
echo "nothing written outside the save area"
