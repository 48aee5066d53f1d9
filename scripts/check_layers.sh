#!/usr/bin/env bash
# Checks the folder order: a file under src/<folder>/ includes headers of its own folder and of earlier folders
# only. The order is QV_LAYERS in CMakeLists.txt (the design notes' folder order). Prints every include that runs
# the other way, and every folder of src/ that is not in the order, and fails when there is one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
order=$(sed -n '/^set(QV_LAYERS/,/)/p' CMakeLists.txt | sed -e 's/^set(QV_LAYERS//' -e 's/)//' | tr -s ' \n' '  ')
[ -n "${order// /}" ] || { echo "check_layers: no QV_LAYERS in CMakeLists.txt" >&2; exit 2; }
folders=$(find src -mindepth 1 -maxdepth 1 -type d -printf '%f ')
{ grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z]+/' src/*/ || true; } | awk -v order="$order" -v folders="$folders" '
  BEGIN {
    n = split(order, o, " ")
    for (i = 1; i <= n; i++) rank[o[i]] = i
    m = split(folders, f, " ")
    for (i = 1; i <= m; i++) if (!(f[i] in rank)) { print "src/" f[i] "/ is not in QV_LAYERS"; bad = 1 }
  }
  {
    split($0, path, "/"); from = path[2]
    inc = $0; sub(/^[^"]*"/, "", inc); sub(/\/.*/, "", inc)
    if ((from in rank) && (inc in rank) && rank[inc] > rank[from]) {
      print $0 "   <- src/" from "/ includes the later folder " inc "/"
      bad = 1
    }
  }
  END { exit bad }'
