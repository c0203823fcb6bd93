/*
 * Checks the bytes of a Windows icon or cursor held in memory and returns what it found as a list.
 * CheckIcon runs one IconCheck object: Run reads the header, makes sure the whole directory is
 * there, then hands its entries in turn to CheckImage, which places the image in the file and
 * passes it on as a PNG or as a bitmap. PNG images go through the PNG checker of image_check,
 * while bitmaps are judged by the numbers in their header alone. Findings go through a shared
 * limit that Finish closes, so the ways out of Run end there. KindOf and LooksLikeIcon work
 * without that object and serve to recognise a file.
 */
#include "icon_check.h"

#include <utility>

#include "image_checks.h"

namespace icon_check {
namespace {

// Three 16-bit fields: a zero, the type (1 or 2) and the number of images.
constexpr size_t kHeader = 6;
// Within an entry the code reads width and height at bytes 0 and 1, a zero at 3, the hot spot at 4
// and 6, the image's length at 8 and its offset at 12.
constexpr size_t kEntry = 16;
// Directory entries whose sizes the type text lists.
constexpr size_t kListedSizes = 8;
// Larger sides are no icon's: a header that claims them is damaged.
constexpr uint32_t kMaxSide = 1 << 16;

uint16_t U16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// Each byte is widened before its shift: as a plain int, a top byte of 128 or more would be
// shifted into the sign bit.
uint32_t U32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

// The second number is the first byte after the range: offset 22 and length 40 give "bytes 22 to
// 62". The 64-bit parameters keep the sum of two 32-bit values from wrapping.
std::string Range(uint64_t offset, uint64_t length) {
  return "bytes " + std::to_string(offset) + " to " +
         std::to_string(offset + length);
}

std::string Size(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Bytes of one row of pixels, padded to 32 bits.
uint64_t RowBytes(uint64_t width, uint64_t bits) {
  // Ten pixels of 24 bits are 240 bits: 271 / 32 gives 8 words, so 32 bytes where the pixels alone
  // take 30.
  return (width * bits + 31) / 32 * 4;
}

// Good for one run, since Finish moves the result out. It keeps a pointer to the data and a
// reference to the settings, so both must outlive it.
class IconCheck {
 public:
  IconCheck(const unsigned char* data, size_t length, const Settings& settings)
      : data_(data), length_(length), settings_(settings) {}

  CheckResult Run() {
    result_.kind = KindOf(data_, length_);
    if (result_.kind.empty()) {
      Add(Finding::Level::kError,
          "not an icon: the file starts with no ICO or CUR directory");
      return Finish();
    }
    const uint16_t images = U16(data_ + 4);
    // One image ends the directory at byte 22, three at byte 54. Images may not start before this
    // point.
    const uint64_t directory_end = kHeader + uint64_t{images} * kEntry;
    if (directory_end > length_) {
      Add(Finding::Level::kError,
          "the directory of " + std::to_string(images) + " images (" +
              Range(kHeader, directory_end - kHeader) +
              ") runs past the end of the file (" + std::to_string(length_) +
              " bytes): the file is cut short");
      // No entry is read from a cut directory, as its entries may lie beyond the buffer.
      return Finish();
    }
    for (uint16_t i = 0; i < images; ++i) {
      CheckImage(i, data_ + kHeader + kEntry * i, directory_end);
    }
    return Finish();
  }

 private:
  // The order matters: the range checks return early, so the checks after them can read size bytes
  // from offset without testing again.
  void CheckImage(uint16_t index, const unsigned char* entry,
                  uint64_t directory_end) {
    ++result_.images;
    const uint32_t width = entry[0] == 0 ? 256 : entry[0];
    const uint32_t height = entry[1] == 0 ? 256 : entry[1];
    const uint32_t size = U32(entry + 8);
    const uint32_t offset = U32(entry + 12);
    const std::string name = "image " + std::to_string(index + 1) + " (" +
                             Size(width, height) + ", " + Range(offset, size) +
                             ")";
    // This runs before the range checks, because ListSize names damaged entries too, and so it
    // needs bounds of its own. Testing offset against length_ first keeps the subtraction from
    // wrapping.
    const bool png = size >= 8 && offset <= length_ && length_ - offset >= 8 &&
                     image_check::SniffFormat(data_ + offset, 8) ==
                         image_check::Format::kPng;
    ListSize(width, height, png);
    if (size == 0) {
      Add(Finding::Level::kError, name + " is empty");
      return;
    }
    if (offset < directory_end) {
      Add(Finding::Level::kError,
          name + " starts inside the directory, which ends at byte " +
              std::to_string(directory_end));
      return;
    }
    // Compared by subtraction, because offset + size is a 32-bit sum that could wrap round to a
    // small number and pass.
    if (offset > length_ || size > length_ - offset) {
      Add(Finding::Level::kError, name + " lies past the end of the file (" +
                                      std::to_string(length_) +
                                      " bytes): the file is cut short");
      return;
    }
    if (result_.kind == "CUR") CheckHotSpot(name, entry, width, height);
    if (png) {
      CheckPng(name, data_ + offset, size, width, height);
    } else {
      CheckBitmap(name, data_ + offset, size, width, height);
    }
  }

  // A cursor's entry gives its hot spot where an icon's gives planes and
  // bits per pixel.
  void CheckHotSpot(const std::string& name, const unsigned char* entry,
                    uint32_t width, uint32_t height) {
    const uint16_t x = U16(entry + 4);
    const uint16_t y = U16(entry + 6);
    // Positions count from 0, so in a 32x32 cursor 31 is the last one inside.
    if (x < width && y < height) return;
    Add(Finding::Level::kWarning,
        name + ": its hot spot (" + std::to_string(x) + ", " +
            std::to_string(y) + ") lies outside the " + Size(width, height) +
            " image: a writer's slip, the image itself is whole");
  }

  // Decodes with the default limits of image_check. Notes are dropped, and the offsets in the
  // texts count from the start of the image, not of the file.
  void CheckPng(const std::string& name, const unsigned char* image,
                size_t size, uint32_t width, uint32_t height) {
    const image_check::Findings found =
        image_check::CheckPng(image, size, image_check::Limits());
    for (const image_check::Finding& item : found.items) {
      if (item.level == image_check::Finding::kNote) continue;
      Add(item.level == image_check::Finding::kError ? Finding::Level::kError
                                                     : Finding::Level::kWarning,
          name + ", PNG, at byte " + std::to_string(item.offset) +
              " of the image: " + item.text);
    }
    // A PNG has its width at byte 16 and its height at byte 20, behind the signature and the IHDR
    // chunk's length and type, so 24 bytes are needed to read both.
    if (size >= 24) {
      const auto big_endian = [&](size_t at) {
        return uint32_t{image[at]} << 24 | uint32_t{image[at + 1]} << 16 |
               uint32_t{image[at + 2]} << 8 | image[at + 3];
      };
      SameSize(name, width, height, big_endian(16), big_endian(20), "PNG");
    }
  }

  // An icon's bitmap starts straight at its info header, without the "BM" file header. The checks
  // go from the header's size to its fields and then to the bytes they call for, each relying on
  // the ones before.
  void CheckBitmap(const std::string& name, const unsigned char* image,
                   size_t size, uint32_t width, uint32_t height) {
    // The reads for a 12-byte header reach byte 11, so this covers them.
    if (size < 12) {
      Add(Finding::Level::kError, name + " holds " + std::to_string(size) +
                                      " bytes, too few for a bitmap header");
      return;
    }
    const uint32_t header = U32(image);
    const bool core = header == 12;
    if (!core && header != 40 && header != 52 && header != 56 &&
        header != 108 && header != 124) {
      Add(Finding::Level::kError,
          name + " is neither PNG nor a bitmap: its header size is " +
              std::to_string(header));
      return;
    }
    // Past this point the fields can be read without further tests: the last one needed, the
    // colour count, ends at byte 36 of a header of at least 40.
    if (header > size) {
      Add(Finding::Level::kError, name + ": its bitmap header of " +
                                      std::to_string(header) +
                                      " bytes is longer than the image");
      return;
    }
    // The 12-byte header has unsigned 16-bit sides, the longer ones signed 32-bit sides; the
    // signed type lets a negative one be seen and refused.
    const int64_t bitmap_width =
        core ? U16(image + 4) : static_cast<int32_t>(U32(image + 4));
    const int64_t both_heights =
        core ? U16(image + 6) : static_cast<int32_t>(U32(image + 8));
    const uint32_t bits = U16(image + (core ? 10 : 14));
    const uint32_t compression = core ? 0 : U32(image + 16);
    // The height covers colour and mask rows, so the least is 2 and the bound is twice kMaxSide.
    // These bounds also keep the size sums below far from overflowing 64 bits.
    if (bitmap_width <= 0 || bitmap_width > kMaxSide || both_heights < 2 ||
        both_heights > 2 * int64_t{kMaxSide}) {
      Add(Finding::Level::kError,
          name + ": the bitmap header gives an impossible size, " +
              std::to_string(bitmap_width) + " by " +
              std::to_string(both_heights) + " (colour and mask rows)");
      return;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
        bits != 32) {
      Add(Finding::Level::kError, name + ": the bitmap header gives " +
                                      std::to_string(bits) +
                                      " bits per pixel, which no bitmap has");
      return;
    }
    // The header's height counts the colour rows and the mask rows.
    const uint64_t rows = static_cast<uint64_t>(both_heights) / 2;
    // A mismatch is a warning and the check goes on, since the sums below use the bitmap's own
    // size.
    SameSize(name, width, height, static_cast<uint32_t>(bitmap_width),
             static_cast<uint32_t>(rows), "bitmap");
    // Compressed bitmaps have no size one can work out from the header.
    if (compression != 0 && compression != 3) return;
    uint64_t colours = 0;
    if (bits <= 8) {
      const uint32_t used = core ? 0 : U32(image + 32);
      // A count of 0 means a full palette, so it passes here and becomes 16 colours at 4 bits.
      if (used > (1u << bits)) {
        Add(Finding::Level::kError,
            name + ": the bitmap header gives " + std::to_string(used) +
                " colours, more than the " + std::to_string(1u << bits) +
                " of " + std::to_string(bits) +
                " bits per pixel: the header is damaged");
        return;
      }
      colours = used != 0 ? used : (1u << bits);
    }
    // With a 40-byte header the three colour masks follow it and take 12 bytes; the longer headers
    // hold them inside.
    const uint64_t masks = compression == 3 && header == 40 ? 12 : 0;
    // A 32x32 icon of 4 bits with a 40-byte header needs 40 + 16 * 4 + 16 * 32 = 616 bytes. Its
    // mask adds 4 * 32 = 128, which makes 744.
    const uint64_t pixels =
        header + colours * (core ? 3 : 4) + masks +
        RowBytes(static_cast<uint64_t>(bitmap_width), bits) * rows;
    const uint64_t mask =
        RowBytes(static_cast<uint64_t>(bitmap_width), 1) * rows;
    const std::string what = name + ", " + std::to_string(bits) + "-bit bitmap";
    // In that example 600 bytes are an error and 700 a warning of 44 missing mask bytes; bytes
    // beyond 744 are not mentioned.
    if (size < pixels) {
      Add(Finding::Level::kError,
          what + ": its header and pixels need " + std::to_string(pixels) +
              " bytes, the directory gives " + std::to_string(size) +
              ": pixels are missing");
    } else if (size < pixels + mask) {
      Add(Finding::Level::kWarning,
          what + ": the transparency mask is " +
              std::to_string(pixels + mask - size) +
              " bytes short: a writer's slip, every colour pixel is there");
    }
  }

  // Each side is judged by itself: a 512x512 image fits an entry of 256x256, while a 64x64 image
  // under an entry of 48x48 gives a warning.
  void SameSize(const std::string& name, uint32_t width, uint32_t height,
                uint32_t image_width, uint32_t image_height, const char* kind) {
    // 0 in the directory stands for 256, and for anything larger too.
    const bool fits =
        (image_width == width || (width == 256 && image_width > 256)) &&
        (image_height == height || (height == 256 && image_height > 256));
    if (fits) return;
    Add(Finding::Level::kWarning, name + ": the directory says " +
                                      Size(width, height) + ", the " + kind +
                                      " is " + Size(image_width, image_height));
  }

  // CheckImage has already counted this image, so the ninth adds the dots and later ones add
  // nothing.
  void ListSize(uint32_t width, uint32_t height, bool png) {
    if (result_.images > kListedSizes) {
      if (result_.images == kListedSizes + 1) result_.sizes += ", ...";
      return;
    }
    result_.sizes += (result_.sizes.empty() ? "" : ", ") + Size(width, height) +
                     (png ? " (PNG)" : "");
  }

  void Add(Finding::Level level, std::string text) {
    limit_.Add(&result_.findings, level, std::move(text));
  }

  // Call it once, last: it closes the limit's account before the list is handed over, and leaves
  // result_ moved from.
  CheckResult Finish() {
    limit_.Finish(&result_.findings);
    return std::move(result_);
  }

  const unsigned char* data_;
  size_t length_;
  const Settings& settings_;
  CheckResult result_;
  // Must stay declared below settings_, which its initialiser reads.
  quorvel::FindingLimit limit_{settings_.max_findings};
};

}  // namespace

// The length is tested first, so a shorter buffer is not read. A directory of no images counts as
// neither kind.
std::string KindOf(const unsigned char* data, size_t length) {
  if (length < kHeader || U16(data) != 0 || U16(data + 4) == 0) return "";
  switch (U16(data + 2)) {
    case 1:
      return "ICO";
    case 2:
      return "CUR";
    default:
      return "";
  }
}

bool LooksLikeIcon(const unsigned char* data, size_t length) {
  if (KindOf(data, length).empty() || length < kHeader + kEntry) return false;
  const uint64_t directory_end = kHeader + uint64_t{U16(data + 4)} * kEntry;
  // With one image the offset must be 22 or more. It is not held against the length, so a file cut
  // short is still recognised and CheckIcon can report the damage.
  return data[kHeader + 3] == 0 && U32(data + kHeader + 12) >= directory_end &&
         U32(data + kHeader + 8) > 0;
}

CheckResult CheckIcon(const unsigned char* data, size_t length,
                      const Settings& settings) {
  return IconCheck(data, length, settings).Run();
}

}  // namespace icon_check
