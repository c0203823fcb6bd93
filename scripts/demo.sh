#!/usr/bin/env bash
# Installs what building needs (scripts/install-deps.sh, the base layer),
# builds the library, the program and the shipped modules only (no tests),
# and checks the bundled samples (examples/samples: intact and damaged files
# of every module's kind, looking inside the archives) with the default
# configuration: first the report, which names the damaged files, then one
# line per file with its verdict, where the intact ones show as clean.
# quorvel exits with 1 when it found problems, as it does here; only 2 (it
# could not run) is a failure of the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)"

check=(build/bin/quorvel --into-archives examples/samples)
echo
echo "== ${check[*]}"
status=0
"${check[@]}" || status=$?
echo "== quorvel exited with status $status"
[ "$status" -le 1 ] || exit "$status"

echo
echo "== every file and its verdict (${check[*]} --format csv)"
# One row per file: path and outcome, the first two columns (the samples'
# names hold no commas); a message's own line breaks continue a row.
status=0
rows=$("${check[@]}" --format csv 2>/dev/null) || status=$?
[ "$status" -le 1 ] || exit "$status"
grep -E '^[^",]+,[a-z-]+,[0-9]+,[0-9]+,' <<<"$rows" |
  while IFS=, read -r path outcome _; do
    printf '%-60s %s\n' "$path" "$outcome"
  done
echo "== demo done in $((SECONDS - started)) s"
