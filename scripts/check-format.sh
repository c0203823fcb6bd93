#!/usr/bin/env bash
# Checks C and C++ sources against the repository's .clang-format and fails
# when any would change, naming them. With BASE (a commit or branch): the
# files changed since BASE and HEAD parted, uncommitted changes included.
# Without it: every tracked C and C++ file (CI runs in a fresh clone, where
# there is no base to compare with).
# Usage: scripts/check-format.sh [BASE]
# CLANG_FORMAT chooses the program (default clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
patterns=('*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp')

case $# in
  0) mapfile -d '' files < <(git ls-files -z -- "${patterns[@]}") ;;
  1)
    git rev-parse --verify --quiet "$1^{commit}" >/dev/null ||
      { echo "check-format: no commit '$1'" >&2; exit 2; }
    mapfile -d '' files < <(git diff -z --name-only --diff-filter=d \
      --merge-base "$1" -- "${patterns[@]}") ;;
  *) echo "usage: scripts/check-format.sh [BASE]" >&2; exit 2 ;;
esac
if ((${#files[@]} == 0)); then
  echo "check-format: no C or C++ files to check"
  exit 0
fi

unformatted=()
for file in "${files[@]}"; do
  "$clang_format" --dry-run --Werror "$file" 2>/dev/null ||
    unformatted+=("$file")
done
if ((${#unformatted[@]})); then
  # The places, as clang-format reports them.
  "$clang_format" --dry-run "${unformatted[@]}" 2>&1 | head -60 || true
  echo "check-format: ${#unformatted[@]} of ${#files[@]} files are not" \
    "formatted; fix them with: clang-format -i ${unformatted[*]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
