#!/usr/bin/env bash
# scripts/package-windows.sh with stand-ins for the libraries' script,
# cmake and cpack, its standard error a file that a caller (a CI lane) has
# written to before: what was logged stays, the libraries' log follows it,
# and the last line on standard output is the zip's path.
# Usage: package_windows_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-package-windows-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
repo=$work/repo
mkdir -p "$repo/scripts" "$work/bin"
cp "$source_dir/scripts/package-windows.sh" "$repo/scripts/"
cat > "$repo/scripts/build-windows-deps.sh" <<'STUB'
echo "libraries: cached"
echo "/prefix/of/the/libraries"
STUB
# cmake configures (the version in the cache) and builds nothing; cpack
# makes the zip where it is run.
cat > "$work/bin/cmake" <<'STUB'
#!/usr/bin/env bash
while (($#)); do
  if [ "$1" = -B ]; then
    mkdir -p "$2"
    echo "CMAKE_PROJECT_VERSION:STATIC=1.2.3" > "$2/CMakeCache.txt"
  fi
  shift
done
STUB
cat > "$work/bin/cpack" <<'STUB'
#!/usr/bin/env bash
touch quorvel-1.2.3-windows-x64.zip
STUB
chmod +x "$work/bin/cmake" "$work/bin/cpack"

log=$work/lane.log
status=0
{
  echo "logged before the zip"
  PATH=$work/bin:$PATH bash "$repo/scripts/package-windows.sh" \
    --build "$work/build" --cache "$work/cache" --jobs 1 > "$work/out"
} > "$log" 2>&1 || status=$?

failures=0
failed() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
((status == 0)) || failed "package-windows.sh exited with $status"
[ "$(head -1 "$log")" = "logged before the zip" ] ||
  failed "what the caller logged is gone:"$'\n'"$(cat "$log")"
grep -qx "libraries: cached" "$log" ||
  failed "the libraries' log is not on standard error:"$'\n'"$(cat "$log")"
[ "$(tail -1 "$work/out")" = "$work/build/quorvel-1.2.3-windows-x64.zip" ] ||
  failed "the last line is not the zip:"$'\n'"$(cat "$work/out")"
((failures == 0)) || exit 1
echo "package-windows.sh: its log and the zip's path as they should be"
