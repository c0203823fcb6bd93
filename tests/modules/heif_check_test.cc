// HeifCheck on HEIC and AVIF files that libheif encodes here, and on byte
// edits of them: its checks called directly, and the module through a real
// checker.
#include "heif_check.h"

#include <libheif/heif.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/module_checker.h"

namespace qv::testing {
namespace {

using heif_check::CheckResult;
using heif_check::Finding;
using ::testing::HasSubstr;

// What Encode makes of its one fixed picture. The tests fill it by position, {coding, alpha,
// thumbnail}, so a new or moved field changes the meaning of those Encode({...}) calls.
struct Photo {
  heif_compression_format coding;
  bool alpha;
  bool thumbnail;
};

// Write callback for heif_context_write; userdata is the std::string that Encode passes there. It
// appends, so the file comes out whole even when it arrives in pieces, and returns heif_error_Ok,
// as any other code would make the write fail.
heif_error AppendTo(heif_context*, const void* data, size_t size,
                    void* userdata) {
  static_cast<std::string*>(userdata)->append(static_cast<const char*>(data),
                                              size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// A 160 x 120 picture with gradients and fine detail, so that its coded
// data spans many bytes; "" when libheif has no encoder for the coding.
std::string Encode(const Photo& photo) {
  constexpr int kWidth = 160;
  constexpr int kHeight = 120;
  // Declared first and so released last: the handle, encoder and image held below go before the
  // context when Encode returns.
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(
      heif_context_alloc(), heif_context_free);
  heif_image* raw_image = nullptr;
  heif_image_create(
      kWidth, kHeight, heif_colorspace_RGB,
      photo.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
      &raw_image);
  std::unique_ptr<heif_image, decltype(&heif_image_release)> image(
      raw_image, heif_image_release);
  heif_image_add_plane(image.get(), heif_channel_interleaved, kWidth, kHeight,
                       8);
  int stride = 0;
  uint8_t* pixels =
      heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  const int channels = photo.alpha ? 4 : 3;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Rows lie stride bytes apart, which may be more than width times channels, so the row start
      // comes from stride.
      uint8_t* p = pixels + y * stride + x * channels;
      p[0] = static_cast<uint8_t>(x * 255 / kWidth);
      p[1] = static_cast<uint8_t>(y * 255 / kHeight);
      // % binds tighter than ^, so two remainders below 256 are mixed: at x = 10, y = 10 it is 200
      // ^ 3 = 203.
      p[2] = static_cast<uint8_t>((x * 7 + y * 13) % 256 ^ (x * y) % 97);
      if (photo.alpha) p[3] = static_cast<uint8_t>(x < kWidth / 2 ? 255 : 90);
    }
  }
  heif_encoder* raw_encoder = nullptr;
  // A missing encoder is the one failure that gives "", which the fixture turns into a skip; a
  // failed encode or write below is recorded as a test failure.
  if (heif_context_get_encoder_for_format(context.get(), photo.coding,
                                          &raw_encoder)
          .code != heif_error_Ok) {
    return "";
  }
  std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(
      raw_encoder, heif_encoder_release);
  heif_encoder_set_lossy_quality(encoder.get(), 90);
  heif_image_handle* raw_handle = nullptr;
  EXPECT_EQ(heif_context_encode_image(context.get(), image.get(), encoder.get(),
                                      nullptr, &raw_handle)
                .code,
            heif_error_Ok);
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)>
      handle(raw_handle, heif_image_handle_release);
  // 64 bounds the longer side, so 160 x 120 comes down to 64 x 48. The main image's handle ties
  // the thumbnail to it; the thumbnail's own handle is released here, as no unique_ptr holds it.
  if (photo.thumbnail) {
    heif_image_handle* thumbnail = nullptr;
    EXPECT_EQ(
        heif_context_encode_thumbnail(context.get(), image.get(), handle.get(),
                                      encoder.get(), nullptr, 64, &thumbnail)
            .code,
        heif_error_Ok);
    heif_image_handle_release(thumbnail);
  }
  std::string bytes;
  heif_writer writer{1, AppendTo};
  EXPECT_EQ(heif_context_write(context.get(), &writer, &bytes).code,
            heif_error_Ok);
  return bytes;
}

CheckResult Check(const std::string& bytes,
                  const heif_check::Settings& settings = {}) {
  return heif_check::CheckHeif(
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
      settings);
}

// One line per finding, E for an error and W for any other level, in the order of the result; no
// findings give "".
std::string Texts(const CheckResult& result) {
  std::string texts;
  for (const Finding& finding : result.findings) {
    texts += (finding.level == Finding::Level::kError ? "E " : "W ") +
             finding.text + "\n";
  }
  return texts;
}

// The offset of the first top-level box of that type.
size_t BoxAt(const std::string& bytes, const char* type) {
  std::vector<Finding> findings;
  for (const heif_check::Box& box : heif_check::WalkBoxes(
           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
           &findings)) {
    if (box.type == type) return static_cast<size_t>(box.offset);
  }
  // ADD_FAILURE records the failure but does not stop the test, so the caller goes on with offset
  // 0.
  ADD_FAILURE() << "no box " << type;
  return 0;
}

class HeifCheckTest : public ::testing::TestWithParam<heif_compression_format> {
 protected:
  void SetUp() override {
    plain_ = Encode({GetParam(), false, false});
    // A skip in SetUp also keeps the test body from running. One look is enough, as both files
    // need the same encoder.
    if (plain_.empty()) GTEST_SKIP() << "libheif has no encoder for it";
    full_ = Encode({GetParam(), true, true});
  }
  const char* Kind() const {
    return GetParam() == heif_compression_HEVC ? "HEIC" : "AVIF";
  }
  std::string plain_;
  std::string full_;
};

TEST_P(HeifCheckTest, IntactFilesAreClean) {
  const CheckResult plain = Check(plain_);
  EXPECT_EQ(Texts(plain), "");
  EXPECT_EQ(plain.kind, Kind());
  EXPECT_EQ(plain.size, "160 x 120");
  EXPECT_EQ(plain.images, 1u);
  // The image with its alpha plane, and its thumbnail with its own.
  const CheckResult full = Check(full_);
  EXPECT_EQ(Texts(full), "");
  EXPECT_EQ(full.images, 2u);
  EXPECT_EQ(
      heif_check::KindOf(reinterpret_cast<const unsigned char*>(full_.data()),
                         full_.size()),
      Kind());
}

TEST_P(HeifCheckTest, DamageIsAnErrorAndAWritersSlipAWarning) {
  const size_t mdat = BoxAt(full_, "mdat");
  const size_t meta = BoxAt(full_, "meta");
  std::string no_iloc = full_;
  // The new type has the same length, so box sizes and offsets stay as they were and the first
  // finding is libheif's, not the box walk's.
  no_iloc.replace(no_iloc.find("iloc"), 4, "xloc");
  std::string flipped = full_;
  // Changes bytes 24 to 39 counted from the start of the mdat box, past its header. XOR with a
  // value other than zero changes each of them for certain, whatever the encoder wrote.
  for (size_t i = 0; i < 16; ++i) flipped[mdat + 24 + i] ^= 0x5A;
  std::string cut_box = full_;
  // The meta box's size made larger than the file.
  cut_box[meta] = '\x7f';
  const struct {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"cut at 60 %", full_.substr(0, full_.size() * 6 / 10),
       "E box 'mdat' at byte " + std::to_string(mdat) + " announces "},
      {"the location box renamed", no_iloc,
       "E libheif does not read the file's image list: "},
      {"a box's size past the end", cut_box,
       "E box 'meta' at byte " + std::to_string(meta) + " announces "},
      {"zeros after the last box", full_ + std::string(9, '\0'),
       "W 9 zero bytes after the last box (byte " +
           std::to_string(full_.size()) +
           "): padding, a writer's slip; the images are whole\n"},
      {"bytes after the last box", full_ + "trail",
       "W 5 bytes after the last box (byte " + std::to_string(full_.size()) +
           ") that form no box: trailing data\n"},
      {"no HEIF file", "plain words, more than sixteen of them",
       "E not a HEIF file: no file type box ('ftyp') with a HEIC, AVIF or "
       "HEIF brand at its start\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string texts = Texts(Check(c.bytes));
    // Only the start is compared, as the rest can hold sizes or libheif's words that depend on the
    // encoder. If the text is shorter than expected, substr gives less and the comparison fails.
    EXPECT_EQ(texts.substr(0, c.expected.size()), c.expected) << texts;
  }
  // dav1d refuses AV1 data with bytes changed; libde265 conceals most such
  // changes in HEVC data and decodes on, so they go unseen there.
  if (GetParam() == heif_compression_AV1) {
    EXPECT_THAT(Texts(Check(flipped)), HasSubstr("E image 1 (item "));
  }
}

TEST_P(HeifCheckTest, FindingsPastTheLimitAreSummedUp) {
  heif_check::Settings settings;
  settings.max_findings = 1;
  const CheckResult result = Check(
      full_.substr(0, full_.size() * 6 / 10) + std::string(3, '\0'), settings);
  // With a limit of 1 there are still at least two entries, the last one counting the rest. ASSERT
  // stops on an empty list before back() is called on it.
  ASSERT_GE(result.findings.size(), 2u);
  EXPECT_THAT(result.findings.back().text, HasSubstr(" more "));
}

INSTANTIATE_TEST_SUITE_P(
    Codings, HeifCheckTest,
    ::testing::Values(heif_compression_HEVC, heif_compression_AV1),
    [](const auto& info) {
      // gtest allows only letters, digits and underscores in these names; a test is then called
      // Codings/HeifCheckTest.IntactFilesAreClean/Heic.
      return std::string(info.param == heif_compression_HEVC ? "Heic" : "Avif");
    });

TEST(HeifCheckModuleTest, ReportsFindingsWithTheFooterTexts) {
  // HEVC is required here: without its encoder this test fails where the parameterised ones skip.
  const std::string photo = Encode({heif_compression_HEVC, false, true});
  ASSERT_FALSE(photo.empty());
  // The path is relative to the working directory, so the test has to be started from a folder
  // beside lib.
  ModuleChecker checker(
      std::filesystem::absolute("../lib/quorvel/modules").string(), "HeifCheck",
      "*.heic *.avif");
  ASSERT_NE(checker.handle(), nullptr) << QVGetLastError();
  const FileReport clean = checker.Test("a.heic", photo);
  EXPECT_EQ(clean.errors, 0u);
  EXPECT_EQ(clean.warnings, 0u);
  EXPECT_EQ(clean.Footer(), "HEIC image|160 x 120, 2 images decoded|");
  const FileReport cut = checker.Test("a.heic", photo.substr(0, 100));
  EXPECT_GE(cut.errors, 1u);
  EXPECT_EQ(checker.Identify("x.bin", photo), "HEIC image");
  EXPECT_EQ(checker.Identify("x.bin", "plain text"), "");
}

}  // namespace
}  // namespace qv::testing
