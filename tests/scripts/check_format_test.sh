#!/usr/bin/env bash
# scripts/check-format.sh in a scratch repository: which files it checks
# (every tracked one, or those changed since the base and HEAD parted), that
# it names the unformatted ones, and its exit statuses.
# Usage: check_format_test.sh SOURCE_DIR CLANG_FORMAT
set -euo pipefail
source_dir=$1
export CLANG_FORMAT=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-check-format-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
repo=$work/repo
mkdir -p "$repo/scripts"
cp "$source_dir/scripts/check-format.sh" "$repo/scripts/"
cp "$source_dir/.clang-format" "$repo/"
cd "$repo"
git init -q -b main
git config user.email test@example.invalid
git config user.name test
formatted='int Answer() { return 42; }'
unformatted='int   Answer( ){return 42;}'

commit() {  # commit MESSAGE: everything as it is now
  git add -A
  git commit -q -m "$1"
}

failures=0
failed() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# check EXPECTED_STATUS "NAMED FILES" "NOT NAMED FILES" [BASE]
check() {
  local expected=$1 named=$2 not_named=$3 status=0 output file
  shift 3
  output=$(bash scripts/check-format.sh "$@" 2>&1) || status=$?
  ((status == expected)) ||
    failed "check-format.sh $* exited with $status, not $expected:"$'\n'"$output"
  for file in $named; do
    [[ $output == *"$file"* ]] || failed "check-format.sh $* does not name $file"
  done
  for file in $not_named; do
    [[ $output != *"$file"* ]] || failed "check-format.sh $* names $file"
  done
}

echo "$formatted" > kept.cc
echo "$formatted" > gone.h
echo "$unformatted" > legacy.cc
echo "$unformatted" > notes.txt  # not C or C++: never checked
commit "sources, one of them unformatted"
check 1 "legacy.cc" "kept.cc gone.h notes.txt"

git checkout -q -b topic
echo "$unformatted" > topic_new.cc
git rm -q gone.h
commit "topic: a new unformatted file, a file removed"
# What main does after the topic branched off is not the topic's change:
# here it formats legacy.cc, which the topic left alone.
git checkout -q main
echo "$formatted" > legacy.cc
commit "main: legacy.cc formatted"
git checkout -q topic

check 1 "topic_new.cc" "kept.cc gone.h legacy.cc" main
# Uncommitted changes count too.
echo "$unformatted" > kept.cc
check 1 "topic_new.cc kept.cc" "gone.h legacy.cc" main
git checkout -q -- kept.cc
# Without a base: every tracked C/C++ file, untracked ones not.
echo "$unformatted" > untracked.cc
check 1 "topic_new.cc legacy.cc" "kept.cc untracked.cc notes.txt"
rm untracked.cc
# Nothing changed since the base.
check 0 "" "topic_new.cc legacy.cc" HEAD
# The topic's file fixed: its changes pass, the whole tree still has
# legacy.cc.
echo "$formatted" > topic_new.cc
check 0 "" "topic_new.cc legacy.cc" main
check 1 "legacy.cc" "topic_new.cc"
# A base that is no commit.
check 2 "no-such-branch" "" no-such-branch

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "check-format test passed"
