// Files of 4 GiB and more: a module built on the SDK gets the whole file
// with its true length; a module without the revision marker is not called
// and its report says why. The large files are sparse and made at test time.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/platform.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The first length that needs more than 32 bits: its low half is 0, so code that keeps only that
// half sees no bytes at all.
constexpr uint64_t kFourGiB = uint64_t{1} << 32;
// Holes in a sparse file read as zero, so a module that reports 5a has reached the true end of the
// file.
constexpr char kLastByte = 0x5a;

// A sparse file of size bytes whose last byte is kLastByte.
void MakeSparseFile(const std::string& path, uint64_t size) {
  {
    // The braces close this stream before the file is resized by path. Truncating empties a
    // leftover of the same name, so no old bytes remain below the new end.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path);
  }
  std::filesystem::resize_file(path, size);
  // Opening for reading as well as writing keeps the new size; an output stream opened with out
  // alone would truncate the file again.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  // The size must be at least 1, since size - 1 wraps for 0. For 10 the byte goes to offset 9,
  // inside the file, so the length does not change.
  out.seekp(static_cast<std::streamoff>(size - 1));
  out.put(kLastByte);
  if (!out) throw std::runtime_error("cannot write the end of " + path);
}

// Lists the modules in the order given, which the expected reports rely on, and binds each to
// names ending in .big. Each format starts with its own letters, so a captured line shows which
// one made it. In "E Legacy Legacy cannot test" the first Legacy is %T and the second belongs to
// the text.
std::string Config(const std::vector<std::string>& modules) {
  std::string text = "[Quorvel]\nModPath=" + FixtureDir("sdk") +
                     "\nDumpSuccessful=1\n[Quorvel.Modules]\n";
  for (const std::string& module : modules) {
    text += ModuleFile(module) + "=*.big\n";
  }
  return text +
         "[Quorvel.Report]\n"
         "Format.File.Message=M %T %x\n"
         "Format.File.Error=E %T %x\n"
         "Format.File.DiagnosticHeader=DH %T\n"
         "Format.File.DiagnosticFooter=DF %T\n";
}

std::vector<std::string> Texts(const RecordingWriter& writer) {
  std::vector<std::string> texts;
  for (const Line& line : writer.lines) texts.push_back(line.second);
  return texts;
}

class LargeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    checker_.reset(QVCreate(
        WriteConfig(scratch_, Config({"LastByte", "Legacy"})).c_str()));
    ASSERT_NE(checker_, nullptr) << QVGetLastError();
    QVSetOutputWriter(checker_.get(), &writer_);
  }

  // Members are built in this order and destroyed in reverse: trace_ needs the folder of scratch_,
  // and checker_ goes before the writer_ it was given.
  ScratchDir scratch_;
  ScopedTraceFile trace_{scratch_.File("trace.txt")};
  RecordingWriter writer_;
  CheckerPtr checker_;
};

TEST_F(LargeFileTest, OnlyModulesThatReadLargeLengthsAreCalled) {
  struct SizeCase {
    uint64_t size;
    std::vector<std::string> report;
  };
  const std::string not_called =
      "E Legacy Legacy cannot test files of 4 GiB or more";
  // The last size is 4294967296 + 24576 = 4294991872. Its low half alone is 24576, a believable
  // length, so a truncated value would show up as a wrong number rather than as an empty file.
  const SizeCase cases[] = {
      {10,
       {"M LastByte length 10 last 5a",
        "E Legacy legacy called with 10 bytes"}},
      // The 32-bit length of this one is 0.
      {kFourGiB,
       {"M LastByte length 4294967296 last 5a", "DH Legacy", not_called,
        "DF Legacy"}},
      {kFourGiB + 24 * 1024,
       {"M LastByte length 4294991872 last 5a", "DH Legacy", not_called,
        "DF Legacy"}},
  };
  for (const SizeCase& c : cases) {
    const std::string path = scratch_.File("file.big");
    MakeSparseFile(path, c.size);
    writer_.lines.clear();
    ASSERT_EQ(QVTestFile(checker_.get(), path.c_str()), 1)
        << c.size << ": " << QVGetLastError();
    EXPECT_THAT(Texts(writer_), ElementsAreArray(c.report)) << c.size;
    const bool large = c.size >= kFourGiB;
    QV_FILE_STATUS status{};
    status.struct_size = sizeof status;
    ASSERT_EQ(QVGetFileStatus(checker_.get(), &status), 1);
    EXPECT_EQ(status.modules_passed, 1u);
    // Legacy logs an error for the 10 bytes and counts as a problem there. For a large file it
    // counts only as not called, although the report carries an E line for it.
    EXPECT_EQ(status.modules_with_problems, large ? 0u : 1u);
    EXPECT_EQ(status.modules_not_called, large ? 1u : 0u);
    EXPECT_STREQ(QVGetValue(checker_.get(), "file.not-called"),
                 large ? (ModuleFile("Legacy") + "\n").c_str() : "");
    std::filesystem::remove(path);
  }
}

