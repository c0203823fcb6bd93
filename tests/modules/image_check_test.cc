// ImageCheck's checkers on the images of testdata/images and on damaged
// copies made here by small byte edits, and the module through a real
// checker.
#include <tiffio.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image_checks.h"
#include "jpeg_scan.h"
#include "modules/module_checker.h"
#include "modules/module_test_support.h"

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

namespace qv::testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

// The file name patterns the module is set up with. *.bin is among them so that the misnamed PNG
// of the module test, d.bin, matches too.
constexpr char kPatterns[] =
    "*.png *.apng *.jpg *.gif *.webp *.tif *.bmp *.bin";

// The name includes the format's folder, such as png/png8_rgb.png.
std::string Image(const std::string& name) {
  return ReadFile(std::string(QV_IMAGE_TESTDATA_DIR) + "/" + name);
}

// The module directory as an absolute path, with the separators the platform prefers.
std::string ModuleDir() {
  return std::filesystem::absolute(QV_IMAGE_MODULE_DIR)
      .make_preferred()
      .string();
}

// Runs the checkers directly on bytes in memory, without the module; the limits are the defaults
// unless a test passes its own.
image_check::Findings Check(const std::string& bytes,
                            const image_check::Limits& limits = {}) {
  return image_check::CheckImage(reinterpret_cast<const uint8_t*>(bytes.data()),
                                 bytes.size(), limits);
}

// Makes the text that failed expectations print: the type text, then a line per finding such as "E
// @123 ...", with the level as E, W or N and the offset in the file.
std::string Describe(const image_check::Findings& findings) {
  std::string text = findings.type_text;
  for (const image_check::Finding& finding : findings.items) {
    text +=
        "\n  " +
        std::string(finding.level == image_check::Finding::kError     ? "E"
                    : finding.level == image_check::Finding::kWarning ? "W"
                                                                      : "N") +
        " @" + std::to_string(finding.offset) + " " + finding.text;
  }
  return text;
}

// The texts of the findings of one level, in their order, so that a test can look at errors and
// warnings apart.
std::vector<std::string> Texts(const image_check::Findings& findings,
                               image_check::Finding::Level level) {
  return TextsAt(findings.items, level);
}

// Takes the bytes by value, so the caller's copy stays intact. offset must lie inside them. XOR
// gives an int, hence the cast back to char.
std::string FlipBit(std::string bytes, size_t offset, char mask) {
  bytes[offset] = static_cast<char>(bytes[offset] ^ mask);
  return bytes;
}

// Big-endian, as PNG, JPEG and the MPF index here store numbers: 60000 is 0xEA60 and gives 00 00
// EA 60. The braces build the string from single characters, so zero bytes stay in it.
std::string Be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// Keeps the low 16 bits and drops the rest, so value must be below 65536: 60000 gives EA 60.
std::string Be16(uint32_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

// Little-endian, as BMP and the Samsung trailer store numbers: 60000 gives 60 EA 00 00.
std::string Le32(uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8),
          static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
}

// Offset of the first chunk of that type in a PNG, or npos.
size_t FindChunk(const std::string& png, const std::string& type) {
  // The chunks start behind the 8-byte PNG signature.
  size_t position = 8;
  // 12 bytes are the smallest chunk: length, type and CRC of 4 bytes each, with an empty body.
  // Less than that at the end is no chunk, and the search stops.
  while (position + 12 <= png.size()) {
    // The casts to unsigned char matter: where char is signed, a byte of 0x80 or more would spread
    // its sign over the higher bits of the sum.
    const uint32_t size = static_cast<uint32_t>(
        static_cast<unsigned char>(png[position]) << 24 |
        static_cast<unsigned char>(png[position + 1]) << 16 |
        static_cast<unsigned char>(png[position + 2]) << 8 |
        static_cast<unsigned char>(png[position + 3]));
    if (png.compare(position + 4, 4, type) == 0) return position;
    // The length counts the body alone, so the step adds the 12 bytes of length, type and CRC: an
    // IHDR with its 13-byte body is 25 bytes long.
    position += 12 + size;
  }
  return std::string::npos;
}

// A PNG chunk with its CRC.
std::string PngChunk(const std::string& type, const std::string& body) {
  // The CRC covers type and body but not the length. The second call goes on from the first one's
  // value, which equals one CRC over both pieces joined. For an empty body, as in IEND, data() is
  // not null and the value stays as it is.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data()),
              static_cast<uInt>(body.size()));
  return Be32(static_cast<uint32_t>(body.size())) + type + body +
         Be32(static_cast<uint32_t>(crc));
}

// Replaces the body of the chunk at offset by edit(body), with a fresh CRC:
// damage that only decoding finds.
template <typename Edit>
std::string EditChunk(const std::string& png, size_t offset, Edit edit) {
  // The size of the old body. It is still needed after the edit to find where the next chunk
  // starts.
  const uint32_t size =
      static_cast<uint32_t>(static_cast<unsigned char>(png[offset]) << 24 |
                            static_cast<unsigned char>(png[offset + 1]) << 16 |
                            static_cast<unsigned char>(png[offset + 2]) << 8 |
                            static_cast<unsigned char>(png[offset + 3]));
  std::string body = png.substr(offset + 8, size);
  edit(body);
  // PngChunk writes the length of the edited body, while the rest is taken from behind the old
  // one, so edit may change the size: the palette test shrinks a PLTE body to 6 bytes this way.
  return png.substr(0, offset) + PngChunk(png.substr(offset + 4, 4), body) +
         png.substr(offset + 12 + size);
}

// Which bytes changed in place a checker finds in a file. Every format finds
// what is cut off. Uncompressed pixels have no redundancy at all; Huffman
// and LZW codes often stay valid codes when one bit flips, and JPEG's codes
// fall back into step after a changed byte (JpegScanDamage below shows what
// is found there); an ICC profile has no check value.
enum class Edits { kAll, kNotBitFlips, kNone };

// One intact test image: its file, the exact type text the checker must give for it, and which
// in-place edits it must notice.
struct IntactCase {
  const char* file;
  const char* type;
  Edits edits = Edits::kAll;
};

// Shared by the tests for intact, damaged and truncated images, so a file added here goes through
// all three and needs its edits value chosen for its format. The type texts are compared whole.
const IntactCase kIntact[] = {
    {"png/png8_rgb.png", "PNG, 96x64, 8-bit RGB"},
    {"png/png16_rgba.png", "PNG, 96x64, 16-bit RGBA"},
    {"png/png_palette.png", "PNG, 96x64, 8-bit palette"},
    {"png/png_interlaced.png", "PNG, 96x64, 8-bit grey, interlaced"},
    {"png/apng_anim.apng", "APNG, 48x32, 8-bit RGB, 4 frames"},
    {"jpeg/baseline.jpg", "JPEG, 96x64, baseline, 8-bit colour 4:2:0",
     Edits::kNone},
    {"jpeg/progressive.jpg", "JPEG, 96x64, progressive, 8-bit colour 4:4:4",
     Edits::kNone},
    {"jpeg/exif.jpg", "JPEG, 96x64, baseline, 8-bit colour 4:2:0",
     Edits::kNone},
    {"jpeg/grey.jpg", "JPEG, 96x64, baseline, 8-bit grey", Edits::kNone},
    {"gif/static.gif", "GIF, 96x64, GIF89a, 256 colours"},
    {"gif/anim.gif", "GIF, 96x64, GIF89a, 32 colours, 4 frames",
     Edits::kNotBitFlips},
    {"webp/lossy.webp", "WebP, 96x64, lossy"},
    {"webp/lossless.webp", "WebP, 96x64, lossless", Edits::kNotBitFlips},
    {"webp/alpha.webp", "WebP, 96x64, lossy, alpha", Edits::kNone},
    {"webp/anim.webp", "WebP, 96x64, animated, alpha, 4 frames"},
    {"tiff/plain.tif", "TIFF, 96x64, 8-bit x 3, uncompressed", Edits::kNone},
    {"tiff/lzw.tif", "TIFF, 96x64, 8-bit x 3, LZW", Edits::kNotBitFlips},
    {"tiff/deflate_tiled.tif", "TIFF, 96x64, 8-bit x 3, Deflate, tiled"},
    {"tiff/multipage.tif", "TIFF, 96x64, 8-bit x 3, uncompressed, 3 pages",
     Edits::kNone},
    {"tiff/jpeg.tif", "TIFF, 96x64, 8-bit x 3, JPEG", Edits::kNone},
    {"bmp/rgb24.bmp", "BMP, 95x63, 24-bit, uncompressed", Edits::kNone},
    {"bmp/palette8.bmp", "BMP, 96x64, 8-bit, uncompressed", Edits::kNone},
    {"bmp/rle8.bmp", "BMP, 96x64, 8-bit, RLE8", Edits::kNotBitFlips},
    {"bmp/rgba32.bmp", "BMP, 96x64, 32-bit, bit fields", Edits::kNone},
};

TEST(ImageCheckTest, IntactImagesAreCleanAndDescribed) {
  for (const IntactCase& c : kIntact) {
    SCOPED_TRACE(c.file);
    const std::string bytes = Image(c.file);
    // Stops the test on an unreadable or tiny file, where a later finding would say little about
    // the checker.
    ASSERT_GT(bytes.size(), 500u);
    const image_check::Findings findings = Check(bytes);
    EXPECT_TRUE(findings.items.empty()) << Describe(findings);
    // An intact image must not pass or fail because memory or another resource ran out.
    EXPECT_FALSE(findings.resource_failure);
    EXPECT_EQ(findings.type_text, c.type);
    // Identification reads the headers only and says the same.
    EXPECT_EQ(image_check::DescribeImage(
                  reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())
                  .type_text,
              c.type);
  }
}

