// FlacCheck through a real checker, on the files of testdata/flac and on
// damaged copies of them, and its checks called directly.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "flac_stream_check.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/module_checker.h"
#include "modules/module_test_support.h"

namespace qv::testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Offset of the MD5 signature: behind "fLaC", the block header and the
// first 18 bytes of STREAMINFO.
constexpr size_t kMd5Offset = 26;

std::string TestFile(const std::string& name) {
  return ReadFile(std::string(QV_FLAC_TESTDATA_DIR) + "/" + name);
}

// A minimal ID3v2.4 tag with a 20-byte body in front of the stream.
std::string WithId3Tag(const std::string& stream) {
  // An ID3v2.4 size has seven bits per byte and leaves out the 10-byte header, so 0x14 is 20 and
  // the stream starts at offset 30. The explicit length keeps the zero bytes.
  std::string tag("ID3\x04\x00\x00\x00\x00\x00\x14", 10);
  return tag + std::string(20, '\0') + stream;
}

// Reads the intact files anew for each test; tests that need damage change copies of them.
class FlacCheckTest : public ::testing::Test {
 protected:
  FlacCheckTest()
      : stereo_(TestFile("stereo16.flac")), mono_(TestFile("mono24.flac")) {}

  // The checker's report of bytes tested as a .flac file.
  FileReport Check(const std::string& bytes, const std::string& section = "",
                   bool full = true) {
    // The settings are fixed when a checker is built, so each call loads the module again with its
    // own section.
    ModuleChecker checker(ShippedModuleDir(), "FlacCheck", "*.flac", section);
    EXPECT_NE(checker.handle(), nullptr) << QVGetLastError();
    // ASSERT macros can't be used in a function that returns a value, so a failed load is recorded
    // by the EXPECT above and the empty report keeps the null handle from being used.
    if (checker.handle() == nullptr) return {};
    checker.SetFullTestMode(full);
    return checker.Test("music.flac", bytes);
  }

  const std::string stereo_;
  const std::string mono_;
};

TEST_F(FlacCheckTest, ValidFilesPassInFullAndPartialMode) {
  // Stops early if a fixture is missing or a stub, before its bytes are judged.
  ASSERT_GT(stereo_.size(), 1000u);
  ASSERT_GT(mono_.size(), 1000u);
  const struct {
    // Points at the fixture's strings, which outlive the table, instead of copying the files.
    const std::string* bytes;
    const char* footer;
  } cases[] = {
      {&stereo_, "FLAC|0:01.000|FLAC, 44100 Hz, 2 ch, 16 bit"},
      {&mono_, "FLAC|0:01.000|FLAC, 48000 Hz, 1 ch, 24 bit"},
  };
  for (const auto& c : cases) {
    // Partial mode has to give the same footer as full mode, duration included: 44100 samples at
    // 44100 Hz are 0:01.000.
    for (const bool full : {true, false}) {
      SCOPED_TRACE(std::string(c.footer) + (full ? " full" : " partial"));
      const FileReport report = Check(*c.bytes, "", full);
      EXPECT_EQ(report.errors, 0u);
      EXPECT_EQ(report.warnings, 0u);
      EXPECT_THAT(report.Texts(QV_FORMAT_FILE_WARNING), IsEmpty());
      EXPECT_THAT(report.Texts(QV_FORMAT_FILE_ERROR), IsEmpty());
      EXPECT_EQ(report.Footer(), c.footer);
    }
  }
}

TEST_F(FlacCheckTest, StreamBehindId3TagPasses) {
  const FileReport report = Check(WithId3Tag(stereo_));
  EXPECT_EQ(report.errors, 0u);
  EXPECT_EQ(report.warnings, 0u);
  // The same footer as without the tag: the 30 bytes in front must not shift or change what is
  // read from STREAMINFO.
  EXPECT_EQ(report.Footer(), "FLAC|0:01.000|FLAC, 44100 Hz, 2 ch, 16 bit");
}

