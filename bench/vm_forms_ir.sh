#!/usr/bin/env bash
# vm_forms_ir.sh: the vm_forms table (bench/vm_forms.cpp) in machine instructions instead of time, for a machine too
# busy to time on: callgrind counts the instructions of each row's run and of its base's, one run each. Prints per
# row:
#   Ir/instr  the machine instructions per executed instruction of the run (the units and the loop around them);
#   Ir/form   where the row has a base, the run less its base's, per unit (as ns/form);
#   x best    the row's Ir/instr over the fewest Ir/instr of its group: one measure for every row.
# Then a summary per group: the fewest and the most Ir/instr, most/fewest, and the rows above 1.5 times the fewest.
# A group is one operation: the first word of the row's name (every read scope is "read", every write scope "write",
# callv rows are "call"), the comparisons followed by bf apart from the comparisons alone.
#   bench/vm_forms_ir.sh [build dir] [row regex]     (defaults: build/release, every row)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
filter=${2:-.}
work=$(mktemp -d)
trap "rm -rf \"$work\"" EXIT
cd "$work"
SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=offscreen valgrind --tool=callgrind \
  "$build/bench_vm_forms" --benchmark_filter="$filter" --benchmark_min_time=0 > out.txt 2> err.txt ||
  { tail -5 err.txt >&2; exit 1; }
# The benchmark dumps the counts of each run of a row's code (callgrind.h): per row an untimed first run of its code
# and of its base, then the timed ones (one each with --benchmark_min_time=0); the table's last column tells the
# instructions of a run and of its base's ("own/base", base 0 when the row has none).
ls callgrind.out.*.* | sort -t. -k4 -n | while read -r f; do grep "^totals:" "$f" | awk '{ print $2 }'; done > ir.txt
sed -n '/^form/,/^Not shutting/p' out.txt | sed '1d;$d' > rows.txt
# The groups, as the benchmark forms them: the first word of the name (set rows with bf apart).
awk -v irfile=ir.txt -v units=64000 -v limit=1.5 '
  BEGIN { while ((getline v < irfile) > 0) ir[++nir] = v }
  {
    split($NF, c, "/"); name = $0; sub(/ +[0-9.]+ +[-0-9.]+ +[0-9.]+ +[0-9]+\/[0-9]+$/, "", name)
    g = name; sub(/[ .].*/, "", g); if (name ~ /; bf$/) g = g "bf"; if (g == "callv") g = "call"
    n++; nm[n] = name; grp[n] = g; k += c[2] > 0 ? 2 : 1; own = ir[++k]; per[n] = own / c[1]; form[n] = -1
    if (c[2] > 0) { base = ir[++k]; form[n] = (own - base) / units }
    if (!(g in fewest)) { order[++ng] = g; fewest[g] = per[n]; most[g] = per[n] }
    if (per[n] < fewest[g]) fewest[g] = per[n]
    if (per[n] > most[g]) most[g] = per[n]
  }
  END {
    printf "%-40s %10s %10s %8s\n", "form", "Ir/instr", "Ir/form", "x best"
    for (i = 1; i <= n; i++)
      printf "%-40s %10.1f %10s %8.2f\n", nm[i], per[i], (form[i] >= 0 ? sprintf("%.1f", form[i]) : "-"),
             per[i] / fewest[grp[i]]
    printf "\n%-8s %10s %10s %8s  %s\n", "group", "fewest", "most", "most/few", "rows above " limit " x the fewest"
    for (j = 1; j <= ng; j++) {
      g = order[j]; over = ""
      for (i = 1; i <= n; i++)
        if (grp[i] == g && per[i] > limit * fewest[g]) over = over (over == "" ? "" : "; ") nm[i]
      printf "%-8s %10.1f %10.1f %8.2f  %s\n", g, fewest[g], most[g], most[g] / fewest[g], (over == "" ? "-" : over)
    }
  }' rows.txt
