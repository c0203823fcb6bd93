// ArchiveCheck on RAR 4 and RAR 5 archives (libarchive's test archives in
// testdata/archives/rar) and on damaged copies of them.
#include <string>
#include <vector>

#include "archive_check.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/module_checker.h"
#include "rar_blocks.h"

namespace qv::testing {
namespace {

using archive_check::CheckResult;
using archive_check::Finding;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The name is relative to the rar folder of the archive test data, whose root is set when the test
// is built.
std::string Rar(const std::string& name) {
  return ReadFile(std::string(QV_ARCHIVE_TESTDATA_DIR) + "/rar/" + name);
}

// Runs the whole check with default settings. The length goes along with the pointer, so NUL bytes
// in an archive don't end it early.
CheckResult Check(const std::string& bytes) {
  return archive_check::CheckArchive(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), {});
}

// Reads the layout without CheckArchive, so a test can hold its flags and end offset against the
// same bytes.
archive_check::RarLayout Layout(const std::string& bytes) {
  return archive_check::ReadRarLayout(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Keeps the findings of one level in their order. The ElementsAre checks rely on that: they also
// fail on an extra finding of the level.
std::vector<std::string> Texts(const CheckResult& result,
                               Finding::Level level) {
  std::vector<std::string> texts;
  for (const Finding& finding : result.findings) {
    if (finding.level == level) texts.push_back(finding.text);
  }
  return texts;
}

TEST(RarCheckTest, IntactArchivesAreCleanToTheirEnd) {
  const struct {
    const char* name;
    const char* format;
    uint64_t members;
  } cases[] = {
      {"rar.rar", "RAR", 5},           {"rar_noeof.rar", "RAR", 1},
      {"rar5_stored.rar", "RAR 5", 1}, {"rar5_compressed.rar", "RAR 5", 1},
      {"rar5_blake2.rar", "RAR 5", 1}, {"rar5_fileattr.rar", "RAR 5", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Rar(c.name);
    const CheckResult result = Check(bytes);
    EXPECT_EQ(result.format, c.format);
    EXPECT_EQ(result.members, c.members);
    EXPECT_TRUE(result.complete);
    EXPECT_THAT(result.findings, IsEmpty());
    const archive_check::RarLayout layout = Layout(bytes);
    EXPECT_TRUE(layout.read);
    EXPECT_FALSE(layout.cut);
    // The layout has to account for the file up to its last byte, in each of the six archives.
    EXPECT_EQ(layout.end, bytes.size());
  }
}

TEST(RarCheckTest, EncryptedMembersAndLoneVolumesAreNotDamage) {
  // What can't be verified without a password is one warning and no error, so an encrypted archive
  // isn't taken for a damaged one.
  const CheckResult encrypted = Check(Rar("rar_encryption_data.rar"));
  EXPECT_THAT(Texts(encrypted, Finding::Level::kError), IsEmpty());
  EXPECT_THAT(Texts(encrypted, Finding::Level::kWarning),
              ElementsAre("encrypted: contents not verified"));

  // A volume alone has members that may begin or go on in other parts; that is expected as a note.
  // The same volume cut in half has to give exactly one error.
  const std::string part = Rar("rar_multivolume.part0004.rar");
  EXPECT_TRUE(Layout(part).volume);
  const CheckResult volume = Check(part);
  EXPECT_THAT(Texts(volume, Finding::Level::kError), IsEmpty());
  EXPECT_THAT(Texts(volume, Finding::Level::kNote),
              ElementsAre(HasSubstr("one part of a multi-volume archive")));
  // A volume holds whole blocks: one that runs past its end is a cut.
  EXPECT_THAT(
      Texts(Check(part.substr(0, part.size() / 2)), Finding::Level::kError),
      ElementsAre(HasSubstr("the volume is cut short")));
}

// Every member carries a CRC (or a BLAKE2sp hash): a changed byte of its
// data and a cut are errors, and so is data behind the end.
TEST(RarCheckTest, DamagedCopiesAreErrors) {
  const std::string rar4 = Rar("rar.rar");
  const std::string rar5 = Rar("rar5_compressed.rar");
  const std::string blake = Rar("rar5_blake2.rar");
  // Works on its own copy, so the intact archive stays usable for the next case. The XOR turns one
  // bit over, so the byte is sure to differ: 't' (0x74) becomes 'd' (0x64). The offset has to lie
  // inside the bytes.
  const auto flipped = [](std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    return bytes;
  };
  const struct {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"RAR 4 cut after a member", rar4.substr(0, 200), "cut short"},
      {"RAR 4 cut in its first member", rar4.substr(0, 100), "cut short"},
      {"RAR 5 cut", rar5.substr(0, rar5.size() / 2), ""},
      {"RAR 4 stored data changed", flipped(rar4, 150), ""},
      {"RAR 5 compressed data changed", flipped(rar5, 300), "test.bin"},
      {"RAR 5 hashed data changed", flipped(blake, blake.size() - 40), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One error with the text is enough; other errors may stand beside it, since one damaged spot
    // can be noticed in more than one way.
    EXPECT_THAT(Texts(Check(c.bytes), Finding::Level::kError),
                Contains(HasSubstr(c.error)));
  }
  // libarchive hands out stored data unchecked: the CRC is ours.
  const std::string stored5 = Rar("rar5_stored.rar");
  // Stored members hold their text as it is, so searching the archive for it gives an offset
  // inside the member's data. Changing the first letter leaves the block headers whole, and only
  // the checksum of the data can tell.
  const struct {
    const char* what;
    std::string bytes;
    const char* member;
  } stored[] = {
      {"RAR 4", flipped(rar4, rar4.find("test text document")), "test.txt"},
      {"RAR 5", flipped(stored5, stored5.find("hello libarchive")),
       "helloworld.txt"},
  };
  for (const auto& c : stored) {
    SCOPED_TRACE(c.what);
    // AllOf asks for all three parts in one finding: the member's name, the mismatch and that the
    // CRC was taken over the stored bytes.
    EXPECT_THAT(
        Texts(Check(c.bytes), Finding::Level::kError),
        Contains(AllOf(HasSubstr(std::string("member \"") + c.member),
                       HasSubstr("checksum mismatch, the data is damaged "
                                 "(CRC-32 "),
                       HasSubstr("over its stored bytes)"))));
  }
  // The archive itself is whole, so the appended word is expected as a warning; its 7 letters are
  // the 7 bytes in the text.
  const CheckResult trailing = Check(rar5 + "garbage");
  EXPECT_THAT(Texts(trailing, Finding::Level::kWarning),
              ElementsAre(HasSubstr("7 bytes of data behind the end")));
  // The layout has to flag the same cut at byte 200 that CheckArchive reports as an error above.
  EXPECT_TRUE(Layout(rar4.substr(0, 200)).cut);
}

}  // namespace
}  // namespace qv::testing