// The damaged copies of every intact image: each is an error; garbage after
// the image is a warning and nothing else.
TEST(ImageCheckTest, DamagedCopiesAreErrorsAndAppendedGarbageAWarning) {
  for (const IntactCase& c : kIntact) {
    const std::string intact = Image(c.file);
    // The cuts and edits are placed as shares of the file size, so they fall into different
    // structures from format to format.
    const size_t n = intact.size();
    // Copies that lose their end. For 1000 bytes they keep 100, 500, 900 and 984 bytes. They are
    // tried on each format, whatever its edits value.
    const struct {
      const char* name;
      std::string bytes;
    } damaged[] = {
        {"cut to 10%", intact.substr(0, n / 10)},
        {"cut to 50%", intact.substr(0, n / 2)},
        {"cut to 90%", intact.substr(0, n * 9 / 10)},
        {"last 16 bytes cut", intact.substr(0, n - 16)},
    };
    // Copies that keep their length. For 1000 bytes, bytes 500 to 507 are replaced, 333 to 396
    // zeroed, and byte 600 has one bit flipped. The bit_flip flag lets a format leave out that
    // last case alone.
    const struct {
      const char* name;
      std::string bytes;
      bool bit_flip;
    } edited[] = {
        {"8 random bytes in the middle",
         intact.substr(0, n / 2) + RandomBytes(8, 5) + intact.substr(n / 2 + 8),
         false},
        {"64 bytes zeroed at a third",
         intact.substr(0, n / 3) + std::string(64, '\0') +
             intact.substr(n / 3 + 64),
         false},
        {"one bit flipped at 60%", FlipBit(intact, n * 6 / 10, 0x10), true},
    };
    for (const auto& d : damaged) {
      SCOPED_TRACE(std::string(c.file) + ", " + d.name);
      const image_check::Findings findings = Check(d.bytes);
      EXPECT_TRUE(findings.HasErrors()) << Describe(findings);
    }
    for (const auto& d : edited) {
      // kNone leaves out each edit in place, kNotBitFlips the single flipped bit; the cuts above
      // have been checked in either case.
      if (c.edits == Edits::kNone ||
          (c.edits == Edits::kNotBitFlips && d.bit_flip)) {
        continue;
      }
      SCOPED_TRACE(std::string(c.file) + ", " + d.name);
      const image_check::Findings findings = Check(d.bytes);
      EXPECT_TRUE(findings.HasErrors()) << Describe(findings);
    }
    SCOPED_TRACE(std::string(c.file) + ", 1 KiB of garbage appended");
    const image_check::Findings garbage = Check(intact + RandomBytes(1024, 9));
    EXPECT_FALSE(garbage.HasErrors()) << Describe(garbage);
    // ASSERT, as the next check takes element 0 and needs it to exist.
    ASSERT_THAT(Texts(garbage, image_check::Finding::kWarning), SizeIs(1))
        << Describe(garbage);
    EXPECT_THAT(Texts(garbage, image_check::Finding::kWarning)[0],
                StartsWith("1024 bytes after "));
    // The finding must point at the first byte behind the image, which is the size of the intact
    // file.
    EXPECT_EQ(garbage.items[0].offset, n);
  }
}

TEST(ImageCheckTest, PngDamageThatOnlyDecodingFinds) {
  const std::string png = Image("png/png8_rgb.png");
  // The first IDAT chunk. EditChunk and the CRC case below work from this offset, so the test has
  // to stop if the chunk is not found.
  const size_t idat = FindChunk(png, "IDAT");
  const std::string apng = Image("png/apng_anim.apng");
  const size_t fdat = FindChunk(apng, "fdAT");
  ASSERT_NE(idat, std::string::npos);
  ASSERT_NE(fdat, std::string::npos);
  // EditChunk renews the CRC, so its cases get past the chunk check and fail in decoding. Byte 20
  // of an fdAT body lies behind its 4-byte sequence number, in compressed data. idat + 10 is the
  // third body byte, changed without a new CRC. An fcTL chunk is 26 + 12 = 38 bytes long, and
  // IEND, with no body, 12.
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"a bit flipped in the pixel data, CRC made to match",
       EditChunk(png, idat, [](std::string& b) { b[b.size() / 2] ^= 0x08; }),
       "image data does not decode: libpng says "},
      {"the Adler-32 changed, CRC made to match",
       EditChunk(png, idat, [](std::string& b) { b.back() ^= 0x01; }),
       "image data does not decode: libpng says 'IDAT: incorrect data "
       "check'"},
      {"a CRC changed",
       png.substr(0, idat + 10) + static_cast<char>(png[idat + 10] ^ 0x40) +
           png.substr(idat + 11),
       "chunk IDAT has a wrong CRC: its data is damaged"},
      {"an APNG frame's data damaged, CRC made to match",
       EditChunk(apng, fdat, [](std::string& b) { b[20] ^= 0x40; }),
       "APNG frame 1: compressed data does not decode"},
      {"an APNG frame control chunk removed",
       apng.substr(0, FindChunk(apng, "fcTL")) +
           apng.substr(FindChunk(apng, "fcTL") + 38),
       "APNG chunk "},
      {"IEND missing", png.substr(0, png.size() - 12),
       "file ends without the closing chunk (IEND): truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const image_check::Findings findings = Check(c.bytes);
    // Other errors may stand beside the expected one, as one piece of damage can upset several
    // checks; the expected text is a prefix, with offsets or library words behind it.
    EXPECT_THAT(Texts(findings, image_check::Finding::kError),
                Contains(StartsWith(c.error)))
        << Describe(findings);
  }
}

// A small file that announces a huge picture is refused from its header:
// nothing of the size it announces is allocated, and it is an error.
TEST(ImageCheckTest, HugeDimensionsFromTinyFilesAreErrors) {
  // An IHDR body: width, height, then 8 bits per sample, colour type 2 for RGB, and zeros for
  // compression, filter and interlace. The length 5 is given because a plain literal would end at
  // its first zero byte.
  const std::string ihdr =
      Be32(60000) + Be32(60000) + std::string("\x08\x02\0\0\0", 5);
  const std::string png =
      "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", ihdr) +
      PngChunk("IDAT", std::string("\x78\x9c\x03\0\0\0\0\x01", 8)) +
      PngChunk("IEND", "");
  // A baseline frame header of 60000x60000 grey in front of a tiny scan.
  std::string jpeg = Image("jpeg/grey.jpg");
  // FF C0 is the marker of a baseline frame header.
  const size_t sof = jpeg.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  // Behind the marker come 2 bytes of length and 1 of sample precision, so height and width start
  // at sof + 5, 2 bytes each.
  jpeg.replace(sof + 5, 4, Be16(60000) + Be16(60000));
  // The first frame's descriptor of a GIF, the header of a BMP.
  std::string gif = Image("gif/static.gif");
  // 13 is the GIF signature (6) and screen descriptor (7), 768 the palette of 256 colours with 3
  // bytes each. Starting behind them keeps a palette byte equal to ',' from being taken for the
  // separator in front of the image descriptor.
  const size_t descriptor = gif.find(',', 13 + 768);  // behind its palette
  ASSERT_NE(descriptor, std::string::npos);
  // Left and top take 4 bytes behind the separator, then come width and height. They are
  // little-endian, so 60000 = 0xEA60 is written 60 EA.
  gif.replace(descriptor + 5, 4, std::string("\x60\xea\x60\xea", 4));
  // 54 bytes of headers and 6 of pixels, far less than the picture announced below needs.
  std::string bmp = Image("bmp/rgb24.bmp").substr(0, 60);
  // Width and height are 4 bytes each, 4 bytes into the header that follows the 14-byte file
  // header, hence 18 and 22.
  bmp.replace(18, 8, Le32(60000) + Le32(60000));
  for (const std::string& bytes : {png, jpeg, gif, bmp}) {
    const image_check::Findings findings = Check(bytes);
    EXPECT_THAT(Texts(findings, image_check::Finding::kError),
                Contains(HasSubstr("60000x60000 pixels")))
        << Describe(findings);
    // The refusal is a verdict on the file. A failed allocation would show up here as a resource
    // failure instead.
    EXPECT_FALSE(findings.resource_failure);
  }
  // The pixel limit applies to files that could hold the pixels.
  image_check::Limits small;
  // The test images have 96 x 64 = 6144 pixels, so a limit of 1000 refuses intact files whose data
  // would decode.
  small.max_pixels = 1000;
  EXPECT_THAT(Texts(Check(Image("png/png8_rgb.png"), small),
                    image_check::Finding::kError),
              Contains(HasSubstr("more than the limit of 1000")));
  EXPECT_THAT(Texts(Check(Image("jpeg/baseline.jpg"), small),
                    image_check::Finding::kError),
              Contains(HasSubstr("more than the limit")));
}

// Needs 4 readable bytes from at on. As in FindChunk, the casts keep a byte of 0x80 or more from
// spreading its sign.
uint32_t ReadLe32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8 |
                               static_cast<unsigned char>(bytes[at + 2]) << 16 |
                               static_cast<unsigned char>(bytes[at + 3]) << 24);
}

