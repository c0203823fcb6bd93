#!/usr/bin/env bash
# Runs a Windows program under wine64 with a prefix of the build tree's own.
set -euo pipefail
build_dir=${QUORVEL_WINE_BUILD_DIR:-$PWD}
export WINEPREFIX=${WINEPREFIX:-$build_dir/wineprefix}
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
exec /usr/lib/wine/wine64 "$@"
