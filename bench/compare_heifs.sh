#!/usr/bin/env bash
# HeifCheck against heif-convert (a PNG written to a scratch file), avifdec
# (AVIF files only) and ImageMagick (`convert FILE null:`) on HEIC and AVIF
# files: each file as it is, cut at 60 % of its length, with 16 bytes in its
# middle overwritten with 0xFF, and with 16 bytes there overwritten with
# the letter a. Prints the false alarms and the damaged copies each tool
# catches (a failure exit, or for convert any complaint; quorvel: an error
# in the file's report), and what the peers catch together.
#   bench/compare_heifs.sh BUILD_DIR WORK_DIR IMAGE...
set -euo pipefail
build=$(realpath "$1") work=$2
shift 2
mkdir -p "$work"/cut "$work"/block "$work"/letters "$work"/out
work=$(realpath "$work")
config=$work/heifs.ini
# The module is named in the run's own configuration: the default one does
# not list it yet.
sed -e "s|^ModPath = |ModPath = $build/lib/quorvel/modules;|" \
  -e '/^\[Quorvel.Modules\]/a HeifCheck.so = *.heic *.heif *.avif' \
  -e '/^;*HeifCheck.so = /d' \
  "$build/share/quorvel/quorvel.ini" >"$config"
. "$(dirname "$0")/peer_table.sh"
make_copies "$@"
quiet_exit() { # command... : 1 when it fails or says anything on stderr
  local err
  err=$("$@" 2>&1 >/dev/null) && [ -z "$err" ] && echo 0 || echo 1
}
tool_flags() { # tool file
  case $1 in
    quorvel)
      "$build/bin/quorvel" -c "$config" -j1 "$2" >/dev/null 2>&1 && echo 0 ||
        echo 1
      ;;
    heif-convert)
      heif-convert "$2" "$work/out/p.png" >/dev/null 2>&1 && echo 0 || echo 1
      ;;
    avifdec)
      case $2 in
        *.avif) avifdec "$2" "$work/out/p.png" >/dev/null 2>&1 && echo 0 ||
          echo 1 ;;
        *) echo 0 ;;
      esac
      ;;
    convert) quiet_exit /usr/bin/convert "$2" null: ;;
  esac
}
peer_table quorvel heif-convert avifdec convert
