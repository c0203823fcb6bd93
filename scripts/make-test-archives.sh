#!/usr/bin/env bash
# Makes the small archives and PDFs of testdata/archives and testdata/pdf
# from the Debian tools. Run once; the outputs are committed, so the build
# needs none of the tools. With --damaged DIR it writes, instead, damaged
# copies of the committed files into DIR (for comparing with the
# command-line testers; the unit tests make their own byte edits):
#   NAME.truncated      the second half cut off
#   NAME.cut16          the last 16 bytes cut
#   NAME.random         64 random bytes in the middle
#   NAME.zeroed         256 bytes zeroed in the middle
#   NAME.bitflip        one bit flipped at 60% of the file
#   NAME.garbage        200 bytes of garbage appended (a warning, not an error)
set -euo pipefail
cd "$(dirname "$0")/.."
archives=$PWD/testdata/archives
pdfs=$PWD/testdata/pdf
if [ "${1:-}" = --damaged ]; then
  mkdir -p "$2"
  python3 - "$2" "$archives" "$pdfs" <<'PYTHON'
import os, random, sys
out = sys.argv[1]
random.seed(15)
for folder in sys.argv[2:]:
    for name in sorted(os.listdir(folder)):
        data = open(os.path.join(folder, name), "rb").read()
        if name.startswith("bomb") or len(data) < 64:
            continue
        middle = len(data) // 2
        flip = bytearray(data)
        flip[len(data) * 6 // 10] ^= 0x10
        edits = {
            "truncated": data[:middle],
            "cut16": data[:-16],
            "random": data[:middle] + bytes(random.randrange(256) for _ in range(64))
                      + data[middle + 64:],
            "zeroed": data[:middle] + bytes(256) + data[middle + 256:],
            "bitflip": bytes(flip),
            "garbage": data + bytes(random.randrange(1, 256) for _ in range(200)),
        }
        for edit, bytes_ in edits.items():
            open(os.path.join(out, f"{name}.{edit}"), "wb").write(bytes_)
PYTHON
  exit 0
fi
mkdir -p "$archives" "$pdfs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC SOURCE_DATE_EPOCH=1700000000

# The files every archive holds: text that compresses, random bytes that do
# not (so that stored data is covered), a folder.
payload=$work/payload
mkdir -p "$payload/docs"
for i in $(seq 1 60); do
  echo "line $i of the readme: archives hold files, and files can be damaged."
done >"$payload/readme.txt"
head -c 6000 /dev/urandom >"$payload/data.bin"
seq 1 400 >"$payload/docs/numbers.txt"
touch -d @1700000000 "$payload"/* "$payload"/docs/*
members=(readme.txt data.bin docs/numbers.txt)

(
  cd "$payload"
  rm -f "$archives"/*
  zip -q -X -9 "$archives/sample.zip" "${members[@]}"
  zip -q -X -0 "$archives/sample-stored.zip" "${members[@]}"
  # ZIP64 records, and a ZIP written to a pipe (sizes in data descriptors).
  zip -q -X -fz "$archives/sample-zip64.zip" "${members[@]}"
  zip -q -X - - <readme.txt | cat >"$archives/streamed.zip"
  zip -q -X -Z bzip2 "$archives/sample-bzip2.zip" "${members[@]}"
  7zz a -bso0 -bsp0 -tzip -mm=LZMA "$archives/sample-lzma.zip" "${members[@]}"
  7zz a -bso0 -bsp0 -tzip -mm=Deflate64 "$archives/sample-deflate64.zip" \
    "${members[@]}"
  7zz a -bso0 -bsp0 -t7z "$archives/sample.7z" "${members[@]}"
  7zz a -bso0 -bsp0 -t7z -m0=BZip2 "$archives/sample-bzip2.7z" "${members[@]}"
  tar --format=ustar -cf "$archives/sample-ustar.tar" "${members[@]}"
  tar --format=pax -cf "$archives/sample-pax.tar" "${members[@]}"
  tar --format=gnu -cf "$archives/sample-gnu.tar" "${members[@]}"
  tar -czf "$archives/sample.tar.gz" "${members[@]}"
  tar -cjf "$archives/sample.tar.bz2" "${members[@]}"
  tar -cJf "$archives/sample.tar.xz" "${members[@]}"
  tar --zstd -cf "$archives/sample.tar.zst" "${members[@]}"
  tar --lzip -cf "$archives/sample.tar.lz" "${members[@]}"
  tar -I lz4 -cf "$archives/sample.tar.lz4" "${members[@]}"
  printf '%s\n' "${members[@]}" | cpio --quiet -o -H newc >"$archives/sample.cpio"
  genisoimage -quiet -no-pad -r -J -o "$archives/sample.iso" "${members[@]}"
  # Data in front of the archive, as a self-extracting stub puts it.
  head -c 3000 /dev/urandom >"$work/stub"
  cat "$work/stub" "$archives/sample.zip" >"$archives/sfx.zip"
  zip -q -A "$archives/sfx.zip"
  # Encrypted members: their data cannot be verified without the password.
  zip -q -X -P secret "$archives/encrypted.zip" "${members[@]}"
  7zz a -bso0 -bsp0 -t7z -psecret "$archives/encrypted.7z" "${members[@]}"
)
for compressor in gzip bzip2 xz lzip zstd lz4; do
  extension=$(case $compressor in gzip) echo gz ;; bzip2) echo bz2 ;;
    lzip) echo lz ;; zstd) echo zst ;; *) echo "$compressor" ;; esac)
  "$compressor" -c -q <"$payload/readme.txt" >"$archives/readme.txt.$extension"
done

# Music for looking inside archives: two intact MP3s and a copy damaged in
# the middle; the archive itself is intact. The nested ZIP holds it and a
# tar.gz.
mkdir -p "$work/songs"
cp testdata/media/tone.mp3 "$work/songs/01 intro.mp3"
cp testdata/media/tone-8khz.mp3 "$work/songs/02 low.mp3"
cp examples/samples/tone-garbage-middle.mp3 "$work/songs/03 damaged.mp3"
touch -d @1700000000 "$work/songs"/*
(cd "$work/songs" && zip -q -X -9 "$archives/songs.zip" ./*.mp3)
mkdir -p "$work/nested"
cp "$archives/songs.zip" "$archives/sample.tar.gz" "$work/nested/"
touch -d @1700000000 "$work/nested"/*
(cd "$work/nested" && zip -q -X -9 "$archives/nested.zip" songs.zip sample.tar.gz)
# Members with a name beyond ASCII (the ZIP's UTF-8 flag) and without bytes.
python3 - "$archives/names.zip" examples/samples/tone-garbage-middle.mp3 <<'PYTHON'
import sys
import zipfile

when = (2023, 11, 14, 22, 13, 20)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    with open(sys.argv[2], "rb") as damaged:
        archive.writestr(zipfile.ZipInfo("Mot\u00f6rhead.mp3", when),
                         damaged.read())
    archive.writestr(zipfile.ZipInfo("empty.mp3", when), b"")
PYTHON

# Bombs: 1 GiB of zeros in a ZIP member compressed with bzip2 (about 1.3 KB,
# expanding 8*10^5 times), and compressed twice with bzip2 (under 200 bytes:
# the reader undoes both layers, 6*10^6 times).
head -c 1G /dev/zero >"$work/zeros"
(cd "$work" && zip -q -X -Z bzip2 "$archives/bomb.zip" zeros)
bzip2 -9 -c <"$work/zeros" | bzip2 -9 -c >"$archives/bomb.bz2"
rm "$work/zeros"

# PDFs: a few pages of text, an embedded JPEG, and qpdf's transformations of
# them.
rm -f "$pdfs"/*
cat >"$work/text.ps" <<'PS'
%!PS
/Helvetica findfont 14 scalefont setfont
1 1 3 {
  /page exch def
  72 720 moveto (Page ) show page 3 string cvs show
  1 1 30 { pop 72 currentpoint exch pop 18 sub moveto
    (Checking documents for damage, line by line.) show } for
  showpage
} for
PS
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -dCompatibilityLevel=1.5 \
  -sOutputFile="$work/text.pdf" "$work/text.ps"
qpdf --deterministic-id --object-streams=disable "$work/text.pdf" "$pdfs/sample.pdf"
qpdf --deterministic-id --object-streams=generate "$pdfs/sample.pdf" \
  "$pdfs/objstreams.pdf"
qpdf --deterministic-id --linearize "$pdfs/sample.pdf" "$pdfs/linearized.pdf"
qpdf --static-id --encrypt "" owner 256 -- "$pdfs/sample.pdf" \
  "$pdfs/encrypted-open.pdf"
qpdf --static-id --encrypt secret owner 256 -- "$pdfs/sample.pdf" \
  "$pdfs/encrypted.pdf"
convert -size 96x64 gradient:red-blue -quality 85 "$work/photo.jpg"
# A page that shows the JPEG as it is, in a DCTDecode stream; qpdf writes the
# cross-reference table.
python3 - "$work/photo.jpg" "$work/photo.pdf" <<'PYTHON'
import sys
jpeg = open(sys.argv[1], "rb").read()
content = b"q 96 0 0 64 0 0 cm /Im0 Do Q"
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 96 64] "
    b"/Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>",
    b"<< /Type /XObject /Subtype /Image /Width 96 /Height 64 "
    b"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode "
    b"/Length %d >>\nstream\n" % len(jpeg) + jpeg + b"\nendstream",
    b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
]
out = bytearray(b"%PDF-1.4\n")
offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
    len(objects) + 1, xref)
open(sys.argv[2], "wb").write(out)
PYTHON
qpdf --deterministic-id --object-streams=disable --stream-data=preserve \
  "$work/photo.pdf" "$pdfs/photo.pdf"
# An incremental update: a changed Info dictionary appended with its own
# cross-reference section, as an editor saves it.
python3 - "$pdfs/sample.pdf" "$pdfs/updated.pdf" <<'PYTHON'
import re, sys
data = open(sys.argv[1], "rb").read()
startxref = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
size = int(re.findall(rb"/Size (\d+)", data)[-1])
root = re.findall(rb"/Root (\d+ \d+ R)", data)[-1]
update = bytearray(b"\n")
offset = len(data) + len(update)
update += b"%d 0 obj\n<< /Title (Updated) >>\nendobj\n" % size
xref = len(data) + len(update)
update += b"xref\n%d 1\n%010d 00000 n \n" % (size, offset)
update += (b"trailer\n<< /Size %d /Root %s /Info %d 0 R /Prev %d >>\n"
           b"startxref\n%d\n%%%%EOF\n" % (size + 1, root, size, startxref, xref))
open(sys.argv[2], "wb").write(data + bytes(update))
PYTHON
qpdf --check "$pdfs/updated.pdf" >/dev/null

ls -l "$archives" "$pdfs"
