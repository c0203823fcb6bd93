#!/usr/bin/env bash
# Fails when a test of the build has none of the labels given, or a label
# selects no test: ctest -L would then leave a test out of every part.
# usage: test_labels.sh CTEST BUILD_DIR LABEL...
set -euo pipefail
ctest=$1 build=$2
shift 2
alternatives=$(IFS='|'; echo "$*")
unlabelled=$("$ctest" --test-dir "$build" -N -LE "^($alternatives)\$" |
  sed -n 's/^ *Test *#[0-9]*: //p')
status=0
if [ -n "$unlabelled" ]; then
  echo "tests without one of the labels $*:"
  echo "$unlabelled"
  status=1
fi
for label in "$@"; do
  count=$("$ctest" --test-dir "$build" -N -L "^$label\$" |
    sed -n 's/^Total Tests: //p')
  if [ "${count:-0}" -eq 0 ]; then
    echo "no test has the label $label"
    status=1
  fi
done
exit $status
