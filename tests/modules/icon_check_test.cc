// IconCheck on the icon and cursor of testdata/icons
// (scripts/make-test-icons.py) and on byte edits of them: its checks called
// directly, and the module through a real checker.
#include "icon_check.h"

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

using icon_check::CheckResult;
using icon_check::Finding;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string Fixture(const std::string& name) {
  return ReadFile(std::string(QV_ICON_TESTDATA_DIR) + "/" + name);
}

CheckResult Check(const std::string& bytes,
                  const icon_check::Settings& settings = {}) {
  return icon_check::CheckIcon(
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
      settings);
}

uint32_t U32(const std::string& bytes, size_t at) { return GetLe32(bytes, at); }

void PutU32(std::string* bytes, size_t at, uint32_t value) {
  PutLe(bytes, at, value, 4);
}

// Directory entry n (from 0): its size field at +8, its offset at +12.
size_t Entry(size_t n) { return 6 + 16 * n; }

TEST(IconCheckTest, IntactIconAndCursorAreClean) {
  const struct {
    const char* name;
    const char* kind;
    size_t images;
    const char* sizes;
  } cases[] = {
      {"test.ico", "ICO", 3, "16x16, 32x32, 48x48 (PNG)"},
      {"test.cur", "CUR", 1, "32x32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckResult result = Check(Fixture(c.name));
    EXPECT_THAT(result.findings, IsEmpty())
        << (result.findings.empty() ? "" : result.findings[0].text);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.images, c.images);
    EXPECT_EQ(result.sizes, c.sizes);
  }
}

