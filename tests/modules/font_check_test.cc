// FontCheck on the fonts of testdata/fonts (scripts/make-test-fonts.py) and
// on byte edits of them: its checks called directly, and the module through
// a real checker.
#include "font_check.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/module_checker.h"
#include "modules/module_test_support.h"

namespace qv::testing {
namespace {

using font_check::CheckResult;
using font_check::Finding;
using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string Fixture(const std::string& name) {
  return ReadFile(std::string(QV_FONT_TESTDATA_DIR) + "/" + name);
}

CheckResult Check(const std::string& bytes,
                  const font_check::Settings& settings = {}) {
  return font_check::CheckFont(
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
      settings);
}

// Font files store their numbers big-endian; PutU32 is the writing counterpart.
uint32_t U32(const std::string& bytes, size_t at) { return GetBe32(bytes, at); }

void PutU32(std::string* bytes, size_t at, uint32_t value) {
  PutBe(bytes, at, value, 4);
}

// Uses the checksum function under test, so edited fonts fit by that function's own reckoning.
// What it computes is pinned apart from this, with fixed numbers, in
// TableChecksumPadsTheLastWordWithZeros.
uint32_t Sum(const std::string& bytes, size_t at, size_t length) {
  return font_check::TableChecksum(
      reinterpret_cast<const unsigned char*>(bytes.data()) + at, length);
}

struct Table {
  // Where the table's 16-byte directory entry starts: tag, checksum at +4, offset at +8, length at
  // +12. Tests write to record + 4 to change a stored checksum.
  size_t record = 0;
  // Counted from the start of the file, not from the end of the directory.
  size_t offset = 0;
  size_t length = 0;
};

// The directory entry of a table of a single TrueType or OpenType font.
Table Find(const std::string& font, const std::string& tag) {
  // The number of tables is in bytes 4 and 5. The casts matter where char is signed: a byte from
  // 0x80 up would become negative and spoil the sum of bits.
  const size_t tables = static_cast<unsigned char>(font[4]) << 8 |
                        static_cast<unsigned char>(font[5]);
  for (size_t t = 0; t < tables; ++t) {
    // Entries follow the 12-byte header, 16 bytes each: the third starts at 44. A directory of ten
    // tables ends at 172, the number in the messages below.
    const size_t record = 12 + 16 * t;
    if (font.compare(record, 4, tag) == 0) {
      return {record, U32(font, record + 8), U32(font, record + 12)};
    }
  }
  // Marks the test as failed but doesn't stop it; the caller goes on with a record of zeros.
  ADD_FAILURE() << "no table " << tag;
  return {};
}

// Gives every table its checksum again and the file its checksum
// adjustment, as a font editor that writes damaged data would.
std::string Reseal(std::string font) {
  const Table head = Find(font, "head");
  // The checksum of head and the sum over the file are both defined with the adjustment at zero,
  // so it has to be cleared before either is taken.
  PutU32(&font, head.offset + 8, 0);
  const size_t tables = static_cast<unsigned char>(font[4]) << 8 |
                        static_cast<unsigned char>(font[5]);
  for (size_t t = 0; t < tables; ++t) {
    const size_t record = 12 + 16 * t;
    // Writes just to the directory, which is no part of a table, so the order of the tables
    // doesn't matter.
    PutU32(&font, record + 4,
           Sum(font, U32(font, record + 8), U32(font, record + 12)));
  }
  // Has to come last, since the sum covers the checksums written above. Afterwards the whole file
  // sums to 0xB1B0AFBA, in arithmetic that wraps at 32 bits. The checksum of head stays as it was
  // taken, with zero here.
  PutU32(&font, head.offset + 8, 0xB1B0AFBA - Sum(font, 0, font.size()));
  return font;
}

TEST(FontCheckTest, IntactFontsAreClean) {
  const struct {
    const char* name;
    const char* kind;
    size_t faces;
    // Summed over all faces: the collection has 2 faces of 3 glyphs, so 6.
    size_t glyphs;
    const char* family;
  } cases[] = {
      {"test.ttf", "TrueType", 1, 3, "Quorvel Test Regular"},
      {"bold.ttf", "TrueType", 1, 3, "Quorvel Test Bold"},
      {"test.otf", "OpenType (CFF)", 1, 3, "Quorvel Test Regular"},
      {"test.ttc", "TrueType collection", 2, 6, "Quorvel Test Regular"},
      {"test.woff", "WOFF", 1, 3, "Quorvel Test Regular"},
      {"test.woff2", "WOFF2", 1, 3, "Quorvel Test Regular"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckResult result = Check(Fixture(c.name));
    // The empty list is required, so even a warning fails; the first finding is printed to show
    // which.
    EXPECT_THAT(result.findings, IsEmpty())
        << (result.findings.empty() ? "" : result.findings[0].text);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.faces, c.faces);
    EXPECT_EQ(result.glyphs, c.glyphs);
    EXPECT_EQ(result.name, c.family);
  }
}

TEST(FontCheckTest, TableChecksumPadsTheLastWordWithZeros) {
  // Two whole words and half of a third. FF FF counts as 0xFFFF0000, and 0x80000001 + 0xFFFF0000
  // wraps to 0x7FFF0001.
  const unsigned char bytes[] = {0, 0, 0, 1, 0x80, 0, 0, 0, 0xFF, 0xFF};
  EXPECT_EQ(font_check::TableChecksum(bytes, 4), 1u);
  EXPECT_EQ(font_check::TableChecksum(bytes, 8), 0x80000001u);
  EXPECT_EQ(font_check::TableChecksum(bytes, 10), 0x80000001u + 0xFFFF0000u);
  EXPECT_EQ(font_check::TableChecksum(bytes, 0), 0u);
}

// Damage is an error that names the table and its bytes; a writer's slip
// with every table intact is a warning that says so.
TEST(FontCheckTest, DamageIsAnErrorAndAWritersSlipAWarning) {
  const std::string ttf = Fixture("test.ttf");
  const std::string woff = Fixture("test.woff");
  const std::string woff2 = Fixture("test.woff2");
  // Taken from the intact font; the offsets hold for the edited copies too, since those edits keep
  // the length.
  const Table glyf = Find(ttf, "glyf");
  const Table head = Find(ttf, "head");

  std::string glyf_changed = ttf;
  // Byte 12 is the top byte of a 32-bit word, so setting this bit adds 0x40000000 to the sum:
  // 0x827B814E in the directory becomes 0xC27B814E, the two numbers expected below.
  glyf_changed[glyf.offset + 12] ^= 0x40;
  std::string adjustment_off = ttf;
  // The checksum of head leaves the adjustment out, so every table still matches and the change
  // counts as a writer's slip.
  PutU32(&adjustment_off, head.offset + 8, U32(ttf, head.offset + 8) + 1);
  // The head table's checksum taken with the adjustment counted in, and the
  // adjustment made to fit: a slip some writers make.
  std::string head_slip = ttf;
  // Sum takes the bytes as they are, adjustment included, while the directory should hold the sum
  // with that field at zero. Just the stored checksum changes, not the table.
  PutU32(&head_slip, head.record + 4, Sum(ttf, head.offset, head.length));
  // Glyph 1 (from byte 24 of glyf) claiming 32767 contours, with every
  // checksum made to fit: only loading the outline finds it.
  std::string glyph_resealed = ttf;
  glyph_resealed[glyf.offset + 24] = 0x7F;
  glyph_resealed[glyf.offset + 25] = static_cast<char>(0xFF);
  // Without this the change would be reported as a checksum mismatch, and the case wouldn't show
  // that outlines are loaded.
  glyph_resealed = Reseal(glyph_resealed);
  std::string woff_glyf_changed = woff;
  // The middle of the file lies in compressed data, where a change may break the decompression or
  // just alter its output; so the check at the end accepts either message.
  woff_glyf_changed[woff.size() / 2] ^= 0x55;
  std::string woff_longer = woff + std::string(5, '\0');

  // The cut at 500 falls inside glyf (460 to 536), and name and post lie wholly behind it, so
  // three tables are named. The cut at 100 falls inside the directory, which needs 172 bytes.
  const struct {
    const char* what;
    std::string font;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
  } cases[] = {
      {"cut inside the tables",
       ttf.substr(0, 500),
       {"table 'glyf' (bytes 460 to 536) lies past the end of the file (500 "
        "bytes): the file is cut short",
        "table 'name' (bytes 536 to 647) lies past the end of the file (500 "
        "bytes): the file is cut short",
        "table 'post' (bytes 648 to 688) lies past the end of the file (500 "
        "bytes): the file is cut short"},
       {}},
      {"cut inside the directory",
       ttf.substr(0, 100),
       {"the table directory (bytes 12 to 172) runs past the end of the file "
        "(100 bytes): the file is cut short",
        "FreeType does not open the font: invalid stream operation"},
       {}},
      {"a byte of glyf changed",
       glyf_changed,
       {"table 'glyf' (bytes 460 to 536) does not match its checksum: it "
        "sums to 0xC27B814E, the directory says 0x827B814E: bytes changed"},
       {}},
      {"the checksum adjustment off by one",
       adjustment_off,
       {},
       {"the checksum adjustment in table 'head' is " +
        [&] {
          // Room for "0x", eight digits and the terminating NUL. The value is formatted from the
          // font itself, so the text follows the fixture.
          char text[11];
          std::snprintf(text, sizeof text, "0x%08X",
                        U32(adjustment_off, head.offset + 8));
          return std::string(text);
        }() +
        ", the file needs " +
        [&] {
          char text[11];
          std::snprintf(text, sizeof text, "0x%08X", U32(ttf, head.offset + 8));
          return std::string(text);
        }() +
        ": a writer's slip (every table matches its own checksum)"}},
      {"a glyph that does not load",
       glyph_resealed,
       {"glyph 1 does not load: array allocation size too large"},
       {}},
      {"WOFF cut short",
       woff.substr(0, 300),
       {"the header announces 628 bytes, the file has 300: the file is cut "
        "short"},
       {}},
      {"WOFF2 cut short",
       woff2.substr(0, 200),
       {"the header announces 316 bytes, the file has 200: the file is cut "
        "short"},
       {}},
      // FreeType, as browsers do, refuses a WOFF whose length is not the
      // header's.
      {"WOFF with bytes after its end",
       woff_longer,
       {"FreeType does not open the font: broken table"},
       {"5 bytes after the end the header announces (byte 628)"}},
      {"not a font",
       std::string("<svg/>"),
       {"not a font: the file starts with no TrueType, OpenType, collection, "
        "WOFF or WOFF2 signature"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckResult result = Check(c.font);
    const std::vector<std::string> errors =
        Texts(result, Finding::Level::kError);
    // The leniency holds where one error is expected and more came. With several expected, or
    // none, the list must match exactly.
    if (c.errors.size() == 1 && errors.size() > 1) {
      // The first error is the one the case is about; FreeType may add more.
      EXPECT_EQ(errors[0], c.errors[0]);
    } else {
      EXPECT_EQ(errors, c.errors);
    }
    // Warnings are compared exactly in all cases, so a damaged font can't also pick up a stray
    // slip message.
    EXPECT_EQ(Texts(result, Finding::Level::kWarning), c.warnings);
  }
  // The head slip: named, a warning, no error.
  const CheckResult slip = Check(head_slip);
  EXPECT_THAT(Texts(slip, Finding::Level::kError), IsEmpty());
  EXPECT_THAT(Texts(slip, Finding::Level::kWarning),
              Contains(AllOf(HasSubstr("table 'head' (bytes 172 to 226)"),
                             HasSubstr("checksum adjustment counted in"),
                             HasSubstr("a writer's slip"))));
  // The WOFF's zlib data changed: the table does not decompress or no
  // longer matches its checksum.
  EXPECT_THAT(Texts(Check(woff_glyf_changed), Finding::Level::kError),
              Contains(AnyOf(HasSubstr("does not decompress"),
                             HasSubstr("does not match its checksum"))));
}

TEST(FontCheckTest, ACollectionsFontsAreWalkedOneByOne) {
  // The offsets of a collection's fonts start at byte 12, 4 bytes each, so the entry at 16 is the
  // second. The message calls it font 1, as it counts from 0.
  std::string ttc = Fixture("test.ttc");
  // The second font's offset table pointed past the end.
  PutU32(&ttc, 16, static_cast<uint32_t>(ttc.size()) + 100);
  const CheckResult result = Check(ttc);
  EXPECT_THAT(
      Texts(result, Finding::Level::kError),
      Contains("font 1: the offset table at byte " +
               std::to_string(ttc.size() + 100) +
               " runs past the end of the file (" + std::to_string(ttc.size()) +
               " bytes): the file is cut short"));
}

TEST(FontCheckTest, FindingsPastTheLimitAreSummedUp) {
  font_check::Settings settings;
  // The cut at 500 gives three errors, for glyf, name and post. With room for one, the first stays
  // and the other two become "2 more errors like these".
  settings.max_findings = 1;
  const CheckResult result =
      Check(Fixture("test.ttf").substr(0, 500), settings);
  EXPECT_THAT(
      Texts(result, Finding::Level::kError),
      ElementsAre(HasSubstr("table 'glyf'"), "2 more errors like these"));
}

TEST(FontCheckModuleTest, ReportsFindingsWithTheFooterTexts) {
  ModuleChecker checker(ShippedModuleDir(), "FontCheck", "*.ttf *.ttc");
  ASSERT_NE(checker.handle(), nullptr) << QVGetLastError();
  const FileReport clean = checker.Test("a.ttc", Fixture("test.ttc"));
  EXPECT_EQ(clean.errors, 0u);
  EXPECT_EQ(clean.warnings, 0u);
  EXPECT_EQ(clean.Footer(),
            "TrueType collection font|2 faces, 6 glyphs|Quorvel Test Regular");
  const FileReport cut =
      checker.Test("a.ttf", Fixture("test.ttf").substr(0, 100));
  // The same cut gives two error lines when checked directly, but the file is counted once.
  EXPECT_EQ(cut.errors, 1u);
  EXPECT_THAT(cut.Texts(QV_FORMAT_FILE_ERROR),
              Contains(HasSubstr("E the table directory (bytes 12 to 172)")));
  // The name ends in .bin, which the checker's patterns don't cover, so the kind has to come from
  // the bytes.
  EXPECT_EQ(checker.Identify("x.bin", Fixture("test.woff2")), "WOFF2 font");
  EXPECT_EQ(checker.Identify("x.bin", "plain text"), "");
}

}  // namespace
}  // namespace qv::testing
