#!/usr/bin/env bash
# Checks that C and C++ files follow the tree's style (.clang-format, clang-format 14 as Debian 12 has it):
#   scripts/check_format.sh            the files changed since the tree was last formatted as a whole (the last commit
#                                      that changed .clang-format), committed or not; every file outside a git checkout
#   scripts/check_format.sh --all      every tracked source file
#   scripts/check_format.sh <commit>   the files changed since that commit, committed or not
# Names each file that clang-format would change, with the first line it would change, and fails when there is one.
# `clang-format -i <file>` formats a file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
command -v clang-format > /dev/null || { echo "check_format: clang-format is missing (scripts/deps.sh --test)" >&2; exit 2; }
pattern='\.(c|cc|cpp|h|hpp)$'
if ! git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  files=$(find src tests tools bench -type f | grep -E "$pattern" || true)
elif [ "${1:-}" = --all ]; then
  files=$(git ls-files | grep -E "$pattern" || true)
else
  base=${1:-$(git log -1 --format=%H -- .clang-format)}
  [ -n "$base" ] || { echo "check_format: no commit has a .clang-format" >&2; exit 2; }
  files=$({ git diff --name-only --diff-filter=d "$base" --; git ls-files --others --exclude-standard; } |
    grep -E "$pattern" | sort -u || true)
fi
[ -n "$files" ] || { echo "check_format: no source file changed"; exit 0; }
# clang-format's own check, a few files per process on every core.
if ! printf '%s\n' "$files" | xargs -r -d '\n' -P "$(nproc)" -n 16 clang-format --style=file --dry-run -Werror \
    --ferror-limit=1; then
  echo "check_format: the files above do not follow .clang-format (clang-format -i <file> formats one)"
  exit 1
fi
echo "check_format: $(printf '%s\n' "$files" | wc -l) file(s) follow .clang-format"
