// The top-level boxes of a HEIF file (ISO/IEC 14496-12's box syntax).
#include <algorithm>
#include <cstring>

#include "heif_check.h"

namespace heif_check {
namespace {

// Reads the outermost structure of a HEIF file straight from a byte buffer, without libheif. One
// entry point derives the file's kind from the brands in its leading 'ftyp' box; the other steps
// from box to box by their announced sizes and appends findings on the layout. Both decode
// big-endian numbers through the small readers here, which check no bounds, so the caller must
// first make sure that the bytes are there. No state is kept between calls.
uint32_t U32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
         p[3];
}
uint64_t U64(const unsigned char* p) {
  return uint64_t{U32(p)} << 32 | U32(p + 4);
}

// Bytes outside printable ASCII become '?', so a damaged type can be put into a finding's text: 6d
// 64 61 00 gives "mda?". Printable types come through unchanged, which is what lets the walk
// compare them with "ftyp" and "meta".
std::string TypeText(const unsigned char* type) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    text.push_back(
        type[i] >= 0x20 && type[i] < 0x7f ? static_cast<char>(type[i]) : '?');
  }
  return text;
}

bool IsBrand(const unsigned char* brand, const char* name) {
  return std::memcmp(brand, name, 4) == 0;
}

// The kind a brand names, "" for a brand of no kind.
std::string KindOfBrand(const unsigned char* brand) {
  for (const char* heic : {"heic", "heix", "heim", "heis", "hevc", "hevx"}) {
    if (IsBrand(brand, heic)) return "HEIC";
  }
  if (IsBrand(brand, "avif") || IsBrand(brand, "avis")) return "AVIF";
  if (IsBrand(brand, "mif1") || IsBrand(brand, "msf1")) return "HEIF";
  return "";
}

}  // namespace

std::string KindOf(const unsigned char* data, size_t length) {
  if (length < 16 || std::memcmp(data + 4, "ftyp", 4) != 0) return "";
  // The announced size is capped at the buffer, so the brand loop cannot read past the data.
  const uint64_t box = std::min<uint64_t>(U32(data), length);
  if (box < 16) return "";
  std::string kind = KindOfBrand(data + 8);
  // A generic major brand: the compatible brands name the coding.
  for (uint64_t at = 16; at + 4 <= box; at += 4) {
    // The scan starts at 16 because bytes 12 to 15 hold the minor version, not a brand. HEIC or
    // AVIF, once found, stays; HEIF gives way to a later, more specific brand. Major "mif1" with
    // compatible "mif1" and "heic" goes HEIF, HEIF, HEIC.
    const std::string compatible = KindOfBrand(data + at);
    if (kind.empty() || (kind == "HEIF" && !compatible.empty())) {
      kind = compatible.empty() ? kind : compatible;
    }
  }
  return kind;
}

std::vector<Box> WalkBoxes(const unsigned char* data, size_t length,
                           std::vector<Finding>* findings) {
  std::vector<Box> boxes;
  uint64_t at = 0;
  while (at < length) {
    const uint64_t left = length - at;
    // Zeros to the end are padding, not a box "to the end of the file".
    if (left < 8 || std::all_of(data + at, data + length,
                                [](unsigned char b) { return b == 0; })) {
      break;
    }
    Box box;
    box.offset = at;
    box.type = TypeText(data + at + 4);
    uint64_t size = U32(data + at);
    uint64_t header = 8;
    // Size 1 means that the real size follows the type as 64 bits, which makes the header 16 bytes
    // long instead of 8.
    if (size == 1) {
      if (left < 16) break;
      size = U64(data + at + 8);
      header = 16;
    } else if (size == 0) {
      size = left;  // the last box, to the end of the file
    }
    // This also guarantees progress: each box passed moves the position by at least 8 bytes, so
    // the loop ends.
    if (size < header) {
      // No box: what follows the last one is judged below.
      break;
    }
    box.size = size;
    // Comparing with the bytes left, rather than adding to the position, keeps a huge 64-bit size
    // from wrapping around. The walk ends here, so the checks for trailing bytes, 'ftyp' and
    // 'meta' are not made for such a file.
    if (size > left) {
      findings->push_back(
          {Finding::Level::kError,
           "box '" + box.type + "' at byte " + std::to_string(at) +
               " announces " + std::to_string(size) + " bytes, the file has " +
               std::to_string(left) +
               " from there: the file is cut short, or the size is damaged"});
      boxes.push_back(box);
      return boxes;
    }
    boxes.push_back(box);
    at += size;
  }
  if (at < length) {
    const uint64_t rest = length - at;
    const bool zeros = std::all_of(data + at, data + length,
                                   [](unsigned char b) { return b == 0; });
    findings->push_back(
        {Finding::Level::kWarning,
         zeros
             ? std::to_string(rest) + " zero bytes after the last box (byte " +
                   std::to_string(at) +
                   "): padding, a writer's slip; the images are whole"
             : std::to_string(rest) + " bytes after the last box (byte " +
                   std::to_string(at) + ") that form no box: trailing data"});
  }
  if (boxes.empty() || boxes.front().type != "ftyp") {
    findings->push_back({Finding::Level::kError,
                         "the file does not start with a file type box "
                         "('ftyp'): no HEIF file"});
  } else if (std::none_of(boxes.begin(), boxes.end(),
                          [](const Box& box) { return box.type == "meta"; })) {
    findings->push_back({Finding::Level::kError,
                         "the file holds no 'meta' box, which lists its "
                         "images: no image can be read"});
  }
  return boxes;
}

}  // namespace heif_check