TEST_F(FlacCheckTest, MissingMd5IsAWarningUnlessTurnedOff) {
  const std::string no_md5 = TestFile("no_md5.flac");
  const FileReport warned = Check(no_md5);
  EXPECT_EQ(warned.errors, 0u);
  EXPECT_EQ(warned.warnings, 1u);
  EXPECT_THAT(warned.Texts(QV_FORMAT_FILE_WARNING),
              ElementsAre("W no MD5 signature in STREAMINFO, audio data not "
                          "verified"));

  // The same bytes with the setting off must lose both the line and the count, not just one of
  // them.
  const FileReport quiet = Check(no_md5, "WarnMissingMd5 = off");
  EXPECT_EQ(quiet.errors, 0u);
  EXPECT_EQ(quiet.warnings, 0u);
  EXPECT_THAT(quiet.Texts(QV_FORMAT_FILE_WARNING), IsEmpty());
}

TEST_F(FlacCheckTest, DamagedFilesGiveErrors) {
  // Takes the bytes by value and returns the changed copy, so stereo_ stays intact for the next
  // case. The mask must not be zero, or nothing would change.
  auto flip = [](std::string bytes, size_t offset, unsigned char mask) {
    bytes[offset] = static_cast<char>(bytes[offset] ^ mask);
    return bytes;
  };
  std::string zeroed_header = stereo_;
  // 42 bytes are the marker (4), the block header (4) and STREAMINFO (34). Writing as many zeros
  // keeps the audio frames at their offsets, so they alone must not pass for a stream.
  zeroed_header.replace(0, 42, 42, '\0');
  // Each error is the start of a line, since sample numbers may follow. The flip at kMd5Offset + 7
  // = 33 lies within the 16 signature bytes 26 to 41 and leaves the audio untouched, so just the
  // comparison of signatures can notice it.
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"truncated to half", stereo_.substr(0, stereo_.size() / 2),
       "E truncated: decoded "},
      {"byte flipped in the audio frames",
       flip(stereo_, stereo_.size() / 2, 0xFF),
       "E frame CRC mismatch at sample "},
      {"bit flipped in the MD5 signature", flip(stereo_, kMd5Offset + 7, 0x01),
       "E MD5 signature mismatch"},
      {"zeroed header", zeroed_header, "E no FLAC stream found"},
      {"random bytes", RandomBytes(4096, 7), "E no FLAC stream found"},
      {"two bytes", "fL", "E no FLAC stream found"},
      {"empty", "", "E empty file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileReport report = Check(c.bytes);
    // One per damaged file, even where the stream gives several error lines; so the text is looked
    // for among all of them.
    EXPECT_EQ(report.errors, 1u);
    EXPECT_THAT(report.Texts(QV_FORMAT_FILE_ERROR),
                Contains(StartsWith(c.error)));
  }
}

TEST_F(FlacCheckTest, StreamErrorsBeyondMaxErrorsAreSummedUp) {
  std::string damaged = stereo_;
  // Damage every 5000 bytes is spread over many frames, which gives more separate errors than the
  // cap. The start at 2000 spares the STREAMINFO header.
  for (size_t offset = 2000; offset < damaged.size(); offset += 5000) {
    damaged[offset] = static_cast<char>(damaged[offset] ^ 0xFF);
  }
  const FileReport all = Check(damaged);
  const FileReport capped = Check(damaged, "MaxErrors = 2");
  const std::vector<std::string> all_errors = all.Texts(QV_FORMAT_FILE_ERROR);
  const std::vector<std::string> capped_errors =
      capped.Texts(QV_FORMAT_FILE_ERROR);
  // Without clearly more errors than MaxErrors = 2 the cap would have nothing to hold back and the
  // test would prove nothing.
  ASSERT_GT(all_errors.size(), 5u);
  // Guards the index 2 below. It is no exact count, as other lines may follow the summary.
  ASSERT_GE(capped_errors.size(), 3u);
  // The cap must keep the first errors in their order, not pick others.
  EXPECT_EQ(capped_errors[0], all_errors[0]);
  EXPECT_EQ(capped_errors[1], all_errors[1]);
  EXPECT_THAT(capped_errors[2],
              AllOf(StartsWith("E ... "), HasSubstr(" more suppressed")));
  EXPECT_THAT(capped_errors, Contains(HasSubstr("more suppressed")).Times(1));
}

