#!/usr/bin/python3
"""Makes IconCheck's small test files in the given folder: test.ico with an
8-bit 16x16 bitmap, a 32-bit 32x32 bitmap and a 48x48 PNG image, and
test.cur, a cursor with a 4-bit 32x32 bitmap and its hot spot."""
import struct
import sys
import zlib


def row_bytes(width, bits):
    return (width * bits + 31) // 32 * 4


def bitmap(width, height, bits):
    """A BITMAPINFOHEADER image: palette, colour rows, then mask rows."""
    colours = 1 << bits if bits <= 8 else 0
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, bits, 0, 0,
                         0, 0, 0, 0)
    palette = b"".join(struct.pack("<BBBB", i, 255 - i, i // 2, 0)
                       for i in range(colours))
    pixels = b""
    for y in range(height):
        row = bytearray(row_bytes(width, bits))
        for x in range(len(row)):
            row[x] = (x * 7 + y * 3) & 0xFF
        pixels += bytes(row)
    mask = b"\x00" * row_bytes(width, 1) * height
    return header + palette + pixels + mask


def png(width, height):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))

    raw = b"".join(b"\0" + bytes((x * 5 + y) & 0xFF for x in range(width * 4))
                   for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0,
                                       0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon(kind, images):
    """images: (width, height, colours, field1, field2, data)."""
    out = struct.pack("<HHH", 0, kind, len(images))
    offset = 6 + 16 * len(images)
    for width, height, colours, first, second, data in images:
        out += struct.pack("<BBBBHHII", width % 256, height % 256, colours, 0,
                           first, second, len(data), offset)
        offset += len(data)
    return out + b"".join(image[5] for image in images)


def main(folder):
    with open(folder + "/test.ico", "wb") as out:
        out.write(icon(1, [(16, 16, 0, 1, 8, bitmap(16, 16, 8)),
                           (32, 32, 0, 1, 32, bitmap(32, 32, 32)),
                           (48, 48, 0, 1, 32, png(48, 48))]))
    with open(folder + "/test.cur", "wb") as out:
        # A cursor's two fields are its hot spot, here (5, 7).
        out.write(icon(2, [(32, 32, 16, 5, 7, bitmap(32, 32, 4))]))


if __name__ == "__main__":
    main(sys.argv[1])
