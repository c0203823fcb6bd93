// The PNG check's look at the image data without unfiltering: which data
// it finds sound, and that libpng reading every chunk but the image data
// then says what its full decode of the rows says. The images are made
// here row by row.
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "image_checks.h"
#include "png_parts.h"

namespace {

using image_check::png_parts::Header;

// Writes the value high byte first, the byte order of PNG lengths, sizes and CRCs; each cast keeps
// just the low eight bits of the shifted value. 293 (0x125) becomes 00 00 01 25.
std::string Be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The type has to be exactly four characters, since the CRC takes four bytes from it whatever its
// length. The CRC covers type and body but not the length field. The result is 12 bytes longer
// than the body, the step by which FindIdat walks the file.
std::string Chunk(const std::string& type, const std::string& body) {
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data()),
              static_cast<uInt>(body.size()));
  return Be32(static_cast<uint32_t>(body.size())) + type + body +
         Be32(static_cast<uint32_t>(crc));
}

// Makes a zlib stream, the form that IDAT and iCCP data take. compressBound gives room for the
// worst case; compress2 then overwrites size with the length it really used, so the resize has to
// come after it.
std::string Deflate(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
            reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 6);
  out.resize(size);
  return out;
}

struct Image {
  Header header;
  std::string raw;  // the filtered rows
};

// Rows of noise, the filter types taken in turn (0 to 4).
Image Rows(uint32_t width, uint32_t height, int depth, int colour,
           int interlace) {
  Image image;
  image.header = {width, height, depth, colour, interlace};
  // Bits of one pixel: 8-bit RGB has 3 channels of 8 bits, so 24. It is 64 bits wide so that the
  // products with the row width below are too.
  const uint64_t bits =
      uint64_t(image_check::png_parts::Channels(colour)) * depth;
  // Seeded from the dimensions alone, so an image of a given size has the same noise on every run.
  std::mt19937 noise(width * 31 + height);
  int filter = 0;
  // An empty pass adds nothing, not even filter bytes, as PNG lays down. The filter counter lives
  // outside the lambda, so the turn of 0 to 4 goes on from one interlace pass into the next.
  auto rows = [&](uint64_t w, uint64_t h) {
    if (w == 0 || h == 0) return;
    for (uint64_t y = 0; y < h; ++y) {
      image.raw += static_cast<char>(filter++ % 5);
      // A row is rounded up to whole bytes: 19 pixels of 2 bits are 38 bits, so (38 + 7) / 8 = 5
      // bytes. The unused bits at the end of the last byte are noise too.
      for (uint64_t x = 0; x < (w * bits + 7) / 8; ++x)
        image.raw += static_cast<char>(noise());
    }
  };
  if (interlace == 0) {
    rows(width, height);
  } else {
    // The seven Adam7 passes, each as first row, first column, row step, column step.
    static const int kPass[7][4] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4},
                                    {0, 2, 4, 4}, {2, 0, 4, 2}, {0, 1, 2, 2},
                                    {1, 0, 2, 1}};
    for (const auto& p : kPass) {
      // Counts the columns and rows a pass takes, rounding up. For 13 x 11 the second pass starts
      // at column 4 with steps of 8: (13 - 4 + 7) / 8 = 2 columns and (11 + 7) / 8 = 2 rows. The
      // comparisons come first because the subtraction is unsigned and would wrap for an image
      // smaller than the pass's start.
      rows(width > uint32_t(p[1]) ? (width - p[1] + p[3] - 1) / p[3] : 0,
           height > uint32_t(p[0]) ? (height - p[0] + p[2] - 1) / p[2] : 0);
    }
  }
  return image;
}

// The file: the chunks before the image data, the data in idat_chunks
// chunks, the chunks after it.
std::string Png(const Image& image, const std::string& zdata, int idat_chunks,
                const std::string& before, const std::string& after) {
  std::string ihdr = Be32(image.header.width) + Be32(image.header.height);
  ihdr += static_cast<char>(image.header.bit_depth);
  ihdr += static_cast<char>(image.header.color_type);
  // Compression method and filter method, for both of which PNG defines only 0.
  ihdr += std::string(2, '\0');
  ihdr += static_cast<char>(image.header.interlace);
  std::string png = "\x89PNG\r\n\x1a\n" + Chunk("IHDR", ihdr) + before;
  // The + 1 keeps the piece above zero and the number of chunks at or below idat_chunks: 100 bytes
  // in 3 chunks go out as 34, 34 and 32. Very short data may fill fewer chunks than asked for.
  const size_t piece = zdata.size() / idat_chunks + 1;
  for (size_t at = 0; at < zdata.size(); at += piece)
    png += Chunk("IDAT", zdata.substr(at, piece));
  return png + after + Chunk("IEND", "");
}

