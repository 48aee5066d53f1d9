#!/bin/sh
# Stand-in browser for the builtins_url game: records its arguments, one a line, in the game's save area (written
# to a temporary name first, so the game never reads half a record).
dir="$XDG_DATA_HOME/BuiltinsUrl"
mkdir -p "$dir"
for a in "$@"; do printf '%s\n' "$a"; done > "$dir/opened.tmp" && mv "$dir/opened.tmp" "$dir/opened.txt"