// Damage is an error naming the image and its bytes; a slip with every
// pixel there is a warning.
TEST(IconCheckTest, DamageIsAnErrorAndAWritersSlipAWarning) {
  const std::string ico = Fixture("test.ico");
  // Image 1: 16x16, 8 bits: 40 + 1024 palette + 256 pixels + 64 mask.
  const uint32_t first = U32(ico, Entry(0) + 12);
  const uint32_t png_at = U32(ico, Entry(2) + 12);
  const uint32_t png_size = U32(ico, Entry(2) + 8);
  const std::string first_range =
      "bytes " + std::to_string(first) + " to " + std::to_string(first + 1384);

  std::string pixels_short = ico;
  PutU32(&pixels_short, Entry(0) + 8, 1300);
  std::string mask_short = ico;
  PutU32(&mask_short, Entry(0) + 8, 1340);
  std::string wrong_size = ico;
  wrong_size[Entry(1)] = 24;
  std::string png_changed = ico;
  png_changed[png_at + png_size - 30] ^= 0x10;
  std::string inside_directory = ico;
  PutU32(&inside_directory, Entry(1) + 12, 20);
  std::string bad_header = ico;
  PutU32(&bad_header, first, 41);
  std::string too_many_colours = ico;
  PutU32(&too_many_colours, first + 32, 0x5a5a5a5a);

  const struct {
    const char* what;
    std::string icon;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
  } cases[] = {
      {"cut in the PNG image",
       ico.substr(0, png_at + 100),
       {"image 3 (48x48, bytes " + std::to_string(png_at) + " to " +
        std::to_string(png_at + png_size) +
        ") lies past the end of the file (" + std::to_string(png_at + 100) +
        " bytes): the file is cut short"},
       {}},
      {"cut in the directory",
       ico.substr(0, 30),
       {"the directory of 3 images (bytes 6 to 54) runs past the end of the "
        "file (30 bytes): the file is cut short"},
       {}},
      {"bitmap pixels missing",
       pixels_short,
       {"image 1 (16x16, bytes " + std::to_string(first) + " to " +
        std::to_string(first + 1300) +
        "), 8-bit bitmap: its header and pixels need 1320 bytes, the "
        "directory gives 1300: pixels are missing"},
       {}},
      {"bitmap mask short",
       mask_short,
       {},
       {"image 1 (16x16, bytes " + std::to_string(first) + " to " +
        std::to_string(first + 1340) +
        "), 8-bit bitmap: the transparency mask is 44 bytes short: a "
        "writer's slip, every colour pixel is there"}},
      {"directory size unlike the bitmap's",
       wrong_size,
       {},
       {"image 2 (24x32, bytes " + std::to_string(U32(ico, Entry(1) + 12)) +
        " to " +
        std::to_string(U32(ico, Entry(1) + 12) + U32(ico, Entry(1) + 8)) +
        "): the directory says 24x32, the bitmap is 32x32"}},
      {"an image inside the directory",
       inside_directory,
       {"image 2 (32x32, bytes 20 to " +
        std::to_string(20 + U32(ico, Entry(1) + 8)) +
        ") starts inside the directory, which ends at byte 54"},
       {}},
      {"a header that is no bitmap's",
       bad_header,
       {"image 1 (16x16, " + first_range +
        ") is neither PNG nor a bitmap: its header size is 41"},
       {}},
      {"more colours than the bit depth has",
       too_many_colours,
       {"image 1 (16x16, " + first_range +
        "): the bitmap header gives 1515870810 colours, more than the 256 of 8 "
        "bits per pixel: the header is damaged"},
       {}},
      {"not an icon",
       std::string("GIF89a"),
       {"not an icon: the file starts with no ICO or CUR directory"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckResult result = Check(c.icon);
    EXPECT_EQ(Texts(result, Finding::Level::kError), c.errors);
    EXPECT_EQ(Texts(result, Finding::Level::kWarning), c.warnings);
  }
  // A changed byte in the PNG's compressed data: ImageCheck's PNG checker
  // finds it, and the finding names the image.
  const std::vector<std::string> errors =
      Texts(Check(png_changed), Finding::Level::kError);
  ASSERT_FALSE(errors.empty());
  EXPECT_THAT(errors[0],
              HasSubstr("image 3 (48x48, bytes " + std::to_string(png_at)));
  EXPECT_THAT(errors[0], HasSubstr(", PNG, at byte "));
}

// A cursor's entry holds its hot spot, which must lie inside the image: one
// outside is a warning, the image is whole. An icon's entry holds planes and
// bits per pixel there, which are no point of the image.
TEST(IconCheckTest, CursorHotSpotOutsideTheImageIsAWarning) {
  const std::string cur = Fixture("test.cur");
  const std::string ico = Fixture("test.ico");
  const auto with_hot_spot = [&](uint16_t x, uint16_t y) {
    std::string bytes = cur;
    PutLe(&bytes, Entry(0) + 4, x, 2);
    PutLe(&bytes, Entry(0) + 6, y, 2);
    return bytes;
  };
  const std::string image =
      "image 1 (32x32, bytes " + std::to_string(U32(cur, Entry(0) + 12)) +
      " to " +
      std::to_string(U32(cur, Entry(0) + 12) + U32(cur, Entry(0) + 8)) + ")";
  // The icon's images as a cursor's: 32 bits per pixel of its 32x32 image
  // read as a hot spot row, which lies outside.
  std::string ico_as_cur = ico;
  PutLe(&ico_as_cur, 2, 2, 2);
  const std::string ico_image_2 =
      "image 2 (32x32, bytes " + std::to_string(U32(ico, Entry(1) + 12)) +
      " to " +
      std::to_string(U32(ico, Entry(1) + 12) + U32(ico, Entry(1) + 8)) + ")";
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> warnings;
  } cases[] = {
      {"hot spot inside", with_hot_spot(5, 7), {}},
      {"hot spot at the last pixel", with_hot_spot(31, 31), {}},
      {"hot spot right of the image",
       with_hot_spot(32, 7),
       {image + ": its hot spot (32, 7) lies outside the 32x32 image: a "
                "writer's slip, the image itself is whole"}},
      {"hot spot below the image",
       with_hot_spot(0, 400),
       {image + ": its hot spot (0, 400) lies outside the 32x32 image: a "
                "writer's slip, the image itself is whole"}},
      {"icon whose bit count would be a row outside", ico, {}},
      {"cursor of bitmaps and a PNG",
       ico_as_cur,
       {ico_image_2 + ": its hot spot (1, 32) lies outside the 32x32 image: "
                      "a writer's slip, the image itself is whole"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckResult result = Check(c.bytes);
    EXPECT_THAT(Texts(result, Finding::Level::kError), IsEmpty());
    EXPECT_EQ(Texts(result, Finding::Level::kWarning), c.warnings);
  }
  // A cursor's PNG image is decoded as an icon's: a changed byte in it is
  // an error of that image.
  std::string png_changed = ico_as_cur;
  const uint32_t png_at = U32(ico, Entry(2) + 12);
  png_changed[png_at + U32(ico, Entry(2) + 8) - 30] ^= 0x10;
  const CheckResult changed = Check(png_changed);
  EXPECT_EQ(changed.kind, "CUR");
  const std::vector<std::string> errors =
      Texts(changed, Finding::Level::kError);
  ASSERT_FALSE(errors.empty());
  EXPECT_THAT(errors[0],
              HasSubstr("image 3 (48x48, bytes " + std::to_string(png_at)));
}

TEST(IconCheckTest, FindingsPastTheLimitAreSummedUp) {
  std::string ico = Fixture("test.ico");
  for (size_t n = 0; n < 3; ++n) PutU32(&ico, Entry(n) + 8, 0);
  icon_check::Settings settings;
  settings.max_findings = 1;
  EXPECT_THAT(Texts(Check(ico, settings), Finding::Level::kError),
              ElementsAre(HasSubstr("image 1 (16x16, bytes "),
                          "2 more errors like these"));
}

TEST(IconCheckModuleTest, ReportsFindingsWithTheFooterTexts) {
  ModuleChecker checker(ShippedModuleDir(), "IconCheck", "*.ico *.cur");
  ASSERT_NE(checker.handle(), nullptr) << QVGetLastError();
  const FileReport clean = checker.Test("a.cur", Fixture("test.cur"));
  EXPECT_EQ(clean.errors, 0u);
  EXPECT_EQ(clean.warnings, 0u);
  EXPECT_EQ(clean.Footer(), "Windows cursor|1 image|32x32");
  const FileReport cut =
      checker.Test("a.ico", Fixture("test.ico").substr(0, 30));
  EXPECT_EQ(cut.errors, 1u);
  EXPECT_EQ(checker.Identify("x.bin", Fixture("test.ico")), "Windows icon");
  EXPECT_EQ(checker.Identify("x.bin", Fixture("test.cur")), "Windows cursor");
  // The header alone, or with an entry whose image overlaps the directory
  // (an MPEG picture start code and what follows, say), is no icon.
  EXPECT_EQ(checker.Identify("x.bin", std::string("\0\0\1\0\1\0", 6)), "");
  std::string overlapping = Fixture("test.ico");
  PutU32(&overlapping, Entry(0) + 12, 8);
  EXPECT_EQ(checker.Identify("x.bin", overlapping), "");
}

}  // namespace
}  // namespace qv::testing
