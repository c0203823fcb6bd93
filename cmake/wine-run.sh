#!/usr/bin/env bash
# Runs a Windows program under wine64 with a prefix of the build tree's own.
set -euo pipefail
build_dir=${QUORVEL_WINE_BUILD_DIR:-$PWD}
export WINEPREFIX=${WINEPREFIX:-$build_dir/wineprefix}
export WINEDEBUG=-all
# wine stores Windows names on the Unix side in the locale's character set:
# without a UTF-8 locale (a CI runner may start with none) no name outside
# ASCII can be created, and the tests name files in several scripts.
export LC_ALL=C.UTF-8
mkdir -p "$WINEPREFIX"
# Programs started at the same moment (ctest -j) would each start a wine
# server and set the prefix up, and race each other; so the first one starts
# a server that stays 30 s after its last program and sets the prefix up,
# while the others wait on the lock.
{
  flock 9
  # (The server and wine's helper processes outlive this block: they must
  # not inherit the lock.)
  /usr/lib/wine/wineserver64 -p30 9>&- 2>/dev/null || true  # may run already
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    /usr/lib/wine/wine64 wineboot --init 9>&- > /dev/null 2>&1 || true
  fi
} 9> "$WINEPREFIX.lock"
exec /usr/lib/wine/wine64 "$@"