// The next-directory pointer of the last page of a little-endian TIFF.
size_t LastNextPointer(const std::string& tiff) {
  // Bytes 4 to 7 of the header hold the offset of the first directory.
  size_t ifd = ReadLe32(tiff, 4);
  // Ends only at a next pointer of 0, so it must be called on a file whose chain ends, never on
  // one whose directories already loop.
  while (true) {
    const size_t count = static_cast<unsigned char>(tiff[ifd]) |
                         static_cast<unsigned char>(tiff[ifd + 1]) << 8;
    // A directory is a 2-byte count, 12 bytes per entry and then the 4-byte offset of the next
    // directory: with 10 entries the pointer lies 122 bytes behind its start.
    const size_t pointer = ifd + 2 + 12 * count;
    const uint32_t next = ReadLe32(tiff, pointer);
    if (next == 0) return pointer;
    ifd = next;
  }
}

// Damage each format's own structure shows, with what is said about it.
TEST(ImageCheckTest, StructuralDamageOfEachFormat) {
  const std::string multipage = Image("tiff/multipage.tif");
  // LastNextPointer reads little-endian numbers only, so a test file in the other byte order has
  // to stop the test here.
  ASSERT_EQ(multipage.substr(0, 2), "II");
  std::string looping = multipage;
  // Copies the offset of the first directory from the header into the last page's next pointer, so
  // the chain leads back to page 1.
  looping.replace(LastNextPointer(multipage), 4, multipage.substr(4, 4));
  const std::string gif = Image("gif/anim.gif");
  std::string lossy = Image("webp/lossy.webp");
  // The replaced range and its filling are both 40 bytes, so the chunk sizes still add up and the
  // damage lies in the coded image data.
  lossy.replace(lossy.size() / 2, 40, std::string(40, '\0'));
  std::string bmp = Image("bmp/rgb24.bmp");
  // Only the height at byte 22 changes, from 63 rows to 200; the pixel data keeps its size and
  // falls short of what the header asks for.
  bmp.replace(22, 4, Le32(200));  // more rows than the file holds
  const std::string rle = Image("bmp/rle8.bmp");
  // 8 random bytes in the middle of LZW data make codes giflib decodes
  // from stale table entries without a word.
  const std::string static_gif = Image("gif/static.gif");
  const size_t middle = static_gif.size() / 2;
  const std::string stale_codes = static_gif.substr(0, middle) +
                                  RandomBytes(8, 5) +
                                  static_gif.substr(middle + 8);
  std::string jpeg_tiff = Image("tiff/jpeg.tif");
  // Zeroes 64 bytes a third into the file without moving anything, so the offsets in the directory
  // still lead to their strips.
  jpeg_tiff.replace(jpeg_tiff.size() / 3, 64, std::string(64, '\0'));
  // The directory offset in the loop case belongs to multipage.tif as it is, so that text has to
  // change if the file is made anew. The run-length case drops the last 2 bytes, which are the
  // code for the end of the bitmap.
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"TIFF directories in a loop", looping,
       "the directory at byte 18440 is named a second time"},
      {"GIF cut inside its last frame", gif.substr(0, gif.size() - 40),
       "frame 3 does not decode at row "},
      {"WebP with a zeroed range", lossy,
       "the image is damaged: its data makes a whole picture without "
       "its last 16 of "},
      {"BMP taller than its pixel data", bmp, "the pixel data needs "},
      {"GIF LZW codes beyond the table", stale_codes,
       "frame 0: an LZW code that is not in the table yet"},
      {"TIFF with a damaged JPEG strip", jpeg_tiff,
       "page 1: libtiff says 'JPEGLib: Corrupt JPEG data: "},
      {"BMP run-length data without its end code",
       rle.substr(0, rle.size() - 2), "run-length data ends at row "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const image_check::Findings findings = Check(c.bytes);
    EXPECT_THAT(Texts(findings, image_check::Finding::kError),
                Contains(StartsWith(c.error)))
        << Describe(findings);
  }
}

// A 64x40 TIFF written by libtiff: strips of 16 rows (the last one of 8)
// or 16x16 tiles, filled with a gradient.
struct TiffLayout {
  // A libtiff COMPRESSION_ value, written to the tag as it is.
  uint16_t compression;
  // PREDICTOR_NONE or PREDICTOR_HORIZONTAL in these tests.
  uint16_t predictor;
  uint16_t bits;  // 8: RGB; 4: grey
  bool tiled;
};

// libtiff writes to a temporary file, which is read back and removed, so the caller gets the bytes
// alone. If the file cannot be opened the result is "", which the check for "II" in the test
// catches.
std::string WrittenTiff(const TiffLayout& layout) {
  const std::string path = ::testing::TempDir() + "quorvel_written.tif";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) return "";
  const uint32_t width = 64, height = 40;
  // 8 bits go with three samples per pixel, any other depth with one.
  const uint16_t samples = layout.bits == 8 ? 3 : 1;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
               samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
  // The predictor belongs to the LZW and Deflate codecs, so libtiff knows its tag only once the
  // compression has been set. The two lines cannot change places.
  TIFFSetField(tiff, TIFFTAG_PREDICTOR, layout.predictor);
  if (layout.tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
  }
  // Asked for after the tags are set, as libtiff works the layout out from them. 64 x 40 gives 4 x
  // 3 = 12 tiles of 16 x 16, or 3 strips of 16, 16 and 8 rows.
  const uint32_t pieces =
      layout.tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  // The size of a full piece: for RGB 16 x 64 x 3 = 3072 bytes per strip and 16 x 16 x 3 = 768 per
  // tile; for 4-bit grey a strip is 512 bytes.
  const tmsize_t size = layout.tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
  std::vector<uint8_t> pixels(static_cast<size_t>(size));
  for (uint32_t i = 0; i < pieces; ++i) {
    for (size_t k = 0; k < pixels.size(); ++k) {
      // The piece number i shifts the pattern, so strips and tiles differ from one another: k =
      // 100 in piece 1 gives 700 + 13 + 1 = 714, stored as 202.
      pixels[k] = static_cast<uint8_t>((k * 7 + i * 13 + k / 97) & 0xff);
    }
    if (layout.tiled) {
      // Tiles are written at full size, those of the bottom row too: they stand for rows 32 to 47,
      // of which the image uses 8.
      TIFFWriteEncodedTile(tiff, i, pixels.data(), size);
    } else {
      // The last strip has 40 - 32 = 8 rows. Writing a full strip there would store more rows than
      // the image has, which the checker would have to report in a file meant to be intact.
      TIFFWriteEncodedStrip(tiff, i, pixels.data(),
                            TIFFVStripSize(tiff, i + 1 < pieces ? 16 : 8));
    }
  }
  // Closing writes the directory and flushes the file, so the bytes can be read only after it.
  TIFFClose(tiff);
  const std::string bytes = ReadFile(path);
  std::filesystem::remove(path);
  return bytes;
}

// The place of the first value of `tag` in the first directory of a
// little-endian TIFF (inside the entry: one short or long).
size_t TiffValueAt(const std::string& tiff, uint16_t tag) {
  // Looks at the first directory alone, which is the only one WrittenTiff makes.
  const size_t ifd = ReadLe32(tiff, 4);
  const size_t count = static_cast<unsigned char>(tiff[ifd]) |
                       static_cast<unsigned char>(tiff[ifd + 1]) << 8;
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    const uint16_t at =
        static_cast<uint16_t>(static_cast<unsigned char>(tiff[entry]) |
                              static_cast<unsigned char>(tiff[entry + 1]) << 8);
    // An entry is a 2-byte tag, a 2-byte type, a 4-byte count and a 4-byte value field. When the
    // values need more than 4 bytes, that field holds their offset in the file instead.
    if (at == tag) return entry + 8;
  }
  return std::string::npos;
}