// The decoder reports one lost sync again and again while it searches for
// the next frame; the report says it once, with the count.
TEST_F(FlacCheckTest, ARepeatedStreamErrorIsOneLineWithItsCount) {
  std::string damaged = stereo_;
  // Overwrites 3000 bytes from the middle on, so the file needs at least 6000. A run this long
  // gives the decoder many places to lose sync again.
  std::fill(damaged.begin() + damaged.size() / 2,
            damaged.begin() + damaged.size() / 2 + 3000, '\xff');
  const std::vector<std::string> errors =
      Check(damaged).Texts(QV_FORMAT_FILE_ERROR);
  EXPECT_THAT(errors, Contains(AllOf(StartsWith("E lost sync at sample "),
                                     HasSubstr(" times)"))));
  // adjacent_find sees equal neighbours only, so the lines are sorted first. The copy leaves
  // errors in report order for the failure message.
  std::vector<std::string> sorted = errors;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
      << ::testing::PrintToString(errors);
}

// Identification goes by content, and it too has to look behind an ID3 tag. "fL" is shorter than
// the marker and must give no name.
TEST_F(FlacCheckTest, IdentifiesFlacWithOrWithoutId3Tag) {
  ModuleChecker checker(ShippedModuleDir(), "FlacCheck", "*.flac");
  ASSERT_NE(checker.handle(), nullptr) << QVGetLastError();
  EXPECT_EQ(checker.Identify("a.flac", stereo_), "FLAC");
  EXPECT_EQ(checker.Identify("a.flac", WithId3Tag(mono_)), "FLAC");
  EXPECT_EQ(checker.Identify("a.flac", RandomBytes(100, 3)), "");
  EXPECT_EQ(checker.Identify("a.flac", "fL"), "");
  EXPECT_EQ(checker.Identify("a.flac", ""), "");
}

// Every prefix of a valid file is an error, and none crashes or hangs.
TEST_F(FlacCheckTest, EveryTruncationIsAnError) {
  const flac_check::Settings settings;
  // Steps of 997 bytes keep the run short while the cuts fall at varied places in the frames. It
  // starts with the empty stream and stops before the full length, which would be valid.
  for (size_t length = 0; length < stereo_.size(); length += 997) {
    SCOPED_TRACE(length);
    const flac_check::CheckResult result = flac_check::CheckFlacStream(
        reinterpret_cast<const unsigned char*>(stereo_.data()), length,
        settings);
    // A cut stream still counts as a completed check; the damage shows as a finding of level
    // kError.
    EXPECT_TRUE(result.completed);
    EXPECT_THAT(result.findings,
                Contains(::testing::Field(&flac_check::Finding::level,
                                          flac_check::Finding::kError)));
  }
}

TEST(FlacStreamInfoTest, ReadsStreamInfoOnlyFromAWholeHeader) {
  const std::string stereo = TestFile("stereo16.flac");
  const auto* data = reinterpret_cast<const unsigned char*>(stereo.data());
  flac_check::StreamInfo info;
  ASSERT_TRUE(flac_check::ReadStreamInfo(data, stereo.size(), &info));
  EXPECT_EQ(info.sample_rate, 44100u);
  EXPECT_EQ(info.channels, 2u);
  EXPECT_EQ(info.bits_per_sample, 16u);
  EXPECT_EQ(info.total_samples, 44100u);
  EXPECT_TRUE(info.has_md5);
  // 41 bytes are one short of marker, block header and STREAMINFO (42): the last byte of the
  // signature is missing, so nothing may be read.
  EXPECT_FALSE(flac_check::ReadStreamInfo(data, 41, &info));

  // An ID3 size that reaches past the end finds no marker.
  const std::string bad_tag(
      "ID3\x04\x00\x00\x7f\x7f\x7f\x7f"
      "fLaC",
      14);
  // Four size bytes of 0x7f give 2^28 - 1 = 268435455, far more than the 14 bytes there are. The
  // marker right behind the tag's header must not be found, as it lies inside the announced tag.
  size_t offset = 0;
  EXPECT_FALSE(flac_check::FindFlacMarker(
      reinterpret_cast<const unsigned char*>(bad_tag.data()), bad_tag.size(),
      &offset));
}

}  // namespace
}  // namespace qv::testing
