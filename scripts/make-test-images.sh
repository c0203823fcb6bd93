#!/usr/bin/env bash
# Makes the small intact images in testdata/images/<format>/ from Debian's
# tools (the folders are the fuzz targets' seeds too). Run
# once; the outputs are committed, so the build needs none of the tools. The
# damaged copies are made by the tests from these (tests/modules/
# image_check_test.cc), so that each damage sits next to what it must give.
#   png8_rgb.png        8-bit RGB with tEXt, zTXt and iTXt chunks
#   png16_rgba.png      16-bit RGBA
#   png_palette.png     palette with a transparent entry (tRNS)
#   png_interlaced.png  8-bit grey, Adam7 interlaced
#   apng_anim.apng      animated PNG, 4 frames
#   baseline.jpg        baseline 4:2:0 with restart markers
#   progressive.jpg     progressive 4:4:4
#   exif.jpg            baseline with an EXIF block (camera, orientation)
#   grey.jpg            greyscale
#   static.gif          one frame, 256 colours
#   anim.gif            4 frames, local colour tables, loop extension
#   lossy.webp          VP8
#   lossless.webp       VP8L
#   alpha.webp          VP8X with ALPH and ICCP
#   anim.webp           animation, 4 frames
#   plain.tif           uncompressed RGB, 2 strips
#   lzw.tif             LZW with predictor
#   deflate_tiled.tif   Deflate, 32x32 tiles
#   multipage.tif       3 pages: none, LZW, PackBits
#   jpeg.tif            JPEG-compressed RGB
#   rgb24.bmp           24-bit, rows padded to four bytes
#   palette8.bmp        8-bit palette
#   rle8.bmp            8-bit palette, run-length encoded
#   rgba32.bmp          32-bit with BITFIELDS (BITMAPV5HEADER)
set -euo pipefail
cd "$(dirname "$0")/.."
out=testdata/images
mkdir -p "$out"/{png,jpeg,gif,webp,tiff,bmp}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A picture with gradients, edges and a little noise, so that encoders have
# real work to do and a damaged byte changes what decodes.
photo="$work/photo.ppm"
convert -size 96x64 gradient:'#2050c0-#f0c040' \
  \( -size 96x64 xc: -seed 7 +noise Random -channel G -separate \) \
  -compose blend -define compose:args=20 -composite \
  -fill '#c03020' -draw 'circle 48,32 48,12' \
  -fill '#204020' -draw 'rectangle 5,40 30,58' -depth 8 "$photo"
convert "$photo" -colorspace Gray -depth 8 "$work/grey.pgm"

# PNG.
convert "$photo" -set comment 'made for the tests' \
  -define png:compression-level=9 -strip \
  -set 'png:Title' 'test image' "$out/png/png8_rgb.png"
python3 - "$out/png/png8_rgb.png" <<'PYTHON'
# Adds zTXt and iTXt chunks in front of IEND.
import struct, sys, zlib
path = sys.argv[1]
data = open(path, "rb").read()
def chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body +
            struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))
extra = (chunk(b"zTXt", b"Comment\0\0" + zlib.compress(b"compressed text " * 8)) +
         chunk(b"iTXt", b"Author\0\0\0en\0Autor\0" + "Prüfbild".encode()))
open(path, "wb").write(data[:-12] + extra + data[-12:])
PYTHON
convert "$photo" -alpha set -channel A -evaluate set 80% +channel \
  -depth 16 "PNG64:$out/png/png16_rgba.png"
convert "$photo" -colors 64 -transparent "$(convert "$photo" -colors 64 \
  -format '%[pixel:p{0,0}]' info:)" -define png:color-type=3 \
  "PNG8:$out/png/png_palette.png"
convert "$work/grey.pgm" -interlace PNG "$out/png/png_interlaced.png"
ffmpeg -v error -y -f lavfi -i 'testsrc=size=48x32:rate=4' -frames:v 4 \
  -plays 0 -f apng "$out/png/apng_anim.apng"

# JPEG.
cjpeg -quality 85 -sample 2x2 -restart 2 -outfile "$out/jpeg/baseline.jpg" "$photo"
cjpeg -quality 90 -sample 1x1 -progressive -outfile "$out/jpeg/progressive.jpg" \
  "$photo"