// LZW and Deflate strips and tiles are decoded once, by our own reading,
// which must still find what libtiff and the count of each stream find.
TEST(ImageCheckTest, LzwAndDeflateStripsAreDecodedOnceAndChecked) {
  // Both compressions go through the same cases, as strips and as tiles when intact, and as strips
  // when damaged.
  for (const uint16_t compression :
       {uint16_t{COMPRESSION_LZW}, uint16_t{COMPRESSION_ADOBE_DEFLATE}}) {
    SCOPED_TRACE(compression == COMPRESSION_LZW ? "LZW" : "Deflate");
    for (const bool tiled : {false, true}) {
      const std::string intact =
          WrittenTiff({compression, PREDICTOR_HORIZONTAL, 8, tiled});
      // The patches below assume little-endian numbers. This also stops the test when no file
      // could be written.
      ASSERT_EQ(intact.substr(0, 2), "II");
      EXPECT_THAT(Check(intact).items, IsEmpty()) << Describe(Check(intact));
    }
    // A predictor libtiff cannot undo on 4-bit samples: the data itself
    // decodes, only libtiff's set-up of the page refuses it.
    std::string predicted =
        WrittenTiff({compression, PREDICTOR_NONE, 4, false});
    // Makes sure libtiff has written the tag although the predictor is none, as the next line
    // needs an entry to patch.
    ASSERT_NE(TiffValueAt(predicted, TIFFTAG_PREDICTOR), std::string::npos);
    // Writes the low byte of a little-endian short; the high byte is already 0.
    predicted[TiffValueAt(predicted, TIFFTAG_PREDICTOR)] = PREDICTOR_HORIZONTAL;
    // The first strip holds 32 rows where the page now has 16 per strip.
    std::string longer = WrittenTiff({compression, PREDICTOR_NONE, 8, false});
    // Rows per strip go from 16 to 8 and the height below from 40 to 20. The page still has three
    // strips (8, 8 and 4 rows), but strip 0 decodes to 16 rows, twice what is due. Both old values
    // are below 256, so patching the low byte is enough.
    longer[TiffValueAt(longer, TIFFTAG_ROWSPERSTRIP)] = 8;
    longer[TiffValueAt(longer, TIFFTAG_IMAGELENGTH)] = 20;
    // The second strip's data cut to half of it.
    std::string cut = WrittenTiff({compression, PREDICTOR_NONE, 8, false});
    // TiffValueAt gives the value field, 8 bytes into the entry; going back by 8 reaches the tag.
    const size_t counts_entry = TiffValueAt(cut, TIFFTAG_STRIPBYTECOUNTS) - 8;
    // The type at +2 says how wide each count is. libtiff may write shorts or longs, so both are
    // handled.
    const bool shorts = cut[counts_entry + 2] == TIFF_SHORT;
    // Three counts take at least 6 bytes and do not fit into the entry, so its value field holds
    // the offset of the list. The second count lies one element further, 2 or 4 bytes.
    const size_t second = ReadLe32(cut, counts_entry + 8) + (shorts ? 2 : 4);
    // ReadLe32 takes 4 bytes; for shorts the upper half is already the third count and is masked
    // off.
    const uint32_t second_count =
        shorts ? ReadLe32(cut, second) & 0xffff : ReadLe32(cut, second);
    // Two bytes are enough for longs as well: a strip has 3072 bytes before compression, so its
    // count stays below 65536 and the upper half is 0. The strip's data stays in the file, only
    // less of it is announced.
    cut.replace(second, 2, Le32(second_count / 2).substr(0, 2));
    // The rest of each message depends on the codec, so the texts end where LZW and Deflate would
    // part. The cut strip is held to its page and strip number alone.
    const struct {
      const char* name;
      std::string bytes;
      const char* error;
    } cases[] = {
        {"a predictor libtiff refuses", predicted,
         "page 1: strip 0 does not "
         "decode: libtiff says "},
        {"a strip that holds more rows than due", longer,
         "page 1: strip 0 is damaged: its data stands for "},
        {"a strip cut short", cut, "page 1: strip 1 "},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const image_check::Findings findings = Check(c.bytes);
      EXPECT_THAT(Texts(findings, image_check::Finding::kError),
                  Contains(StartsWith(c.error)))
          << Describe(findings);
    }
  }
}

// A 203x141 progressive JPEG written by libjpeg's standard script (DC and
// AC first scans with successive approximation, then the refinements of
// both) from a noisy gradient.
struct ProgressiveLayout {
  int components;     // 1 or 3
  int luma_sampling;  // 1: 4:4:4, 2: 4:2:0
  // Rows of MCUs between restart markers, as libjpeg counts them; 0 writes no markers.
  unsigned restart_rows;
};

// Returns the whole JPEG from memory. The same layout gives the same bytes in each run, as the
// noise comes from a generator with a fixed seed.
std::string WrittenProgressiveJpeg(const ProgressiveLayout& layout) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  // Null and 0 tell jpeg_mem_dest to allocate the buffer itself and to enlarge it as needed.
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&cinfo, &out, &out_size);
  // Neither 203 nor 141 is a multiple of 8 or 16, so the blocks at the right and bottom edges are
  // only partly covered: 26 x 18 luma blocks for 25.4 x 17.6.
  cinfo.image_width = 203;
  cinfo.image_height = 141;
  cinfo.input_components = layout.components;
  cinfo.in_color_space = layout.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // Needs in_color_space and overwrites the other parameters, so quality, sampling, restart and
  // progression have to follow it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  // The defaults leave the chroma factors at 1, so the luma factor alone decides: 2 in both
  // directions is 4:2:0, 1 is 4:4:4.
  cinfo.comp_info[0].h_samp_factor = layout.luma_sampling;
  cinfo.comp_info[0].v_samp_factor = layout.luma_sampling;
  cinfo.restart_in_rows = static_cast<int>(layout.restart_rows);
  // Builds the scan script from the number of components and the colour space, which therefore
  // have to be settled by now.
  jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::mt19937 random(7);
  std::vector<JSAMPLE> row(cinfo.image_width * layout.components);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (size_t i = 0; i < row.size(); ++i) {
      row[i] = static_cast<JSAMPLE>((i + cinfo.next_scanline * 2) / 3 +
                                    random() % 24);
    }
    JSAMPROW rows[] = {row.data()};
    // Moves cinfo.next_scanline on by the line written, which is what ends the loop.
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // out and out_size are final only after jpeg_finish_compress, and the buffer may have moved
  // while it grew. The string takes a copy, so the buffer can be freed.
  std::string bytes(reinterpret_cast<const char*>(out), out_size);
  std::free(out);
  return bytes;
}

// Our reading of every scan of a progressive JPEG, as the module's walk
// over its segments does it (no damage expected: false on any).
bool ReadAllScans(const std::string& jpeg,
                  image_check::ProgressiveCoefficients* coefficients) {
  const auto* data = reinterpret_cast<const uint8_t*>(jpeg.data());
  image_check::JpegTables tables;
  // Starts behind the 2-byte start-of-image marker.
  size_t position = 2;
  while (position + 2 <= jpeg.size() && data[position] == 0xFF) {
    const int marker = data[position + 1];
    // The end-of-image marker is the only way to true, so a file whose end is missing counts as
    // not read.
    if (marker == 0xD9) return true;
    if (position + 4 > jpeg.size()) return false;
    // The length counts its own 2 bytes but not the marker. The body is therefore size - 2 bytes
    // long, and the next segment starts 2 + size behind the marker.
    const size_t size =
        static_cast<size_t>(data[position + 2]) << 8 | data[position + 3];
    const uint8_t* body = data + position + 4;
    // Tables pile up in `tables` as the segments come, later ones replacing earlier ones with the
    // same number, so each scan is read with those in force at its place in the file.
    if (marker == 0xC4) image_check::ReadHuffmanTables(body, size - 2, &tables);
    if (marker == 0xDB) image_check::ReadQuantTables(body, size - 2, &tables);
    if (marker == 0xDD) tables.restart_interval = body[0] << 8 | body[1];
    if (marker == 0xC2) {
      image_check::ReadFrameComponents(body, size - 2, marker, &tables);
      // The frame header has to come before the first scan, as Start prepares the coefficients
      // from the components just read.
      if (!coefficients->Start(tables, 1u << 30)) return false;
    }
    position += 2 + size;
    // Other segments are done here. For a start-of-scan segment position now stands at the first
    // byte of coded data.
    if (marker != 0xDA) continue;
    size_t end = position;
    // The coded data ends at the first FF that starts a real marker. FF 00 is a data byte of FF,
    // and FF D0 to FF D7 are restart markers inside the scan, so both are passed over.
    while (end + 1 < jpeg.size() &&
           !(data[end] == 0xFF && data[end + 1] != 0 &&
             (data[end + 1] < 0xD0 || data[end + 1] > 0xD7))) {
      ++end;
    }
    const image_check::ScanProblem problem = image_check::ReadScan(
        data, position, end, body, size - 2, tables, coefficients);
    // Two ways to fail: the scan was not read at all, or it was read and damage was found in it.
    if (!problem.read || problem.found) return false;
    position = end;
  }
  // The walk met something other than a marker or ran out of bytes before the end-of-image marker.
  return false;
}

// The refinement scans are decoded by ourselves, so that libjpeg's
// decoding can be spared: the coefficients must be libjpeg's own, every
// one of them.
TEST(ImageCheckTest, ProgressiveCoefficientsAreLibjpegs) {
  // Maps the zigzag position to libjpeg's row-by-row position: zigzag 2 is entry 8, the first
  // coefficient of the second row. Our blocks are in zigzag order, libjpeg's arrays in natural
  // order.
  static const int kNaturalOrder[64] = {
      0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  // Colour with and without subsampled chroma and grey, then colour 4:2:0 with a restart marker
  // each MCU row and grey with one each second row.
  const ProgressiveLayout layouts[] = {
      {3, 2, 0}, {3, 1, 0}, {1, 1, 0}, {3, 2, 1}, {1, 1, 2}};
  for (const ProgressiveLayout& layout : layouts) {
    SCOPED_TRACE(::testing::Message()
                 << layout.components << " components, sampling "
                 << layout.luma_sampling << ", restart rows "
                 << layout.restart_rows);
    const std::string jpeg = WrittenProgressiveJpeg(layout);
    image_check::ProgressiveCoefficients ours;
    // Stops here if a scan was not read, as the comparison below would then look at unfinished
    // coefficients.
    ASSERT_TRUE(ReadAllScans(jpeg, &ours));
    EXPECT_TRUE(ours.consistent());
    EXPECT_TRUE(ours.WithinBounds());
    EXPECT_THAT(Check(jpeg).items, IsEmpty()) << Describe(Check(jpeg));

    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()),
                 jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    // Gives the quantized coefficients after all scans, without the inverse transform, so the
    // comparison is exact and no rounding comes in.
    jvirt_barray_ptr* theirs = jpeg_read_coefficients(&cinfo);
    size_t differences = 0, nonzero = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
      const jpeg_component_info& component = cinfo.comp_info[c];
      // height_in_blocks and width_in_blocks count the blocks that cover the component, without
      // those added to fill whole MCUs: at 4:2:0 a chroma component has 13 x 9.
      for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
        // Brings one row of blocks into memory, for reading only; blocks[0] is that row. The
        // pointer is asked for anew for each row, as an earlier one need not stay valid.
        JBLOCKARRAY blocks = (*cinfo.mem->access_virt_barray)(
            reinterpret_cast<j_common_ptr>(&cinfo), theirs[c], row, 1, FALSE);
        for (JDIMENSION column = 0; column < component.width_in_blocks;
             ++column) {
          const int16_t* block = ours.Block(c, row, column).coefficients;
          for (int k = 0; k < 64; ++k) {
            const JCOEF coefficient = blocks[0][column][kNaturalOrder[k]];
            // Counted so that the test cannot pass by comparing zeros with zeros.
            nonzero += coefficient != 0;
            differences += block[k] != coefficient;
          }
        }
      }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    EXPECT_EQ(differences, 0u);
    EXPECT_GT(nonzero, 1000u);
  }
}

