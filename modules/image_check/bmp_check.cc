// BMP: the headers against the file, the palette, and the pixel array
// present for the dimensions and bit depth; run-length data is walked to
// its end-of-bitmap code, embedded JPEG or PNG data is checked as such.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check_support.h"
#include "image_checks.h"
#include "trailer.h"

namespace image_check {

namespace {

constexpr size_t kFileHeader = 14;

// The defaults stand for fields that a short header lacks. Width and height are 64 bits wide so
// that the lowest 32-bit value can be negated.
struct Header {
  uint32_t declared_size = 0;
  uint32_t pixel_offset = 0;
  uint32_t header_size = 0;
  int64_t width = 0;
  int64_t height = 0;
  uint16_t planes = 1;
  uint16_t bits = 0;
  uint32_t compression = 0;
  uint32_t image_size = 0;
  uint32_t colours_used = 0;
};

// Describe calls this before the compression is checked, so unknown values do arrive here.
const char* CompressionName(uint32_t compression) {
  switch (compression) {
    case 0:
      return "uncompressed";
    case 1:
      return "RLE8";
    case 2:
      return "RLE4";
    case 3:
    case 6:
      return "bit fields";
    case 4:
      return "JPEG";
    case 5:
      return "PNG";
  }
  return "unknown compression";
}

// Reads the fields without judging them. False means a missing signature, a header size too small
// to use, or too few bytes; CheckBmp tells the signature case apart itself.
bool ReadHeader(const uint8_t* data, size_t length, Header* h) {
  if (length < kFileHeader + 16 || data[0] != 'B' || data[1] != 'M') {
    return false;
  }
  h->declared_size = Le32(data + 2);
  h->pixel_offset = Le32(data + 10);
  h->header_size = Le32(data + 14);
  const uint8_t* dib = data + kFileHeader;
  // This old header has unsigned 16-bit sides and no compression field, so compression stays 0 and
  // the colour count 0.
  if (h->header_size == 12) {
    h->width = Le16(dib + 4);
    h->height = Le16(dib + 6);
    h->planes = Le16(dib + 8);
    h->bits = Le16(dib + 10);
    return true;
  }
  // The file must hold 54 bytes even when the header claims fewer than 40, so the reads below need
  // no tests of their own.
  if (h->header_size < 16 || length < kFileHeader + 40) return false;
  h->width = static_cast<int32_t>(Le32(dib + 4));
  h->height = static_cast<int32_t>(Le32(dib + 8));
  h->planes = Le16(dib + 12);
  h->bits = Le16(dib + 14);
  // Fields beyond the header's own size are other data, so they are left at 0: a 16-byte header
  // ends with the bit depth.
  if (h->header_size >= 20) h->compression = Le32(dib + 16);
  if (h->header_size >= 24) h->image_size = Le32(dib + 20);
  if (h->header_size >= 36) h->colours_used = Le32(dib + 32);
  return true;
}

// A negative height only tells the row order, so the text shows the absolute value. CheckBmp calls
// this before its checks, so a damaged image is described too.
void Describe(const Header& h, Findings* findings) {
  findings->size_text = SizeText(static_cast<uint64_t>(std::llabs(h.width)),
                                 static_cast<uint64_t>(std::llabs(h.height)));
  findings->detail_text =
      Printf("%u-bit, %s", h.bits, CompressionName(h.compression));
  findings->type_text =
      "BMP, " + findings->size_text + ", " + findings->detail_text;
}

// Walks run-length data to its end-of-bitmap code, handing its pixels to
// the palette's tally; returns where it ends (0 when the data breaks, with
// the problem reported).
size_t WalkRunLength(const uint8_t* data, size_t length, const Header& h,
                     uint64_t width, uint64_t height, PaletteIndexes* palette,
                     Reporter* reporter) {
  const bool four = h.compression == 2;
  // When the palette covers every index the depth can hold, no pixel needs looking at, and the
  // walk just follows the codes.
  const bool tally = palette->CanOverrun();
  // Rows run from the bottom of the picture up, unless the height is
  // negative.
  auto row_from_top = [&](uint64_t y) {
    // With 10 rows, stored row 0 is picture row 9. After the last row's end code y equals height,
    // where the subtraction would wrap, hence the 0.
    return h.height < 0 ? y : y < height ? height - 1 - y : 0;
  };
  uint64_t x = 0, y = 0;
  size_t position = h.pixel_offset;
  while (true) {
    // A literal block may have moved the position past the end; that is caught here too.
    if (position + 2 > length) {
      reporter->Error(length, Printf("run-length data ends at row %llu of "
                                     "%llu without its end code: truncated",
                                     static_cast<unsigned long long>(y),
                                     static_cast<unsigned long long>(height)));
      return 0;
    }
    const uint8_t count = data[position];
    const uint8_t value = data[position + 1];
    position += 2;
    if (count != 0) {
      if (tally && four) {
        // A 4-bit run alternates between two indexes, the high half first: a count of 5 gives
        // three pixels of the high index and two of the low one, which starts a column later.
        palette->Pixels(value >> 4, (count + 1u) / 2, row_from_top(y), x,
                        position - 2);
        palette->Pixels(value & 15, count / 2u, row_from_top(y), x + 1,
                        position - 2);
      } else if (tally) {
        palette->Pixels(value, count, row_from_top(y), x, position - 2);
      }
      x += count;
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      // The position is just behind the end code and thus at least 2, so it can't be mistaken for
      // the 0 of a failure.
      return position;
    } else if (value == 2) {
      // The position has not moved, so the test at the top of the loop fails next and reports the
      // truncation.
      if (position + 2 > length) continue;
      x += data[position];
      y += data[position + 1];
      position += 2;
    } else {
      // Values from 3 up announce that many literal pixels. At 4 bits two share a byte, so 5
      // pixels take 3 bytes.
      const size_t bytes = four ? (value + 1u) / 2 : value;
      // Literal pixels: as many as the file still holds.
      const size_t present = std::min<size_t>(bytes, length - position);
      // One look over the block spares the pixel-by-pixel pass when no index in it lies beyond the
      // palette.
      if (tally && palette->AnyBeyond(data + position, present)) {
        const uint64_t row = row_from_top(y);
        for (size_t i = 0; !four && i < present; ++i) {
          palette->Pixels(data[position + i], 1, row, x + i, position + i);
        }
        // Limited by the pixels announced, which leaves out the spare half byte of an odd count,
        // and by those present when the file ends early.
        for (size_t i = 0; four && i < std::min<size_t>(value, 2 * present);
             ++i) {
          const uint8_t byte = data[position + i / 2];
          palette->Pixels(i % 2 == 0 ? byte >> 4 : byte & 15, 1, row, x + i,
                          position + i / 2);
        }
      }
      // Literal blocks are padded to an even length: 3 bytes of pixels move the position by 4.
      position += bytes + (bytes & 1);
      x += value;
    }
    // Equality is allowed: x reaches width before a row's end code, and y reaches height after the
    // last one.
    if (x > width || y > height) {
      reporter->Error(position, Printf("run-length data paints outside the %s "
                                       "picture: it is damaged",
                                       SizeText(width, height).c_str()));
      return 0;
    }
  }
}

}  // namespace

// Goes from the headers to the palette and then to the pixels, by one of three ways: run-length
// data, an embedded image or plain rows. Each way sets end, the first byte behind the pixels, for
// the check of trailing data. Errors that leave the next step without a base return at once,
// others let the check go on.
Findings CheckBmp(const uint8_t* data, size_t length, const Limits& limits) {
  Findings findings;
  Reporter reporter(&findings, limits, length);
  Header h;
  if (!ReadHeader(data, length, &h)) {
    // ReadHeader has one false for several causes, so the signature is tested again to place the
    // finding at the start or at the end of the file.
    reporter.Error(length < 2 || data[0] != 'B' || data[1] != 'M' ? 0 : length,
                   length < 2 || data[0] != 'B' || data[1] != 'M'
                       ? "no BMP signature"
                       : "file ends inside the BMP headers: truncated");
    return findings;
  }
  Describe(h, &findings);
  static const uint32_t kHeaderSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
  bool known = false;
  for (const uint32_t size : kHeaderSizes)
    known = known || size == h.header_size;
  if (!known) {
    reporter.Error(14, Printf("unknown BMP header size %u", h.header_size));
    return findings;
  }
  if (kFileHeader + h.header_size > length) {
    reporter.Error(length, "file ends inside the BMP headers: truncated");
    return findings;
  }
  const uint64_t width = static_cast<uint64_t>(std::llabs(h.width));
  const uint64_t height = static_cast<uint64_t>(std::llabs(h.height));
  // Also refuses a width or height of 0, which the divisions and row counts below rely on.
  if (!reporter.PixelsAllowed(18, width, height)) return findings;
  // A depth of 0 is allowed with an embedded JPEG or PNG, which states its own.
  const bool valid_bits =
      h.bits == 1 || h.bits == 4 || h.bits == 8 || h.bits == 16 ||
      h.bits == 24 || h.bits == 32 ||
      (h.bits == 0 && (h.compression == 4 || h.compression == 5));
  // Ties each compression to its depths, so WalkRunLength meets RLE8 with 8 bits and RLE4 with 4.
  if (h.planes != 1 || !valid_bits || h.compression > 6 ||
      (h.compression == 1 && h.bits != 8) ||
      (h.compression == 2 && h.bits != 4) ||
      ((h.compression == 3 || h.compression == 6) && h.bits != 16 &&
       h.bits != 32)) {
    reporter.Error(28, Printf("impossible BMP header: %u planes, %u bits per "
                              "pixel, compression %u",
                              h.planes, h.bits, h.compression));
    return findings;
  }
  // A smaller size than the file's is left to the trailing-data check.
  if (h.declared_size != 0 && h.declared_size != length) {
    if (h.declared_size > length) {
      // The check goes on after this error, so the pixel test below can still tell how many rows
      // are there.
      reporter.Error(length, Printf("the header announces %u bytes, the file "
                                    "has %zu: truncated",
                                    h.declared_size, length));
    }
  }
  // Palette: between the headers (and the bit masks of BITFIELDS) and the
  // pixels.
  const uint64_t entry = h.header_size == 12 ? 3 : 4;
  uint64_t palette = 0;
  if (h.bits <= 8 && h.bits != 0) {
    // A count of 0 means the full palette: 16 colours at 4 bits, 256 at 8.
    palette = h.colours_used ? h.colours_used : (1u << h.bits);
  } else {
    palette = h.colours_used;
  }
  // The masks follow a 40-byte header, three for compression 3 and four for 6, each 4 bytes long;
  // longer headers hold their masks inside.
  const uint64_t masks =
      h.header_size == 40 && (h.compression == 3 || h.compression == 6)
          ? (h.compression == 3 ? 12 : 16)
          : 0;
  const uint64_t headers_end = kFileHeader + h.header_size + masks;
  // Once this has passed, length - pixel_offset and pixel_offset - headers_end can't wrap.
  if (h.pixel_offset < headers_end || h.pixel_offset > length) {
    reporter.Error(10, Printf("the pixel data is said to start at byte %u, "
                              "%s",
                              h.pixel_offset,
                              h.pixel_offset > length
                                  ? "past the end of the file: truncated"
                                  : "inside the headers"));
    return findings;
  }
  if (h.bits <= 8 && h.bits != 0 &&
      headers_end + palette * entry > h.pixel_offset) {
    // With headers up to byte 54 and pixels from byte 118 there is room for 64 / 4 = 16 colours; a
    // palette of 256 then gives a warning and the check goes on.
    const uint64_t room = (h.pixel_offset - headers_end) / entry;
    if (room == 0) {
      reporter.Error(headers_end,
                     "a palette image without room for its "
                     "palette");
      return findings;
    }
    reporter.Warning(headers_end,
                     Printf("the palette of %llu colours has room for %llu",
                            static_cast<unsigned long long>(palette),
                            static_cast<unsigned long long>(room)));
  }
  PaletteIndexes indexes(palette, h.bits);
  size_t end = 0;
  if (h.compression == 1 || h.compression == 2) {
    end = WalkRunLength(data, length, h, width, height, &indexes, &reporter);
    // Reported before the test of end, so indexes found ahead of a break in the data are not lost.
    indexes.Report(indexes.first_offset(), &reporter);
    if (end == 0) return findings;
  } else if (h.compression == 4 || h.compression == 5) {
    // An image size of 0 means the embedded data runs to the end of the file.
    const uint64_t size = h.image_size ? h.image_size : length - h.pixel_offset;
    if (h.pixel_offset + size > length) {
      reporter.Error(
          length,
          Printf("the embedded %s data needs %llu bytes, "
                 "%llu are left: truncated",
                 CompressionName(h.compression),
                 static_cast<unsigned long long>(size),
                 static_cast<unsigned long long>(length - h.pixel_offset)));
      return findings;
    }
    const Findings inner = h.compression == 4
                               ? CheckJpeg(data + h.pixel_offset, size, limits)
                               : CheckPng(data + h.pixel_offset, size, limits);
    // The inner check counts offsets from the embedded data, so the start of the pixels is added
    // to make them offsets in this file.
    for (const Finding& finding : inner.items) {
      findings.items.push_back(
          {finding.level, h.pixel_offset + finding.offset,
           "embedded " + std::string(CompressionName(h.compression)) + ": " +
               finding.text});
    }
    // Carried over by hand, as copying the findings alone would lose it.
    findings.resource_failure = inner.resource_failure;
    end = static_cast<size_t>(h.pixel_offset + size);
  } else {
    // Rows are padded to 4 bytes: 17 pixels of 24 bits are 408 bits, 439 / 32 gives 13, so 52
    // bytes.
    const uint64_t row = (width * h.bits + 31) / 32 * 4;
    const uint64_t size = row * height;
    if (size > length - h.pixel_offset) {
      // The row is at least 4 bytes here: the width is not 0, and a depth of 0 took the branch
      // above.
      const uint64_t rows = (length - h.pixel_offset) / row;
      reporter.Error(
          length,
          Printf("the pixel data needs %llu bytes, %llu "
                 "are left (%llu of %llu rows): truncated",
                 static_cast<unsigned long long>(size),
                 static_cast<unsigned long long>(length - h.pixel_offset),
                 static_cast<unsigned long long>(rows),
                 static_cast<unsigned long long>(height)));
      return findings;
    }
    // Rows are stored from the bottom up unless the height is negative.
    for (uint64_t y = 0; y < height && indexes.CanOverrun(); ++y) {
      const uint64_t offset = h.pixel_offset + y * row;
      indexes.Row(data + offset, h.height < 0 ? y : height - 1 - y, 0, 1, width,
                  offset);
    }
    indexes.Report(indexes.first_offset(), &reporter);
    end = static_cast<size_t>(h.pixel_offset + size);
  }
  // Some writers round the file up to a multiple of four with zeros.
  bool padding = length - end <= 3;
  // Up to three zero bytes pass without a word; a fourth byte, or one that is not zero, sends the
  // rest to CheckTrailer.
  for (size_t i = end; i < length && padding; ++i) padding = data[i] == 0;
  if (!padding) {
    CheckTrailer(data, length, end, TrailerContext(), "the pixel data",
                 &reporter);
  }
  return findings;
}

// Fills in the texts without checking the image; when the headers can't be read, the findings stay
// as they were.
void DescribeBmp(const uint8_t* data, size_t length, Findings* findings) {
  Header h;
  if (ReadHeader(data, length, &h)) Describe(h, findings);
}

}  // namespace image_check
