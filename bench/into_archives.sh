#!/usr/bin/env bash
# --into-archives of this build against another one, on a ZIP of 200 MP3s
# (20 s each, 128 kb/s, made with ffmpeg and LAME), side by side in one run.
#
#   bench/into_archives.sh BUILD_DIR BASELINE_BUILD_DIR
#   RUNS=7      runs of each program, taken in turn (medians reported)
#
# Each build runs with its own modules: ArchiveCheck on *.zip, MediaCheck on
# *.mp3. A second pair of runs ignores *.mp3, so that what is left is
# reading the archive and handing its members over.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# = 2 ] || { echo "usage: bench/into_archives.sh BUILD_DIR BASELINE_BUILD_DIR" >&2; exit 2; }
runs=${RUNS:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-into-archives.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir "$work/mp3"
for i in $(seq 1 200); do
  ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=$((200 + i * 7)):duration=20" \
    -ac 2 -ar 44100 -c:a libmp3lame -b:a 128k "$work/mp3/track$(printf %03d "$i").mp3"
done
(cd "$work" && zip -q -X -9 songs200.zip mp3/*.mp3)

configure() {  # BUILD_DIR FILE [IGNORED]
  printf '[Quorvel]\nModPath=%s/lib/quorvel/modules\nIgnoreExt=%s\n[Quorvel.Modules]\nArchiveCheck.so = *.zip\nMediaCheck.so = *.mp3\n' \
    "$(cd "$1" && pwd)" "${3:-}" >"$2"
}
for ignored in "" "*.mp3"; do
  configure "$1" "$work/ours.ini" "$ignored"
  configure "$2" "$work/baseline.ini" "$ignored"
  echo "== ignored: ${ignored:-nothing}"
  farm-bench -n "$runs" --timeout 600 \
    --vs "$2/bin/quorvel -c $work/baseline.ini --into-archives $work/songs200.zip" \
    -- "$1/bin/quorvel" -c "$work/ours.ini" --into-archives "$work/songs200.zip"
done
