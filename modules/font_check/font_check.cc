/*
 * Checks a font in two passes: first the container's header and table directory are walked by
 * hand, then FreeType opens the faces and loads their glyphs. CheckFont builds a FontCheck for one
 * run; KindOf names the format from the first four bytes, and that name picks the walk. The walks
 * test each offset and length against the file before reading there, and compare table checksums
 * where the format allows it. FreeType runs after the walk whatever it found, unless the signature
 * was unknown. Findings pass through one shared limit, which Finish closes before the result is
 * moved out.
 */
#include "font_check.h"

#include <ft2build.h>
#include <zlib.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <memory>
#include <utility>

namespace font_check {
namespace {

// What the `head` table's checksum adjustment makes the whole file sum to.
constexpr uint32_t kFileChecksumTarget = 0xB1B0AFBA;
// zlib inflates at most about 1032 bytes from one.
constexpr uint64_t kMaxInflation = 1032;

// Builds its switch from FreeType's own error list. Dropping the include guard lets the header be
// read again, and the three macros turn its entries into case labels that return their text.
const char* FreeTypeErrorText(FT_Error code) {
#undef FTERRORS_H_
#define FT_ERROR_START_LIST switch (code) {
#define FT_ERRORDEF(name, value, text) \
  case value:                          \
    return text;
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
  return "unknown error";
}

// Font files store numbers with the high byte first. The caller must have checked that the bytes
// are there.
uint32_t U32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
         p[3];
}
uint16_t U16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

std::string Hex32(uint32_t value) {
  // Room for "0x", eight digits and the closing zero.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// A table's tag as our messages show it, "'glyf'"; bytes that are no
// printable ASCII written as "?".
std::string TagText(const unsigned char* tag) {
  // The quotes are part of the text, so comparisons with a tag must include them, as the walks do
  // for "'head'".
  std::string text = "'";
  for (int i = 0; i < 4; ++i) {
    text.push_back(tag[i] >= 0x20 && tag[i] < 0x7f ? static_cast<char>(tag[i])
                                                   : '?');
  }
  return text + "'";
}

// The second number is the first byte behind the range: offset 100 and length 20 give "bytes 100
// to 120". 64 bits keep the sum of two 32-bit fields from wrapping.
std::string Range(uint64_t offset, uint64_t length) {
  return "bytes " + std::to_string(offset) + " to " +
         std::to_string(offset + length);
}

struct LibraryDone {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDone {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using LibraryPtr = std::unique_ptr<FT_LibraryRec_, LibraryDone>;
using FacePtr = std::unique_ptr<FT_FaceRec_, FaceDone>;

// Good for one run: Run ends in Finish, which moves the result out.
class FontCheck {
 public:
  FontCheck(const unsigned char* data, size_t length, const Settings& settings)
      : data_(data), length_(length), settings_(settings) {}

  CheckResult Run() {
    result_.kind = KindOf(data_, length_);
    if (result_.kind.empty()) {
      Add(Finding::Level::kError,
          "not a font: the file starts with no TrueType, OpenType, "
          "collection, WOFF or WOFF2 signature");
      return Finish();
    }
    if (result_.kind == "WOFF") {
      WalkWoff();
    } else if (result_.kind == "WOFF2") {
      // A WOFF2 file packs its tables into a shared compressed stream, so there are no single
      // tables to sum here. Its header is 48 bytes, with the file length at byte 8.
      CheckAnnouncedLength(8, 48);
    } else if (result_.kind == "TrueType collection") {
      WalkCollection();
    } else {
      WalkSfnt(0, "", true);
    }
    LoadWithFreeType();
    return Finish();
  }

 private:
  bool Has(uint64_t offset, uint64_t length) const {
    // Written with a subtraction because offset + length could wrap. In a file of 100 bytes,
    // offset 90 with length 10 fits and with length 11 does not; an empty range at 100 fits.
    return offset <= length_ && length <= length_ - offset;
  }

  void WalkCollection() {
    if (!Has(0, 12)) {
      Add(Finding::Level::kError,
          "the collection header (12 bytes) runs past the end of the file");
      return;
    }
    const uint32_t fonts = U32(data_ + 8);
    // Multiplied in 64 bits: 0x40000000 fonts times 4 would be 0 in 32 bits and pass the test.
    if (!Has(12, uint64_t{fonts} * 4)) {
      Add(Finding::Level::kError,
          "the collection's list of " + std::to_string(fonts) +
              " fonts runs past the end of the file (" +
              std::to_string(length_) + " bytes): the file is cut short");
      return;
    }
    for (uint32_t i = 0; i < fonts; ++i) {
      // The checksum adjustment of a font in a collection is not defined
      // over anything one can sum: it is left alone.
      WalkSfnt(U32(data_ + 12 + 4 * i), "font " + std::to_string(i) + ": ",
               false);
    }
  }

  // The offset table and table directory of one font at base.
  void WalkSfnt(uint64_t base, const std::string& face, bool whole_file) {
    if (!Has(base, 12)) {
      Add(Finding::Level::kError,
          face + "the offset table at byte " + std::to_string(base) +
              " runs past the end of the file (" + std::to_string(length_) +
              " bytes): the file is cut short");
      return;
    }
    const uint16_t tables = U16(data_ + base + 4);
    // The offset table is 12 bytes, with the number of tables at byte 4. Each directory record
    // behind it has 16 bytes: tag, checksum, offset and length.
    const uint64_t directory = base + 12;
    if (!Has(directory, uint64_t{tables} * 16)) {
      Add(Finding::Level::kError, face + "the table directory (" +
                                      Range(directory, uint64_t{tables} * 16) +
                                      ") runs past the end of the file (" +
                                      std::to_string(length_) +
                                      " bytes): the file is cut short");
      return;
    }
    // Cleared by a table that is cut off or changed; the adjustment over the whole file is judged
    // only while this holds.
    bool tables_intact = true;
    uint32_t adjustment = 0;
    bool has_head = false;
    for (uint16_t t = 0; t < tables; ++t) {
      const unsigned char* record = data_ + directory + 16 * t;
      const uint32_t stored = U32(record + 4);
      // Counted from the start of the file, in a collection too, so base is not added.
      const uint32_t offset = U32(record + 8);
      const uint32_t length = U32(record + 12);
      const std::string tag = TagText(record);
      if (!Has(offset, length)) {
        Add(Finding::Level::kError,
            face + "table " + tag + " (" + Range(offset, length) +
                ") lies past the end of the file (" + std::to_string(length_) +
                " bytes): the file is cut short");
        tables_intact = false;
        // The bytes cannot be summed, but the remaining records are still looked at, so that each
        // damaged table is named.
        continue;
      }
      uint32_t sum = TableChecksum(data_ + offset, length);
      // The adjustment is the four bytes at 8, so a shorter table has none to read.
      const bool is_head = std::string(tag) == "'head'" && length >= 12;
      if (is_head) {
        has_head = true;
        adjustment = U32(data_ + offset + 8);
        // The checksum of 'head' is defined with the adjustment taken as 0. The field is one
        // aligned word of the table, so subtracting it from the sum, modulo 2^32, has the same
        // effect as zeroing it.
        sum -= adjustment;
      }
      if (sum == stored) continue;
      // sum + adjustment is the plain sum of the table's bytes. A match shows that they are
      // unchanged, so tables_intact stays true and the whole file is still checked below.
      if (is_head && sum + adjustment == stored) {
        // In a collection the adjustment is undefined, so a checksum that
        // counts it in is no slip there.
        if (!whole_file) continue;
        Add(Finding::Level::kWarning,
            face + "table 'head' (" + Range(offset, length) +
                ") has the checksum of its bytes with the checksum "
                "adjustment counted in, " +
                Hex32(stored) +
                ": a writer's slip (the table's own bytes are intact)");
        continue;
      }
      Add(Finding::Level::kError,
          face + "table " + tag + " (" + Range(offset, length) +
              ") does not match its checksum: it sums to " + Hex32(sum) +
              ", the directory says " + Hex32(stored) + ": bytes changed");
      tables_intact = false;
    }
    // With a table changed or cut off, the file's sum would be off as well, and a second finding
    // would blame the adjustment for it.
    if (!whole_file || !has_head || !tables_intact) return;
    // The file is summed as if the adjustment were 0, and what is left to reach the target is the
    // right value. If that sum is 0x10000000, the adjustment has to be 0xA1B0AFBA.
    const uint32_t expected =
        kFileChecksumTarget - (TableChecksum(data_, length_) - adjustment);
    if (expected != adjustment) {
      Add(Finding::Level::kWarning,
          "the checksum adjustment in table 'head' is " + Hex32(adjustment) +
              ", the file needs " + Hex32(expected) +
              ": a writer's slip (every table matches its own checksum)");
    }
  }

  // The length a WOFF or WOFF2 header announces at announced_at, against
  // the file's.
  bool CheckAnnouncedLength(size_t announced_at, size_t header) {
    // False is returned just for this case, a header too short to read. A wrong length is
    // reported, but the caller goes on, so the directory can show which tables are hit.
    if (!Has(0, header)) {
      Add(Finding::Level::kError, "the " + result_.kind + " header (" +
                                      std::to_string(header) +
                                      " bytes) runs past the end of the file");
      return false;
    }
    const uint32_t announced = U32(data_ + announced_at);
    if (announced > length_) {
      Add(Finding::Level::kError,
          "the header announces " + std::to_string(announced) +
              " bytes, the file has " + std::to_string(length_) +
              ": the file is cut short");
    } else if (announced < length_) {
      // Extra bytes leave the font itself whole, hence a warning: with 1000 announced and 1004 in
      // the file, 4 bytes follow byte 1000.
      Add(Finding::Level::kWarning,
          std::to_string(length_ - announced) +
              " bytes after the end the header announces (byte " +
              std::to_string(announced) + ")");
    }
    return true;
  }

  void WalkWoff() {
    if (!CheckAnnouncedLength(8, 44)) return;
    const uint16_t tables = U16(data_ + 12);
    // The WOFF header is 44 bytes, with the number of tables at byte 12. Its records have 20
    // bytes: tag, offset, packed length, unpacked length and the checksum of the unpacked table.
    if (!Has(44, uint64_t{tables} * 20)) {
      Add(Finding::Level::kError,
          "the table directory (" + Range(44, uint64_t{tables} * 20) +
              ") runs past the end of the file (" + std::to_string(length_) +
              " bytes): the file is cut short");
      return;
    }
    for (uint16_t t = 0; t < tables; ++t) {
      const unsigned char* record = data_ + 44 + 20 * t;
      const std::string tag = TagText(record);
      const uint32_t offset = U32(record + 4);
      const uint32_t packed = U32(record + 8);
      const uint32_t unpacked = U32(record + 12);
      const uint32_t stored = U32(record + 16);
      if (!Has(offset, packed)) {
        Add(Finding::Level::kError,
            "table " + tag + " (" + Range(offset, packed) +
                ") lies past the end of the file (" + std::to_string(length_) +
                " bytes): the file is cut short");
        continue;
      }
      std::vector<unsigned char> table;
      // Equal lengths mean that the table is stored as it is, without zlib.
      if (packed == unpacked) {
        table.assign(data_ + offset, data_ + offset + packed);
      } else if (packed > unpacked ||
                 unpacked > uint64_t{packed} * kMaxInflation + 64) {
        // Refused before memory is set aside, as the length is a mere claim of the file. Ten
        // packed bytes may claim up to 10 * 1032 + 64 = 10384.
        Add(Finding::Level::kError,
            "table " + tag + " (" + Range(offset, packed) + ") claims " +
                std::to_string(unpacked) +
                " bytes unpacked, which zlib cannot give from " +
                std::to_string(packed));
        continue;
      } else {
        table.resize(unpacked);
        // Goes in as the room in the buffer and comes back as the bytes written, which is why a
        // successful call is still compared with the announced length.
        uLongf size = unpacked;
        const int inflated =
            uncompress(table.data(), &size, data_ + offset, packed);
        if (inflated != Z_OK || size != unpacked) {
          Add(Finding::Level::kError,
              "table " + tag + " (" + Range(offset, packed) +
                  ") does not decompress: " +
                  (inflated == Z_OK
                       ? "fewer bytes than announced"
                       : std::string("zlib: ") + zError(inflated)));
          continue;
        }
      }
      uint32_t sum = TableChecksum(table.data(), table.size());
      // The adjustment is left out of the sum here too.
      if (tag == "'head'" && table.size() >= 12) sum -= U32(table.data() + 8);
      if (sum != stored) {
        Add(Finding::Level::kError,
            "table " + tag + " (" + Range(offset, packed) +
                ") does not match its checksum: it sums to " + Hex32(sum) +
                ", the directory says " + Hex32(stored) + ": bytes changed");
      }
    }
  }

  void LoadWithFreeType() {
    FT_Library raw_library = nullptr;
    if (FT_Init_FreeType(&raw_library) != 0) {
      // FreeType failing to start says nothing about the font, so no finding is added.
      result_.completed = false;
      return;
    }
    // Declared before any face is held, so that it is destroyed after them: a face must not
    // outlive its library.
    const LibraryPtr library(raw_library);
    FT_Face raw_face = nullptr;
    // Index -1 asks just how many faces the file has. FreeType reads from data_ in place, so the
    // buffer must stay valid while a face is open.
    FT_Error error = FT_New_Memory_Face(
        library.get(), data_, static_cast<FT_Long>(length_), -1, &raw_face);
    if (error != 0) {
      Add(Finding::Level::kError,
          std::string("FreeType does not open the font: ") +
              FreeTypeErrorText(error));
      return;
    }
    // The temporary owner closes this face at the end of the line, once the count is read.
    const FT_Long faces = FacePtr(raw_face)->num_faces;
    for (FT_Long index = 0; index < faces; ++index) {
      const std::string face =
          faces > 1 ? "face " + std::to_string(index) + ": " : "";
      raw_face = nullptr;
      error =
          FT_New_Memory_Face(library.get(), data_,
                             static_cast<FT_Long>(length_), index, &raw_face);
      if (error != 0) {
        Add(Finding::Level::kError,
            face + "FreeType does not load it: " + FreeTypeErrorText(error));
        // One face that does not load does not keep the others from being checked; it is not
        // counted in faces.
        continue;
      }
      const FacePtr loaded(raw_face);
      ++result_.faces;
      // The report's name comes from the first face and stays empty when that one does not load.
      if (index == 0) Name(loaded.get());
      LoadGlyphs(loaded.get(), face);
    }
  }

  void Name(FT_Face face) {
    // FreeType may leave either name null. With the family missing, the style stands alone,
    // without a leading space.
    if (face->family_name != nullptr) result_.name = face->family_name;
    if (face->style_name != nullptr) {
      result_.name +=
          (result_.name.empty() ? "" : " ") + std::string(face->style_name);
    }
  }

  void LoadGlyphs(FT_Face face, const std::string& face_text) {
    // Outlines are loaded in font units: this reads the glyph data without needing a size or
    // running hinting programs.
    FT_Int32 flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING;
    // A font of bitmaps only has no outline to load unscaled: its glyphs
    // are read from its first strike.
    if (!FT_IS_SCALABLE(face)) {
      // Without a strike that can be selected there is nothing to load, and the glyphs are not
      // counted either.
      if (face->num_fixed_sizes == 0 || FT_Select_Size(face, 0) != 0) return;
      flags = FT_LOAD_DEFAULT | FT_LOAD_COLOR;
    }
    for (FT_Long glyph = 0; glyph < face->num_glyphs; ++glyph) {
      // Counted before loading, so glyphs that fail are included.
      ++result_.glyphs;
      const FT_Error error =
          FT_Load_Glyph(face, static_cast<FT_UInt>(glyph), flags);
      if (error != 0) {
        Add(Finding::Level::kError,
            face_text + "glyph " + std::to_string(glyph) +
                " does not load: " + FreeTypeErrorText(error));
      }
    }
  }

  void Add(Finding::Level level, std::string text) {
    limit_.Add(&result_.findings, level, std::move(text));
  }

  CheckResult Finish() {
    limit_.Finish(&result_.findings);
    // A member is not moved on return by itself; without std::move the findings would be copied.
    return std::move(result_);
  }

  const unsigned char* data_;
  size_t length_;
  // Has to stay declared ahead of limit_, whose initialiser reads it.
  const Settings& settings_;
  CheckResult result_;
  quorvel::FindingLimit limit_{settings_.max_findings};
};

}  // namespace

std::string KindOf(const unsigned char* data, size_t length) {
  // Too short for a signature. Run takes the empty text as "not a font" and compares the other
  // texts word for word, so a change to one of them must be made there too.
  if (length < 4) return "";
  const uint32_t signature = U32(data);
  switch (signature) {
    case 0x00010000:
    case 0x74727565:  // "true", Apple's TrueType
      return "TrueType";
    case 0x4F54544F:  // "OTTO"
      return "OpenType (CFF)";
    case 0x74746366:  // "ttcf"
      return "TrueType collection";
    case 0x774F4646:  // "wOFF"
      return "WOFF";
    case 0x774F4632:  // "wOF2"
      return "WOFF2";
    default:
      return "";
  }
}

uint32_t TableChecksum(const unsigned char* data, size_t length) {
  uint32_t sum = 0;
  size_t at = 0;
  // Adds big-endian words and lets the sum wrap modulo 2^32, as the format defines it.
  for (; at + 4 <= length; at += 4) sum += U32(data + at);
  if (at < length) {
    // A last piece of one to three bytes is filled up with zeros: 01 02 03 04 05 sums to
    // 0x01020304 + 0x05000000 = 0x06020304.
    unsigned char last[4] = {0, 0, 0, 0};
    for (size_t i = 0; at + i < length; ++i) last[i] = data[at + i];
    sum += U32(last);
  }
  return sum;
}

CheckResult CheckFont(const unsigned char* data, size_t length,
                      const Settings& settings) {
  return FontCheck(data, length, settings).Run();
}

}  // namespace font_check