// A DC refinement scan that comes twice reads as valid data (a bit for
// each block), but libjpeg calls the progression inconsistent: that must
// still be said.
TEST(ImageCheckTest, InconsistentProgressionIsStillFound) {
  // Without restart markers, so that the first FF not followed by 00 behind a scan header is the
  // end of that scan.
  const std::string jpeg = WrittenProgressiveJpeg({3, 2, 0});
  size_t scan = 0;
  size_t scan_end = 0;
  // FF DA cannot turn up inside coded data, where an FF is followed by 00, so the search goes from
  // one scan header to the next.
  for (size_t at = jpeg.find("\xff\xda"); at != std::string::npos;
       at = jpeg.find("\xff\xda", at + 2)) {
    const size_t header = static_cast<unsigned char>(jpeg[at + 2]) << 8 |
                          static_cast<unsigned char>(jpeg[at + 3]);
    const size_t components = static_cast<unsigned char>(jpeg[at + 4]);
    // Behind the marker (2), the length (2) and the component count (1) come 2 bytes per
    // component, then Ss, Se and the byte with Ah and Al: with 3 components Ss is at at + 11.
    const size_t ss = at + 5 + 2 * components;
    if (jpeg[ss] == 0 && (jpeg[ss + 2] & 0xf0) != 0) {  // Ss 0, Ah not 0
      scan = at;
      // Starts at the first byte of coded data: 2 bytes of marker plus the header length, which
      // includes its own 2 bytes.
      scan_end = jpeg.find('\xff', at + 2 + header);
      while (jpeg[scan_end + 1] == 0)
        scan_end = jpeg.find('\xff', scan_end + 2);
      break;
    }
  }
  // 0 means that no DC refinement scan was found; a real scan cannot start there, as the file
  // begins with its start-of-image marker.
  ASSERT_NE(scan, 0u);
  // Puts a second copy of the scan, header and data, right behind the first. Nothing else moves
  // relative to its neighbours, so the order of scans is the only thing wrong.
  const std::string twice = jpeg.substr(0, scan_end) +
                            jpeg.substr(scan, scan_end - scan) +
                            jpeg.substr(scan_end);
  EXPECT_THAT(Check(jpeg).items, IsEmpty());
  EXPECT_THAT(Texts(Check(twice), image_check::Finding::kError),
              Contains(StartsWith("scan data is damaged: libjpeg says "
                                  "'Inconsistent progression sequence")))
      << Describe(Check(twice));
}

TEST(ImageCheckTest, TimeBudgetEndsTheCheckWithAnError) {
  image_check::Limits none;
  // A budget of 0 is used up at once, so each file here, though intact, has to end with the time
  // error and not be passed as checked.
  none.time_budget_seconds = 0;
  for (const char* file :
       {"png/png8_rgb.png", "png/apng_anim.apng", "jpeg/progressive.jpg",
        "gif/anim.gif", "webp/anim.webp", "tiff/multipage.tif"}) {
    SCOPED_TRACE(file);
    EXPECT_THAT(Texts(Check(Image(file), none), image_check::Finding::kError),
                Contains(StartsWith("check stopped: the image takes longer")));
  }
}

// JPEG damage in the entropy-coded data that libjpeg decodes on over
// without a word is found by reading the codes ourselves.
TEST(ImageCheckTest, JpegScanDamageIsFoundAndPlaced) {
  const std::string baseline = Image("jpeg/baseline.jpg");
  const size_t sos = baseline.find("\xff\xda");
  ASSERT_NE(sos, std::string::npos);
  // The coded data starts behind the marker and the header, whose length includes its own 2 bytes.
  const size_t scan = sos + 2 +
                      (static_cast<unsigned char>(baseline[sos + 2]) << 8 |
                       static_cast<unsigned char>(baseline[sos + 3]));
  std::string zeroed = baseline;
  // 300 bytes into the coded data, so the reader has whole blocks behind it before it meets the
  // zeros. The length stays the same.
  zeroed.replace(scan + 300, 64, std::string(64, '\0'));
  const image_check::Findings findings = Check(zeroed);
  ASSERT_TRUE(findings.HasErrors()) << Describe(findings);
  EXPECT_THAT(findings.items[0].text, StartsWith("scan data of scan 1 is "
                                                 "damaged: "));
  // Damage cannot show before the first changed byte. How far behind it the codes stop making
  // sense depends on the data, so a range is checked and not one offset.
  EXPECT_GE(findings.items[0].offset, scan + 300);
  EXPECT_LT(findings.items[0].offset, baseline.size());

  // A restart marker taken out: the interval runs into the next one.
  std::string no_restart = baseline;
  // FF D0 is restart marker 0, the first one in a scan. The search starts at the coded data so
  // that no header byte is taken for it.
  const size_t rst = no_restart.find("\xff\xd0", scan);
  ASSERT_NE(rst, std::string::npos);
  no_restart.erase(rst, 2);
  EXPECT_TRUE(Check(no_restart).HasErrors()) << Describe(Check(no_restart));

  // The first (DC) scan of a progressive frame is read the same way: four
  // zeroed bytes there leave codes libjpeg takes without a word.
  std::string progressive = Image("jpeg/progressive.jpg");
  const size_t first = progressive.find("\xff\xda");
  ASSERT_NE(first, std::string::npos);
  const size_t dc_scan =
      first + 2 +
      (static_cast<unsigned char>(progressive[first + 2]) << 8 |
       static_cast<unsigned char>(progressive[first + 3]));
  // 20 bytes into the first scan, without changing the length. Exactly one error is expected from
  // it.
  progressive.replace(dc_scan + 20, 4, std::string(4, '\0'));
  EXPECT_THAT(Texts(Check(progressive), image_check::Finding::kError),
              ElementsAre("scan data of scan 1 is damaged: the bits after the "
                          "last block are not padding"));
}