// The bodies point into the string given to FindIdat, which has to outlive the run. from and to
// are file offsets, from the length field of the first IDAT to just past the CRC of the last.
struct IdatRun {
  std::vector<std::pair<const uint8_t*, size_t>> bodies;
  size_t from = 0;
  size_t to = 0;
};

IdatRun FindIdat(const std::string& png) {
  IdatRun run;
  size_t position = 8;
  // A chunk takes at least 12 bytes: length, type and CRC. The walk starts behind the 8-byte
  // signature and relies on the lengths that Chunk wrote.
  while (position + 12 <= png.size()) {
    const auto size = static_cast<uint32_t>(
        static_cast<unsigned char>(png[position]) << 24 |
        static_cast<unsigned char>(png[position + 1]) << 16 |
        static_cast<unsigned char>(png[position + 2]) << 8 |
        static_cast<unsigned char>(png[position + 3]));
    if (png.compare(position + 4, 4, "IDAT") == 0) {
      // from is set once and to moves on with each IDAT, so the range covers the image data alone
      // only while the IDAT chunks are consecutive, as Png writes them.
      if (run.bodies.empty()) run.from = position;
      run.bodies.emplace_back(
          reinterpret_cast<const uint8_t*>(png.data()) + position + 8, size);
      run.to = position + 12 + size;
    }
    position += 12 + size;
  }
  return run;
}

// Returns the verdict only; the findings reported on the way are dropped.
bool Sound(const Header& header, const IdatRun& run) {
  image_check::Findings findings;
  image_check::Reporter reporter(&findings, {}, 0);
  return image_check::png_parts::RowsAreSound(header, run.bodies, run.from,
                                              &reporter);
}

