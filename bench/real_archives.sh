#!/usr/bin/env bash
# ArchiveCheck against the command-line testers on real archives: the files
# of CORPUS (source tarballs, ISO images, .gz documents, jars renamed .zip,
# whatever Debian packages ship) and damaged copies of those every tester
# reads cleanly. Prints, per kind, the false alarms (a clean file we report)
# and the damaged copies the testers catch against those we catch, in the
# program's quick and full modes.
#
#   bench/real_archives.sh QUORVEL_BINARY CORPUS [WORK_DIR]
#
# Damaged copies (one of each per clean file):
#   .half     the second half cut off
#   .block    a 512-byte block in the middle overwritten with random bytes
#   .flip     four bytes flipped from 60 % of the file on
# Testers: "7z t"; archives "bsdtar -tf" and "bsdtar -xOf >/dev/null"; tar also
# "tar -tf" and "tar -xOf >/dev/null"; ZIP "unzip -tq"; single streams their
# compressor's -t. A tester caught a file when it exited non-zero; we caught
# it when the program's outcome is not clean. Reads the corpus only.
set -uo pipefail
quorvel=${1:?QUORVEL_BINARY}
corpus=${2:?CORPUS}
work=${3:-$(mktemp -d)}
mkdir -p "$work/files"
sevenzip=$(command -v 7z || command -v 7zz) || { echo "no 7z" >&2; exit 1; }

kind() {
  case "$1" in
    *.tar.gz | *.tgz | *.tar.xz | *.txz | *.tar.bz2 | *.tbz2 | *.tar.zst | *.tar) echo tar ;;
    *.zip) echo zip ;;
    *.iso) echo iso ;;
    *.gz) echo gz ;;
    *.xz) echo xz ;;
    *.bz2) echo bz2 ;;
    *.zst) echo zst ;;
    *) echo other ;;
  esac
}

# testers FILE: prints one "tester verdict" line per tester (0 clean, 1 caught).
testers() {
  local f=$1 k
  case "$f" in *.half | *.block | *.flip) k=$(kind "${f%.*}") ;; *) k=$(kind "$f") ;; esac
  run() {
    local name=$1
    shift
    if timeout 120 "$@" >/dev/null 2>&1; then echo "$name 0"; else echo "$name 1"; fi
  }
  run 7z "$sevenzip" t -bso0 -bsp0 "$f"
  case $k in
    tar | zip | iso) run bsdtar-t bsdtar -tf "$f"; run bsdtar-x bsdtar -xOf "$f" ;;
  esac
  case $k in
    tar) run tar-t tar -tf "$f"; run tar-x tar -xOf "$f" ;;
    zip) run unzip unzip -tq "$f" ;;
    gz) run gzip gzip -t "$f" ;;
    xz) run xz xz -t "$f" ;;
    bz2) run bzip2 bzip2 -t "$f" ;;
    zst) run zstd zstd -t "$f" ;;
  esac
  case $k in
    tar) case "$f" in
        *.gz.* | *.gz | *.tgz) run gzip gzip -t "$f" ;;
        *.xz.* | *.xz | *.txz) run xz xz -t "$f" ;;
        *.bz2.* | *.bz2) run bzip2 bzip2 -t "$f" ;;
      esac ;;
  esac
}

# The corpus de-duplicated by content, named by kind so that the program's
# configuration claims each.
declare -A seen
for f in "$corpus"/*; do
  [ -f "$f" ] || continue
  sum=$(sha1sum "$f" | cut -c1-40)
  [ -n "${seen[$sum]:-}" ] && continue
  seen[$sum]=1
  cp "$f" "$work/files/$(basename "$f")"
done

: >"$work/peers.txt"
for f in "$work"/files/*; do
  caught=0
  while read -r tester verdict; do caught=$((caught | verdict)); done < <(testers "$f")
  echo "$(basename "$f") $caught" >>"$work/peers.txt"
  [ $caught -eq 0 ] || continue
  base="$work/files/$(basename "$f")"
  python3 - "$f" <<'PYTHON'
import random, sys
path = sys.argv[1]
data = open(path, "rb").read()
random.seed(len(data))
open(path + ".half", "wb").write(data[: len(data) // 2])
block = bytearray(data)
at = len(data) // 2 // 512 * 512
block[at:at + 512] = bytes(random.getrandbits(8) for _ in range(min(512, len(data) - at)))
open(path + ".block", "wb").write(block)
flip = bytearray(data)
for i in range(4):
    flip[min(len(data) - 1, len(data) * (6 + i) // 10)] ^= 0x55
open(path + ".flip", "wb").write(flip)
PYTHON
  for d in "$base".half "$base".block "$base".flip; do
    caught=0
    while read -r tester verdict; do caught=$((caught | verdict)); done < <(testers "$d")
    echo "$(basename "$d") $caught" >>"$work/peers.txt"
  done
done

# The damaged copies under names the configuration claims.
mkdir -p "$work/named"
for f in "$work"/files/*; do
  n=$(basename "$f")
  case "$n" in
    *.half | *.block | *.flip) e=${n##*.}; b=${n%.*}; ln -sf "$f" "$work/named/$e-$b" ;;
    *) ln -sf "$f" "$work/named/$n" ;;
  esac
done

for mode in quick full; do
  flag=
  [ $mode = full ] && flag=--full
  "$quorvel" $flag --follow-symlinks -j6 --format csv "$work/named" \
    >"$work/ours-$mode.csv" 2>/dev/null
done

python3 - "$work" <<'PYTHON'
import csv, os, sys
work = sys.argv[1]
peers = dict(line.split() for line in open(os.path.join(work, "peers.txt")))
def kind(n):
    for s, k in ((".tar.gz","tar"),(".tar.xz","tar"),(".tar.bz2","tar"),(".tar","tar"),(".zip","zip"),(".iso","iso"),(".gz","gz"),(".xz","xz"),(".bz2","bz2"),(".zst","zst")):
        if n.endswith(s): return k
    return "other"
print("| kind | mode | clean files | false alarms | damaged copies | caught by a tester | caught by us | missed (a tester caught it) | caught by us only |")
print("|---|---|---|---|---|---|---|---|---|")
for mode in ("quick", "full"):
    ours = {}
    for row in csv.DictReader(open(os.path.join(work, "ours-%s.csv" % mode), errors="backslashreplace")):
        name = os.path.basename(row["path"])
        for e in ("half", "block", "flip"):
            if name.startswith(e + "-"):
                name = name[len(e) + 1:] + "." + e
        ours[name] = row["outcome"] != "clean"
    stats = {}
    for name, caught in peers.items():
        damaged = name.rsplit(".", 1)[-1] in ("half", "block", "flip")
        k = kind(name.rsplit(".", 1)[0] if damaged else name)
        s = stats.setdefault(k, [0, 0, 0, 0, 0, 0, 0])
        we = ours.get(name, False)
        if not damaged:
            if caught == "0":
                s[0] += 1
                s[1] += we
                if we: print("false alarm (%s): %s" % (mode, name), file=sys.stderr)
        else:
            s[2] += 1
            s[3] += caught == "1"
            s[4] += we
            s[5] += caught == "1" and not we
            s[6] += we and caught == "0"
            if caught == "1" and not we: print("miss (%s): %s" % (mode, name), file=sys.stderr)
    for k in sorted(stats):
        print("| %s | %s | %s |" % (k, mode, " | ".join(str(v) for v in stats[k])))
PYTHON