TEST_F(LargeFileTest, IdentificationSkipsModulesWithoutTheMarker) {
  const std::string path = scratch_.File("file.big");
  MakeSparseFile(path, kFourGiB + 3);
  const char* answer = nullptr;
  ASSERT_EQ(QVIdentify(checker_.get(), path.c_str(), &answer), 1);
  EXPECT_STREQ(answer, "length 4294967299 last 5a");

  ScratchDir other;
  CheckerPtr legacy_only(
      QVCreate(WriteConfig(other, Config({"Legacy"})).c_str()));
  ASSERT_NE(legacy_only, nullptr) << QVGetLastError();
  // Cleared so that the null check below proves the failed call wrote no answer; the text from the
  // first checker would hide that.
  answer = nullptr;
  EXPECT_EQ(QVIdentify(legacy_only.get(), path.c_str(), &answer), 0);
  EXPECT_EQ(answer, nullptr);
}

// Bytes the host holds: where unsigned long carries 64 bits, a length of
// 4 GiB and more is taken when the record gives that very size.
TEST_F(LargeFileTest, HostBuffersOfFourGiBNeedAMatchingRecord) {
  // With a 32-bit unsigned long, as on Windows, the cast below would turn 4294967301 into 5.
  if (sizeof(unsigned long) < sizeof(uint64_t)) {
    GTEST_SKIP() << "unsigned long holds 32 bits here";
  }
  const std::string path = scratch_.File("held.big");
  const uint64_t size = kFourGiB + 5;
  MakeSparseFile(path, size);
  platform::MappedFile mapped;
  ASSERT_TRUE(mapped.Open(path.c_str()));
  ASSERT_EQ(mapped.length(), size);
  const auto length = static_cast<unsigned long>(size);

  _TO_FILE_INFORMATION info = FileInfo(5);
  info.nFileSizeHigh = 1;
  ASSERT_EQ(
      QVTestFileEx(checker_.get(), "held.big", mapped.data(), length, &info),
      1);
  EXPECT_THAT(Texts(writer_),
              ElementsAre("M LastByte length 4294967301 last 5a", "DH Legacy",
                          "E Legacy Legacy cannot test files of 4 GiB or more",
                          "DF Legacy"));
  const char* answer = nullptr;
  ASSERT_EQ(QVIdentifyEx(checker_.get(), "held.big", mapped.data(), length,
                         &info, &answer),
            1);
  EXPECT_STREQ(answer, "length 4294967301 last 5a");

  // With a high half of 0 these records give sizes of 5 and 0. The first agrees with the length in
  // its low 32 bits, so comparing those alone would let it through.
  const _TO_FILE_INFORMATION wrong_records[] = {FileInfo(5), FileInfo(0)};
  for (const _TO_FILE_INFORMATION& wrong : wrong_records) {
    writer_.lines.clear();
    EXPECT_EQ(
        QVTestFileEx(checker_.get(), "held.big", mapped.data(), length, &wrong),
        0);
    EXPECT_EQ(QVIdentifyEx(checker_.get(), "held.big", mapped.data(), length,
                           &wrong, &answer),
              0);
    EXPECT_TRUE(writer_.lines.empty());
  }
}

// A record that claims 4 GiB more than the bytes given would make an SDK
// module read past them: such a module is not called.
TEST_F(LargeFileTest, RecordLargerThanTheBytesIsNotTrustedBySdkModules) {
  const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, kLastByte};
  struct RecordCase {
    uint32_t high;
    uint32_t low;
    std::vector<std::string> report;
  };
  // An SDK module takes the high half of the record only when the low half equals the length it
  // was passed. So 1:7 stays at 10, but 1:10 would become 4294967306 for ten real bytes, and
  // LastByte is left out. Legacy goes by the passed length and is called in all three cases.
  const RecordCase cases[] = {
      {0,
       10,
       {"M LastByte length 10 last 5a",
        "E Legacy legacy called with 10 bytes"}},
      // The low half differs from the length: the SDK keeps the 10.
      {1,
       7,
       {"M LastByte length 10 last 5a",
        "E Legacy legacy called with 10 bytes"}},
      {1,
       10,
       {"DH LastByte", "E LastByte LastByte cannot test files of 4 GiB or more",
        "DF LastByte", "E Legacy legacy called with 10 bytes"}},
  };
  for (const RecordCase& c : cases) {
    _TO_FILE_INFORMATION info = FileInfo(c.low);
    info.nFileSizeHigh = c.high;
    writer_.lines.clear();
    ASSERT_EQ(
        QVTestFileEx(checker_.get(), "small.big", bytes, sizeof bytes, &info),
        1);
    EXPECT_THAT(Texts(writer_), ElementsAreArray(c.report))
        << c.high << ":" << c.low;
  }
}

}  // namespace
}  // namespace qv::testing