// A restart marker that is missing or out of order is reported where the
// interval's data ends, the place the marker is due, however far ahead the
// reading has looked.
TEST(ImageCheckTest, MisplacedRestartMarkerIsPlacedWhereItIsDue) {
  const std::string baseline = Image("jpeg/baseline.jpg");
  const size_t sos = baseline.find("\xff\xda");
  ASSERT_NE(sos, std::string::npos);
  const size_t rst = baseline.find("\xff\xd0", sos);
  ASSERT_NE(rst, std::string::npos);
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string renumbered = baseline;
  // D3 is restart marker 3, where the count calls for marker 0.
  renumbered[rst + 1] = '\xd3';
  std::string removed = baseline;
  removed.erase(rst, 2);
  const Case cases[] = {{"renumbered", renumbered}, {"removed", removed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const image_check::Findings findings = Check(c.bytes);
    ASSERT_FALSE(findings.items.empty());
    EXPECT_THAT(findings.items[0].text,
                HasSubstr("restart marker 0 is not where the interval"));
    // The same offset holds for both copies: when the marker is erased, the data behind it moves
    // up to the place where it stood.
    EXPECT_EQ(findings.items[0].offset, rst) << Describe(findings);
  }
}

// A block libjpeg decoded from damaged data holds a coefficient no samples
// can give: the first such block is named, with the coefficient.
TEST(ImageCheckTest, CoefficientsBeyondTheSamplesAreNamed) {
  const std::string baseline = Image("jpeg/baseline.jpg");
  struct Case {
    // A byte position in baseline.jpg as it is now. If that image is made anew, offsets, bytes and
    // expected values all have to be found again.
    size_t offset;
    char byte;
    const char* text;
  };
  // The cases hit AC and DC coefficients, luma and chroma, and values of both signs. The pixel
  // given is the top left corner of the block.
  const Case cases[] = {
      {1013, '\x7f',
       "component 0 of the block at pixel 48,8 holds an AC coefficient of "
       "-4860"},
      {1048, '\x00',
       "component 1 of the block at pixel 48,0 holds an AC coefficient of "
       "-2480"},
      {1076, '\x7f',
       "component 0 of the block at pixel 48,16 holds a DC coefficient of "
       "-1175"},
      {1111, '\x7f',
       "component 0 of the block at pixel 80,0 holds a DC coefficient of "
       "2515"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string damaged = baseline;
    damaged[c.offset] = c.byte;
    // AllOf ties both parts to one finding, so an error about another block cannot supply half of
    // the match.
    EXPECT_THAT(Texts(Check(damaged), image_check::Finding::kError),
                Contains(AllOf(StartsWith("scan data is damaged: "),
                               HasSubstr(c.text))));
  }
}

// EXIF problems leave the picture intact: warnings.
TEST(ImageCheckTest, BrokenExifIsAWarning) {
  std::string exif = Image("jpeg/exif.jpg");
  // The pattern holds two zero bytes, so its length 6 is passed. Adding 6 steps over it to the
  // TIFF header that the offsets inside EXIF count from.
  const size_t tiff = exif.find("Exif\0\0", 0, 6) + 6;
  // If nothing is found, npos + 6 wraps round to 5, which is the same wrapped value this line
  // compares with.
  ASSERT_NE(tiff, std::string::npos + 6);
  std::string bad_order = exif;
  // The first letter of the byte order mark, II or MM; with X it is neither.
  bad_order[tiff] = 'X';
  std::string bad_directory = exif;
  // The directory's offset is at tiff + 4. Be32 suits either byte order: read big-endian it is
  // 32767, little-endian 0xFF7F0000, and both lie far outside.
  bad_directory.replace(tiff + 4, 4, Be32(0x7fff));  // IFD0 far outside
  for (const std::string& bytes : {bad_order, bad_directory}) {
    const image_check::Findings findings = Check(bytes);
    EXPECT_FALSE(findings.HasErrors()) << Describe(findings);
    EXPECT_THAT(Texts(findings, image_check::Finding::kWarning),
                ElementsAre(StartsWith("EXIF ")));
  }
}

// What phones write behind the picture on purpose is not reported; the
// same bytes without their announcement are.
class JpegTrailerTest : public ::testing::Test {
 protected:
  // exif.jpg with an XMP block announcing a motion photo after SOI.
  static std::string MotionPhoto() {
    // The 28 characters of the namespace and the zero byte that ends it make 29; with the length
    // given, the zero is part of the string.
    const std::string xmp =
        std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description "
        "GCamera:MotionPhoto='1' GCamera:MotionPhotoVersion='1'/>"
        "</rdf:RDF></x:xmpmeta>";
    const std::string jpeg = Image("jpeg/exif.jpg");
    // Goes in as an APP1 segment right behind the 2 bytes of SOI. Its length field counts itself,
    // hence + 2.
    return jpeg.substr(0, 2) + "\xff\xe1" + Be16(xmp.size() + 2) + xmp +
           jpeg.substr(2);
  }

  static std::string Video() {
    return ReadFile(std::string(QV_MEDIA_TESTDATA_DIR) + "/clip.mp4");
  }

  // A Samsung trailer: one data block, its directory, size and "SEFT".
  static std::string SamsungTrailer() {
    const std::string block = std::string("\0\0\x01\x0a", 4) + Le32(9) +
                              "Image_UTC_Data" + "1700000000000";
    // The directory of one block: a count of 1, then the block's type, its distance back from the
    // directory and its size. The last two are equal, as the single block lies right in front of
    // the directory.
    const std::string directory = "SEFH" + Le32(107) + Le32(1) +
                                  std::string("\0\0\x01\x0a", 4) +
                                  Le32(static_cast<uint32_t>(block.size())) +
                                  Le32(static_cast<uint32_t>(block.size()));
    // The directory's size, 24 bytes here, and "SEFT" come last, so a reader can find its way back
    // from the end of the file.
    return block + directory + Le32(static_cast<uint32_t>(directory.size())) +
           "SEFT";
  }

  // The MPF index of a file of two images: this one and second, which
  // follows it. The offsets count from the index's own TIFF header.
  static std::string WithMpfSecondImage(const std::string& second) {
    const std::string first = Image("jpeg/baseline.jpg");
    // APP2: "MPF\0", a big-endian TIFF header, one directory with the
    // entry list (tag 0xB002), then the two 16-byte entries.
    const uint32_t entries_offset = 8 + 2 + 12 + 4;
    // Length field 2, "MPF\0" 4, the 26 bytes above and two entries of 16 make 64. The marker is
    // not part of it.
    const uint32_t segment_size = 2 + 4 + entries_offset + 32;
    const uint32_t tiff_start = 2 + 4 + 4;  // after SOI, marker, length, MPF
    // The first image grows by the inserted segment, 64 bytes and its 2-byte marker, and the index
    // has to give the size after that.
    const uint32_t first_size =
        static_cast<uint32_t>(first.size()) + segment_size + 2;
    // Big-endian mark, 42, directory at 8, one entry: tag, type 7 (undefined bytes), 32 bytes,
    // their offset, and 0 for no further directory. The order must match the 26 bytes counted
    // above.
    std::string index = "MM" + Be16(42) + Be32(8) + Be16(1) + Be16(0xB002) +
                        Be16(7) + Be32(32) + Be32(entries_offset) + Be32(0);
    // The entry of this image itself: attributes, size, and an offset of 0, which stands for the
    // start of the file.
    index += Be32(0x030000) + Be32(first_size) + Be32(0) + Be32(0);
    // The second image starts at first_size in the file. Offsets count from the TIFF header at
    // byte 10, so 10 is taken off.
    index += Be32(0x020002) + Be32(static_cast<uint32_t>(second.size())) +
             Be32(first_size - tiff_start) + Be32(0);
    return first.substr(0, 2) + "\xff\xe2" + Be16(segment_size) +
           std::string("MPF\0", 4) + index + first.substr(2) + second;
  }
};

TEST_F(JpegTrailerTest, KnownTrailersAreCleanUnknownOnesAWarning) {
  const std::string motion = MotionPhoto();
  const std::string video = Video();
  // Makes sure the clip was read, as an empty video would turn the motion photo cases into tests
  // of nothing.
  ASSERT_GT(video.size(), 1000u);
  const std::string plain = Image("jpeg/exif.jpg");
  const struct {
    const char* name;
    std::string bytes;
    std::string warning;  // empty: clean
  } cases[] = {
      {"motion photo with its video", motion + video, ""},
      {"motion photo with its video and a Samsung trailer",
       motion + video + SamsungTrailer(), ""},
      {"Samsung trailer", plain + SamsungTrailer(), ""},
      {"MPF second image", WithMpfSecondImage(Image("jpeg/grey.jpg")), ""},
      {"motion photo followed by random bytes", motion + RandomBytes(2000, 3),
       "2000 bytes after the end-of-image marker"},
      {"video without the XMP announcement", plain + video,
       std::to_string(video.size()) + " bytes after the end-of-image marker"},
      {"zero padding", plain + std::string(100, '\0'),
       "100 bytes after the end-of-image marker that belong to no part of "
       "the image (all zero)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const image_check::Findings findings = Check(c.bytes);
    EXPECT_FALSE(findings.HasErrors()) << Describe(findings);
    // No expected warning means no finding of any level; otherwise exactly one warning, and no
    // error in either case.
    if (c.warning.empty()) {
      EXPECT_TRUE(findings.items.empty()) << Describe(findings);
    } else {
      EXPECT_THAT(Texts(findings, image_check::Finding::kWarning),
                  ElementsAre(StartsWith(c.warning)))
          << Describe(findings);
    }
  }
}

TEST_F(JpegTrailerTest, DamageBehindTheImageIsStillFound) {
  const std::string video = Video();
  // The motion photo's video cut short.
  const image_check::Findings cut =
      Check(MotionPhoto() + video.substr(0, video.size() / 2));
  EXPECT_THAT(Texts(cut, image_check::Finding::kError),
              ElementsAre(StartsWith("the motion photo's video that starts "
                                     "at byte ")));
  // The second image of the MPF index damaged, or cut off.
  std::string grey = Image("jpeg/grey.jpg");
  // The second half is filled up with 'x' to the old length, so the index still fits the file and
  // the error has to come from checking the second image itself.
  const image_check::Findings damaged = Check(
      WithMpfSecondImage(grey.substr(0, grey.size() / 2) +
                         std::string(grey.size() - grey.size() / 2, 'x')));
  EXPECT_THAT(Texts(damaged, image_check::Finding::kError),
              Contains(StartsWith("image 2 of the MPF index: ")))
      << Describe(damaged);
  const std::string whole = WithMpfSecondImage(grey);
  // Cuts into the second image without touching the index, whose size for it now reaches past the
  // end of the file.
  const image_check::Findings truncated =
      Check(whole.substr(0, whole.size() - grey.size() / 2));
  EXPECT_THAT(Texts(truncated, image_check::Finding::kError),
              Contains(HasSubstr("past the end of the file: truncated")))
      << Describe(truncated);
}

// Odd but intact: every pixel is there.
// A palette PNG of width x height whose pixel at (x, y) has index(x, y),
// packed at depth bits, with a palette of `colours` entries; Adam7 when
// interlaced.
template <typename Index>
std::string PalettePng(uint32_t width, uint32_t height, int depth,
                       uint32_t colours, bool interlaced, Index index) {
  struct Pass {
    uint32_t row, column, row_step, column_step;
  };
  // The seven passes of Adam7 as start row, start column and steps; without interlacing one pass
  // takes each pixel in turn.
  const std::vector<Pass> passes =
      interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4},
                                     {0, 2, 4, 4}, {2, 0, 4, 2}, {0, 1, 2, 2},
                                     {1, 0, 2, 1}}
                 : std::vector<Pass>{{0, 0, 1, 1}};
  std::string raw;
  for (const Pass& pass : passes) {
    for (uint32_t y = pass.row; y < height; y += pass.row_step) {
      std::string row(1, '\0');  // filter type None
      unsigned bits = 0;
      for (uint32_t x = pass.column; x < width; x += pass.column_step) {
        // Begins a new byte at the first pixel and whenever the last byte is full, so a row may
        // end in unused low bits, which stay 0.
        if (bits % 8 == 0) row.push_back('\0');
        // The leftmost pixel goes into the highest bits: at depth 2 the third pixel has bits = 4
        // and is shifted by 8 - 2 - 4 = 2. index must give values that fit into depth bits, or
        // they spill into the neighbour.
        row.back() = static_cast<char>(row.back() |
                                       index(x, y) << (8 - depth - bits % 8));
        bits += depth;
      }
      // A pass without a column in a narrow image has no rows at all in PNG, so the lone filter
      // byte is not stored.
      if (row.size() > 1) raw += row;
    }
  }
  // compressBound gives the largest size compress may need. size goes in as the room available and
  // comes back as the length used, to which the string is then cut.
  std::string compressed(compressBound(raw.size()), '\0');
  uLongf size = compressed.size();
  compress(reinterpret_cast<Bytef*>(compressed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  compressed.resize(size);
  // IHDR: size, depth, colour type 3 for palette, zeros for compression and filter, and 1 for
  // Adam7.
  const std::string ihdr = Be32(width) + Be32(height) +
                           static_cast<char>(depth) + '\3' + '\0' + '\0' +
                           static_cast<char>(interlaced ? 1 : 0);
  return "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", ihdr) +
         PngChunk("PLTE", std::string(3 * colours, '\x40')) +
         PngChunk("IDAT", compressed) + PngChunk("IEND", "");
}

// A BMP with a 40-byte header, `colours` palette entries and the pixel
// bytes as given (rows from the bottom unless the height is negative).
std::string PaletteBmp(int32_t width, int32_t height, uint16_t bits,
                       uint32_t compression, uint32_t colours,
                       const std::string& pixels) {
  // File header 14, info header 40 and 4 bytes per palette entry: with 4 colours the pixels start
  // at byte 70.
  const uint32_t offset = 14 + 40 + 4 * colours;
  const uint32_t size = offset + static_cast<uint32_t>(pixels.size());
  std::string bmp = "BM" + Le32(size) + Le32(0) + Le32(offset);
  // The cast stores a negative height in two's complement, so -2 becomes FE FF FF FF, which marks
  // rows stored from the top. The two bytes after the height are the plane count of 1.
  bmp += Le32(40) + Le32(static_cast<uint32_t>(width)) +
         Le32(static_cast<uint32_t>(height)) + std::string("\1\0", 2) +
         static_cast<char>(bits) + '\0' + Le32(compression) +
         Le32(static_cast<uint32_t>(pixels.size())) + Le32(2835) + Le32(2835) +
         Le32(colours) + Le32(0);
  return bmp + std::string(4 * colours, '\x20') + pixels;
}

// A pixel whose index is past the end of the palette has no colour: the
// image cannot be shown as written. Indexes of every bit depth, in every
// pixel layout (interlaced PNG, BMP rows from the bottom or the top,
// run-length runs and literal pixels), are counted; the bits that pad a row
// to whole bytes are not pixels.
TEST(ImageCheckTest, PaletteIndexesPastThePalette) {
  std::string short_png_palette = Image("png/png_palette.png");
  // Shortens PLTE to 6 bytes, which is 2 colours of 3 bytes, with a matching length and CRC; the
  // pixels keep their indexes.
  short_png_palette =
      EditChunk(short_png_palette, FindChunk(short_png_palette, "PLTE"),
                [](std::string& body) { body.resize(6); });
  std::string short_bmp_palette = Image("bmp/palette8.bmp");
  // Byte 46 is 14 + 32, the number of colours used in the info header. The palette bytes and the
  // pixel offset stay, so only the announced count falls to 2.
  short_bmp_palette.replace(46, 4, Le32(2));
  std::string short_rle_palette = Image("bmp/rle8.bmp");
  short_rle_palette.replace(46, 4, Le32(2));
  // 5 pixels of 8 bits and 3 bytes of padding per row; 3 pixels of 4 bits
  // and the low half of their second byte, then 2 bytes of padding.
  const std::string bmp8_rows = std::string("\0\7\1\2\3\xff\xff\xff", 8) +
                                std::string("\0\1\2\3\0\xff\xff\xff", 8);
  // Stored from the top these are 0, 1, 2 and 0, 1, 3. The low half of each second byte is f,
  // which must not be counted as a fourth pixel.
  const std::string bmp4_rows =
      std::string("\x01\x2f\xff\xff", 4) + std::string("\x01\x3f\xff\xff", 4);
  // In the run-length data a count and a value make a run, 0 0 ends a row, 0 1 ends the bitmap,
  // and 0 with a count of 3 or more starts literal pixels. 3 5 1 0 is thus three pixels of index 5
  // and one of 0. From the bottom, the first stored row of a 2-row image is reported as row 1,
  // from the top as row 0.
  const struct {
    const char* name;
    std::string bytes;
    const char* error;  // nullptr: clean
  } cases[] = {
      {"PNG, 8 bits, one pixel past 4 colours",
       PalettePng(6, 3, 8, 4, false,
                  [](uint32_t x, uint32_t y) {
                    return x == 2 && y == 1 ? 4 : (x + y) % 4;
                  }),
       "1 pixel uses a palette index past the 4 colours of the palette: its "
       "colour is undefined (the first: index 4 at row 1, column 2)"},
      {"PNG, 1 bit, a palette of 1 colour",
       PalettePng(11, 3, 1, 1, false,
                  [](uint32_t x, uint32_t y) { return x >= 9 && y == 2; }),
       "2 pixels use palette indexes past the 1 colours of the palette: "
       "their colour is undefined (the first: index 1 at row 2, column 9)"},
      {"PNG, 2 bits, 3 colours",
       PalettePng(
           7, 2, 2, 3, false,
           [](uint32_t x, uint32_t y) { return x == 5 && y == 0 ? 3 : x % 3; }),
       "1 pixel uses a palette index past the 3 colours of the palette: its "
       "colour is undefined (the first: index 3 at row 0, column 5)"},
      {"PNG, 4 bits, 10 colours",
       PalettePng(
           9, 4, 4, 10, false,
           [](uint32_t x, uint32_t y) { return x == 7 && y == 3 ? 15 : 9; }),
       "1 pixel uses a palette index past the 10 colours of the palette: its "
       "colour is undefined (the first: index 15 at row 3, column 7)"},
      {"PNG, 8 bits, in the middle of a wide row",
       PalettePng(
           70, 2, 8, 200, false,
           [](uint32_t x, uint32_t y) { return x == 40 && y == 1 ? 250 : x; }),
       "1 pixel uses a palette index past the 200 colours of the palette: its "
       "colour is undefined (the first: index 250 at row 1, column 40)"},
      {"PNG, 8 bits, at the end of a wide row",
       PalettePng(
           70, 2, 8, 200, false,
           [](uint32_t x, uint32_t y) { return x == 69 && y == 0 ? 200 : x; }),
       "1 pixel uses a palette index past the 200 colours of the palette: its "
       "colour is undefined (the first: index 200 at row 0, column 69)"},
      {"PNG, interlaced, 2 colours",
       PalettePng(
           9, 9, 8, 2, true,
           [](uint32_t x, uint32_t y) { return x == 3 && y == 5 ? 2 : 1; }),
       "1 pixel uses a palette index past the 2 colours of the palette: its "
       "colour is undefined (the first: index 2 at row 5, column 3)"},
      {"PNG, interlaced 1 bit, every index in the palette",
       PalettePng(13, 11, 1, 2, true,
                  [](uint32_t x, uint32_t y) { return (x ^ y) & 1; }),
       nullptr},
      {"PNG, 4 bits, an odd width: the padding nibble is no pixel",
       PalettePng(3, 2, 4, 2, false, [](uint32_t, uint32_t) { return 1; }),
       nullptr},
      {"the palette of an intact PNG cut to 2 colours", short_png_palette,
       "past the 2 colours of the palette"},
      {"BMP, 8 bits from the bottom, 4 colours, padding of 0xff",
       PaletteBmp(5, 2, 8, 0, 4, bmp8_rows),
       "1 pixel uses a palette index past the 4 colours of the palette: its "
       "colour is undefined (the first: index 7 at row 1, column 1)"},
      {"BMP, 8 bits, every index in the palette",
       PaletteBmp(5, 2, 8, 0, 4, bmp8_rows.substr(8) + bmp8_rows.substr(8)),
       nullptr},
      {"BMP, 4 bits from the top, 3 colours",
       PaletteBmp(3, -2, 4, 0, 3, bmp4_rows),
       "1 pixel uses a palette index past the 3 colours of the palette: its "
       "colour is undefined (the first: index 3 at row 1, column 2)"},
      {"BMP, 4 bits, 2 colours", PaletteBmp(3, -2, 4, 0, 2, bmp4_rows),
       "2 pixels use palette indexes past the 2 colours of the palette: "
       "their colour is undefined (the first: index 2 at row 0, column 2)"},
      {"BMP, 1 bit, 1 colour",
       PaletteBmp(10, 2, 1, 0, 1, std::string("\0\0\0\0\x80\x40\0\0", 8)),
       "2 pixels use palette indexes past the 1 colours of the palette: "
       "their colour is undefined (the first: index 1 at row 0, column 0)"},
      {"BMP, RLE8, a run past 4 colours",
       PaletteBmp(4, 2, 8, 1, 4, std::string("\3\5\1\0\0\0\4\1\0\0\0\1", 12)),
       "3 pixels use palette indexes past the 4 colours of the palette: "
       "their colour is undefined (the first: index 5 at row 1, column 0)"},
      {"BMP, RLE8 from the top, a run past 4 colours",
       PaletteBmp(4, -2, 8, 1, 4, std::string("\3\5\1\0\0\0\4\1\0\0\0\1", 12)),
       "3 pixels use palette indexes past the 4 colours of the palette: "
       "their colour is undefined (the first: index 5 at row 0, column 0)"},
      {"BMP, RLE8, a literal pixel past 4 colours",
       PaletteBmp(4, 2, 8, 1, 4,
                  std::string("\0\3\1\x09\2\0\1\0\0\0\4\1\0\0\0\1", 16)),
       "1 pixel uses a palette index past the 4 colours of the palette: its "
       "colour is undefined (the first: index 9 at row 1, column 1)"},
      {"BMP, RLE4, the second colour of a run past 2 colours",
       PaletteBmp(4, 2, 4, 2, 2, std::string("\3\x12\1\0\0\0\4\0\0\0\0\1", 12)),
       "1 pixel uses a palette index past the 2 colours of the palette: its "
       "colour is undefined (the first: index 2 at row 1, column 1)"},
      {"BMP, RLE4, a literal pixel past 2 colours",
       PaletteBmp(4, 2, 4, 2, 2,
                  std::string("\0\4\x01\x13\0\0\4\0\0\0\0\1", 12)),
       "1 pixel uses a palette index past the 2 colours of the palette: its "
       "colour is undefined (the first: index 3 at row 1, column 3)"},
      {"BMP, RLE4, 3 literal pixels: the padding nibble is no pixel",
       PaletteBmp(4, 2, 4, 2, 2,
                  std::string("\0\3\x01\x1f\1\0\0\0\4\0\0\0\0\1", 14)),
       nullptr},
      {"BMP, RLE4, every index in the palette",
       PaletteBmp(4, 2, 4, 2, 2,
                  std::string("\0\4\x01\x11\0\0\4\x10\0\0\0\1", 12)),
       nullptr},
      {"the palette of an intact BMP cut to 2 colours", short_bmp_palette,
       "past the 2 colours of the palette"},
      {"the palette of an intact RLE8 BMP cut to 2 colours", short_rle_palette,
       "past the 2 colours of the palette"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const image_check::Findings findings = Check(c.bytes);
    if (c.error == nullptr) {
      EXPECT_THAT(findings.items, IsEmpty()) << Describe(findings);
    } else {
      // Exactly one error, however many pixels are affected: the count and the first place stand
      // inside its text.
      EXPECT_THAT(Texts(findings, image_check::Finding::kError),
                  ElementsAre(HasSubstr(c.error)))
          << Describe(findings);
    }
  }
}

TEST(ImageCheckTest, WritersSlipsAreWarnings) {
  const std::string gif = Image("gif/anim.gif");
  const std::string bmp = Image("bmp/rgb24.bmp");
  // The texts are compared whole. Dropping the last byte of the GIF removes its trailer while the
  // four frames stay complete.
  const struct {
    const char* name;
    std::string bytes;
    std::string warning;
  } cases[] = {
      {"GIF without its trailer", gif.substr(0, gif.size() - 1),
       "file ends without the GIF trailer, after 4 complete frames"},
      {"a line end after a BMP", bmp + "\n",
       "1 byte after the pixel data that belongs to no part of the image"},
      {"a Windows icon named like an image",
       std::string("\0\0\1\0\1\0", 6) + RandomBytes(100, 4),
       "not checked: the file is a Windows icon, not PNG, JPEG, GIF, WebP, "
       "TIFF or BMP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const image_check::Findings findings = Check(c.bytes);
    EXPECT_FALSE(findings.HasErrors()) << Describe(findings);
    EXPECT_THAT(Texts(findings, image_check::Finding::kWarning),
                ElementsAre(c.warning));
  }
  // Three zero bytes after a BMP round its size up: no warning.
  EXPECT_TRUE(Check(bmp + std::string(3, '\0')).items.empty());
}

TEST(ImageCheckTest, NotAnImage) {
  EXPECT_THAT(Texts(Check(""), image_check::Finding::kError),
              ElementsAre("empty file"));
  EXPECT_THAT(Texts(Check(RandomBytes(300, 1)), image_check::Finding::kError),
              ElementsAre(StartsWith("not an image")));
  // The type text stays empty when no format is recognised, which the identification test at the
  // end relies on too.
  EXPECT_EQ(Check(RandomBytes(300, 1)).type_text, "");
}

// Every prefix of every intact image is an error, and none crashes, leaks
// or takes long (the sanitizer build runs this too).
TEST(ImageCheckTest, EveryTruncationIsAnError) {
  for (const IntactCase& c : kIntact) {
    const std::string bytes = Image(c.file);
    // Tries lengths 1, 98, 195 and so on up to the file's size, so the cuts fall at changing
    // places of headers, tables and coded data. The whole file is not among them.
    for (size_t length = 1; length < bytes.size(); length += 97) {
      SCOPED_TRACE(std::string(c.file) + " cut to " + std::to_string(length));
      EXPECT_TRUE(Check(bytes.substr(0, length)).HasErrors());
    }
  }
}

class ImageCheckModuleTest : public ::testing::Test {
 protected:
  // Makes a new checker for each call, so no state or setting carries over between files. section
  // is the module's settings text, such as "MaxErrors = 2".
  FileReport Test(const std::string& name, const std::string& bytes,
                  const std::string& section = "") {
    ModuleChecker checker(ModuleDir(), "ImageCheck", kPatterns, section);
    // gtest's ASSERT macros need a void function, so the failure is recorded here and an empty
    // report is returned instead.
    EXPECT_NE(checker.handle(), nullptr) << QVGetLastError();
    if (checker.handle() == nullptr) return {};
    return checker.Test(name, bytes);
  }
};

TEST_F(ImageCheckModuleTest, ReportsPlacesAndTypeTexts) {
  const FileReport clean = Test("a.png", Image("png/png_interlaced.png"));
  EXPECT_EQ(clean.errors, 0u);
  EXPECT_EQ(clean.warnings, 0u);
  // The footer's three fields: the full type text, the picture size, and the details without
  // format and size.
  EXPECT_EQ(clean.Footer(),
            "PNG, 96x64, 8-bit grey, interlaced|96x64|8-bit grey, interlaced");

  const std::string jpeg = Image("jpeg/baseline.jpg");
  const FileReport cut = Test("b.jpg", jpeg.substr(0, jpeg.size() / 2));
  EXPECT_EQ(cut.errors, 1u);
  EXPECT_THAT(
      cut.Texts(QV_FORMAT_FILE_ERROR),
      Contains(AllOf(StartsWith("E at byte "), HasSubstr("truncated"))));
  EXPECT_EQ(cut.Footer(),
            "JPEG, 96x64, baseline, 8-bit colour 4:2:0|96x64|"
            "baseline, 8-bit colour 4:2:0");

  const FileReport padded = Test("c.jpg", jpeg + std::string(10, '\0'));
  EXPECT_EQ(padded.errors, 0u);
  EXPECT_EQ(padded.warnings, 1u);
  EXPECT_THAT(padded.Texts(QV_FORMAT_FILE_WARNING),
              ElementsAre("W at byte " + std::to_string(jpeg.size()) +
                          ": 10 bytes after the end-of-image marker that "
                          "belong to no part of the image (all zero)"));

  // The format comes from the bytes, whatever the name says.
  const FileReport misnamed = Test("d.bin", Image("png/png8_rgb.png"));
  // d.bin matches the patterns, but the name names no image format.
  EXPECT_EQ(misnamed.errors, 0u);
  EXPECT_EQ(misnamed.Footer(), "PNG, 96x64, 8-bit RGB|96x64|8-bit RGB");
}

TEST_F(ImageCheckModuleTest, ErrorsBeyondMaxErrorsAreSummedUp) {
  // Every chunk's CRC damaged.
  std::string png = Image("png/png8_rgb.png");
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t size =
        static_cast<uint32_t>(static_cast<unsigned char>(png[at]) << 24 |
                              static_cast<unsigned char>(png[at + 1]) << 16 |
                              static_cast<unsigned char>(png[at + 2]) << 8 |
                              static_cast<unsigned char>(png[at + 3]));
    // Changes the first byte of the CRC, behind length, type and body. The length stays right, so
    // this loop and the checker can still walk from chunk to chunk.
    png[at + 8 + size] = static_cast<char>(png[at + 8 + size] ^ 1);
    at += 12 + size;
  }
  // With 0 the list is not cut short, so it serves as the measure for the capped run.
  const FileReport all = Test("a.png", png, "MaxErrors = 0");
  const FileReport capped = Test("a.png", png, "MaxErrors = 2");
  const std::vector<std::string> all_errors = all.Texts(QV_FORMAT_FILE_ERROR);
  // The capped list needs more than two errors to have something left to sum up, and its first two
  // are looked up below.
  ASSERT_GT(all_errors.size(), 4u);
  // The limit counts the errors shown in full, and the summing-up line comes on top: 6 errors with
  // a limit of 2 give two and "4 more".
  EXPECT_THAT(capped.Texts(QV_FORMAT_FILE_ERROR),
              ElementsAre(all_errors[0], all_errors[1],
                          "E ... " + std::to_string(all_errors.size() - 2) +
                              " more errors suppressed"));
}

TEST_F(ImageCheckModuleTest, IdentifiesByContent) {
  ModuleChecker checker(ModuleDir(), "ImageCheck", kPatterns);
  ASSERT_NE(checker.handle(), nullptr) << QVGetLastError();
  // Identify gives the same type text as the full check. For bytes that are no image, or for none
  // at all, it gives "".
  EXPECT_EQ(checker.Identify("x.jpg", Image("jpeg/progressive.jpg")),
            "JPEG, 96x64, progressive, 8-bit colour 4:4:4");
  EXPECT_EQ(checker.Identify("x.png", Image("png/apng_anim.apng")),
            "APNG, 48x32, 8-bit RGB, 4 frames");
  EXPECT_EQ(checker.Identify("x.png", RandomBytes(100, 2)), "");
  EXPECT_EQ(checker.Identify("x.png", ""), "");
}

}  // namespace
}  // namespace qv::testing