TEST(PngRows, DataIsSoundOnlyWhenItHoldsExactlyTheRowsWithValidFilters) {
  const Image rgb = Rows(37, 23, 8, 2, 0);
  std::string bad_filter = rgb.raw;
  // A row is one filter byte and 37 * 3 = 111 bytes of pixels, so offset 336 is the filter byte of
  // row 3, counted from 0. Its 3 becomes 5, one past the last valid type.
  bad_filter[3 * (1 + 37 * 3)] = 5;  // row 3
  const Image grey_interlaced = Rows(13, 11, 8, 0, 1);
  const Image one_pixel_interlaced = Rows(1, 1, 8, 0, 1);
  const Image rgba16 = Rows(9, 7, 16, 6, 0);
  const Image bits2 = Rows(19, 5, 2, 0, 0);
  // The same bytes under a header that claims interlacing. Plain rows make 23 * 112 = 2576 bytes,
  // while the seven passes of 37 x 23 have 44 rows and would need 2553 + 44 = 2597.
  Image interlace_flag_only = rgb;
  interlace_flag_only.header.interlace = 1;
  const struct {
    const char* what;
    Header header;
    std::string zdata;
    int idat_chunks;
    bool sound;
  } cases[] = {
      {"8-bit RGB", rgb.header, Deflate(rgb.raw), 1, true},
      {"in five IDAT chunks", rgb.header, Deflate(rgb.raw), 5, true},
      {"grey, interlaced", grey_interlaced.header, Deflate(grey_interlaced.raw),
       3, true},
      {"one pixel, interlaced (six empty passes)", one_pixel_interlaced.header,
       Deflate(one_pixel_interlaced.raw), 1, true},
      {"16-bit RGBA", rgba16.header, Deflate(rgba16.raw), 2, true},
      {"2-bit grey", bits2.header, Deflate(bits2.raw), 1, true},
      {"a filter type of 5", rgb.header, Deflate(bad_filter), 2, false},
      {"a byte short", rgb.header, Deflate(rgb.raw.substr(1)), 1, false},
      {"a byte too many", rgb.header, Deflate(rgb.raw + "x"), 1, false},
      {"data behind the stream's end", rgb.header, Deflate(rgb.raw) + "zz", 1,
       false},
      {"the stream cut", rgb.header,
       Deflate(rgb.raw).substr(0, Deflate(rgb.raw).size() - 6), 1, false},
      {"rows of an image not interlaced", interlace_flag_only.header,
       Deflate(rgb.raw), 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Png takes only the header from the image, so raw can stay empty; the data comes from zdata.
    const std::string png = Png({c.header, ""}, c.zdata, c.idat_chunks, "", "");
    EXPECT_EQ(Sound(c.header, FindIdat(png)), c.sound);
  }
}

struct LibpngSays {
  long result;
  std::vector<std::string> warnings;
  std::string error;
  size_t position;
};

TEST(PngRows, LibpngSaysOfTheOtherChunksWhatItsFullDecodeSays) {
  const Image rgb = Rows(40, 30, 8, 2, 0);
  // At one bit per pixel each noise bit is a valid index into the two entries, so the random rows
  // stay sound.
  const Image palette = Rows(20, 10, 1, 3, 0);  // two colours, two indexes
  const std::string two_colours = Chunk("PLTE", std::string(6, '\x40'));
  // Profile name, its closing NUL and compression method 0, then the deflated body. The length 3
  // is given because the literal holds NULs.
  const std::string bad_profile =
      Chunk("iCCP", std::string("p\0\0", 3) + Deflate("not a profile"));
  const struct {
    const char* what;
    Image image;
    std::string before;
    std::string after;
  } cases[] = {
      {"no other chunks", rgb, "", ""},
      {"text behind the image data", rgb, "",
       Chunk("tEXt", std::string("Comment\0hello", 13))},
      {"a colour profile that is no profile", rgb, bad_profile, ""},
      {"a keyword too long", rgb, "",
       Chunk("tEXt", std::string(90, 'k') + std::string("\0v", 2))},
      {"a gamma of zero", rgb, Chunk("gAMA", Be32(0)), ""},
      {"a palette image", palette, two_colours, ""},
      {"a chunk of its own behind the data", rgb, "", Chunk("quOr", "1")},
  };
  // Counts the cases that draw warnings, so that the test can't pass with both readings silent
  // throughout.
  int with_warnings = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string png =
        Png(c.image, Deflate(c.image.raw), 3, c.before, c.after);
    const IdatRun run = FindIdat(png);
    // The two readings are compared for sound image data only; a failure here ends the whole test,
    // not just this case.
    ASSERT_TRUE(Sound(c.image.header, run));
    const auto* bytes = reinterpret_cast<const uint8_t*>(png.data());

    LibpngSays full{};
    image_check::png_parts::PngSource decoding{bytes, png.size(),    0, {},
                                               {},    &full.warnings};
    std::vector<uint8_t> row;
    image_check::PaletteIndexes tally(256, 8);
    image_check::Findings findings;
    image_check::Reporter reporter(&findings, {}, png.size());
    bool time_out = false;
    full.result = image_check::png_parts::DecodeWithLibpng(
        &decoding, &row, c.image.raw.size(), &tally, &reporter, &time_out);
    full.error = decoding.error;
    full.position = decoding.position;

    LibpngSays around{};
    image_check::png_parts::PngSource reading{bytes, png.size(),      0, {},
                                              {},    &around.warnings};
    // Leaves out the whole run of IDAT chunks, headers and CRCs included, so this reading meets
    // just the chunks around it.
    reading.skip_from = run.from;
    reading.skip_to = run.to;
    around.result = image_check::png_parts::ReadChunksWithLibpng(&reading);
    around.error = reading.error;
    around.position = reading.position;

    // Only whether the result is -1 has to agree, not its value. Error text, warnings in their
    // order and the final position have to be equal.
    EXPECT_EQ(around.result == -1, full.result == -1) << full.error;
    EXPECT_EQ(around.error, full.error);
    EXPECT_EQ(around.warnings, full.warnings);
    EXPECT_EQ(around.position, full.position);
    if (!full.warnings.empty()) ++with_warnings;
  }
  // The profile and the gamma.
  EXPECT_EQ(with_warnings, 2);
}

}  // namespace