cjpeg -quality 80 -grayscale -outfile "$out/jpeg/grey.jpg" "$photo"
convert "$photo" -quality 88 "$work/exif-base.jpg"
python3 - "$work/exif-base.jpg" "$out/jpeg/exif.jpg" <<'PYTHON'
# An APP1 EXIF block (big-endian): Make, Model, Orientation and an EXIF
# sub-IFD with the original date, in front of everything after SOI.
import struct, sys
src, dst = sys.argv[1], sys.argv[2]
jpeg = open(src, "rb").read()
def ifd(entries, next_offset, data_offset):
    out, data = struct.pack(">H", len(entries)), b""
    for tag, kind, count, value in entries:
        if isinstance(value, bytes) and len(value) > 4:
            out += struct.pack(">HHII", tag, kind, count, data_offset + len(data))
            data += value + (b"\0" if len(value) % 2 else b"")
        elif isinstance(value, bytes):
            out += struct.pack(">HHI", tag, kind, count) + value.ljust(4, b"\0")
        else:
            out += struct.pack(">HHI", tag, kind, count) + value
    return out + struct.pack(">I", next_offset), data
make, model = b"Quorvel Test\0", b"Camera One\0"
date = b"2024:05:06 07:08:09\0"
# IFD0 at 8: 4 entries (2 + 48 + 4 bytes), then its data, then the sub-IFD.
ifd0_size = 2 + 4 * 12 + 4
data0_len = len(make) + len(model) + (len(make) % 2) + (len(model) % 2)
sub_offset = 8 + ifd0_size + data0_len
ifd0, data0 = ifd([(0x010F, 2, len(make), make), (0x0110, 2, len(model), model),
                   (0x0112, 3, 1, struct.pack(">HH", 1, 0)),
                   (0x8769, 4, 1, struct.pack(">I", sub_offset))],
                  0, 8 + ifd0_size)
sub, subdata = ifd([(0x9003, 2, len(date), date)], 0, sub_offset + 2 + 12 + 4)
tiff = b"MM\0*" + struct.pack(">I", 8) + ifd0 + data0 + sub + subdata
body = b"Exif\0\0" + tiff
app1 = b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
open(dst, "wb").write(jpeg[:2] + app1 + jpeg[2:])
PYTHON

# GIF.
convert "$photo" -colors 256 "$out/gif/static.gif"
for i in 0 1 2 3; do
  convert "$photo" -roll +$((i * 12))+0 -colors 32 "$work/frame$i.gif"
done
gifsicle --loopcount=0 --delay 20 --no-comments "$work"/frame?.gif \
  -o "$out/gif/anim.gif"

# WebP.
cwebp -quiet -q 80 "$photo" -o "$out/webp/lossy.webp"
cwebp -quiet -lossless "$photo" -o "$out/webp/lossless.webp"
# The ICC profile comes with ghostscript.
convert "$photo" -alpha set -channel A -fx 'i/w' +channel \
  -profile /usr/share/color/icc/ghostscript/srgb.icc "$work/alpha.png"
cwebp -quiet -q 75 -metadata icc "$work/alpha.png" -o "$out/webp/alpha.webp"
for i in 0 1 2 3; do convert "$work/frame$i.gif" "$work/frame$i.png"; done
img2webp -loop 0 -lossy -d 200 "$work"/frame?.png -o "$out/webp/anim.webp" \
  >/dev/null 2>&1

# TIFF.
convert "$photo" -compress None -define tiff:rows-per-strip=32 \
  "$out/tiff/plain.tif"
tiffcp -c lzw:2 "$out/tiff/plain.tif" "$out/tiff/lzw.tif"
tiffcp -c zip -t -w 32 -l 32 "$out/tiff/plain.tif" "$out/tiff/deflate_tiled.tif"
tiffcp -c packbits "$out/tiff/plain.tif" "$work/packbits.tif"
tiffcp "$out/tiff/plain.tif" "$out/tiff/lzw.tif" "$work/packbits.tif" \
  "$out/tiff/multipage.tif"
tiffcp -c jpeg:90 "$out/tiff/plain.tif" "$out/tiff/jpeg.tif"

# BMP.
convert "$photo" -crop 95x63+0+0 +repage -type TrueColor "BMP3:$out/bmp/rgb24.bmp"
convert "$photo" -colors 200 -type Palette -compress None \
  "BMP3:$out/bmp/palette8.bmp"
convert "$photo" -colors 200 -type Palette -compress RLE "BMP3:$out/bmp/rle8.bmp"
convert "$photo" -alpha set -channel A -evaluate set 60% +channel \
  -define bmp:format=bmp5 "BMP:$out/bmp/rgba32.bmp"

ls -lR "$out"
