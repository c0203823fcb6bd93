#!/usr/bin/env bash
# SvgCheck against xmllint (`--noout`), rsvg-convert (a PNG drawn to a
# scratch file) and ImageMagick (`convert FILE null:`) on real SVG and SVGZ
# drawings: each file as it is, cut at 60 % of its length, with 16 bytes in
# its middle overwritten with 0xFF, and with 16 bytes there overwritten with
# the letter a (in an SVGZ: in its compressed data). Letters in place of
# letters keep most plain XML well-formed: no reader can tell them there.
# Prints the false alarms and the damaged copies each tool catches (a
# failure exit, or for xmllint and convert any complaint; quorvel: an error
# in the file's report).
#   bench/compare_svgs.sh BUILD_DIR WORK_DIR DRAWING...
set -euo pipefail
build=$(realpath "$1") work=$2
shift 2
mkdir -p "$work"/cut "$work"/block "$work"/letters "$work"/out
work=$(realpath "$work")
config=$work/svgs.ini
# The module is named in the run's own configuration, whether or not the
# default one lists it.
sed -e "s|^ModPath = |ModPath = $build/lib/quorvel/modules;|" \
  -e '/^\[Quorvel.Modules\]/a SvgCheck.so = *.svg *.svgz' \
  -e '/^;*SvgCheck.so = /d' \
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
    xmllint) quiet_exit xmllint --noout --nonet "$2" ;;
    rsvg-convert)
      rsvg-convert -o "$work/out/p.png" "$2" >/dev/null 2>&1 && echo 0 ||
        echo 1
      ;;
    convert) quiet_exit /usr/bin/convert "$2" null: ;;
  esac
}
peer_table quorvel xmllint rsvg-convert convert
