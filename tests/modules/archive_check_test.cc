// ArchiveCheck on the archives of testdata/archives and on byte edits of
// them: its checks called directly, and the module through a real checker.
#include "archive_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/module_checker.h"
#include "modules/module_test_support.h"
#include "zip_structure.h"

namespace qv::testing {
namespace {

using archive_check::CheckResult;
using archive_check::Finding;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

std::string Fixture(const std::string& name) {
  return ReadFile(std::string(QV_ARCHIVE_TESTDATA_DIR) + "/" + name);
}

// No file name is passed on, so the format has to be recognised from the bytes alone.
CheckResult Check(const std::string& bytes,
                  const archive_check::Settings& settings = {}) {
  return archive_check::CheckArchive(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), settings);
}

// ZIP fields are little-endian. This reads four bytes whatever the width of the field, so a caller
// after a two-byte field must drop the upper half.
uint32_t U32(const std::string& bytes, size_t offset) {
  return GetLe32(bytes, offset);
}
void PutU16(std::string* bytes, size_t offset, uint16_t value) {
  PutLe(bytes, offset, value, 2);
}
void PutU32(std::string* bytes, size_t offset, uint32_t value) {
  PutLe(bytes, offset, value, 4);
}

// The offsets of a ZIP's records, found by their signatures.
size_t EndRecord(const std::string& zip) { return zip.rfind("PK\5\6"); }
// Starts at the directory offset, which stands 16 bytes into the end record, and steps from
// signature to signature; the + 4 moves past the one just found. The index counts from 0 and must
// be below the number of entries. The stored offset must be a real position in the string, so this
// does not suit an archive with unadjusted data in front.
size_t CentralEntry(const std::string& zip, int index) {
  size_t position = U32(zip, EndRecord(zip) + 16);
  for (int i = 0; i < index; ++i) position = zip.find("PK\1\2", position + 4);
  return position;
}

// The damage of a download or a disk: every edit must be found in an
// archive whose data carries a checksum.
enum class Edit { kTruncated, kCut16, kRandom, kZeroed, kBitFlip };
// Names the edit in the trace of a failed case. The switch has no default label, so a compiler can
// warn about an enumerator added without a text.
const char* EditName(Edit edit) {
  switch (edit) {
    case Edit::kTruncated:
      return "second half cut";
    case Edit::kCut16:
      return "last 16 bytes cut";
    case Edit::kRandom:
      return "random bytes in the middle";
    case Edit::kZeroed:
      return "zeroed range in the middle";
    case Edit::kBitFlip:
      return "one bit flipped";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}
// The random and zeroed ranges fit into the smallest fixtures.
std::string Damaged(std::string bytes, Edit edit) {
  // In an archive of 1000 bytes the middle is 500 and the range 250, so the edit ends at 750.
  // Since the range is at most a quarter of the size, it cannot run past the end.
  const size_t middle = bytes.size() / 2;
  const size_t range = std::min<size_t>(256, bytes.size() / 4);
  switch (edit) {
    case Edit::kTruncated:
      return bytes.substr(0, middle);
    // Needs at least 16 bytes: with fewer, the unsigned subtraction wraps and substr returns the
    // whole string unedited.
    case Edit::kCut16:
      return bytes.substr(0, bytes.size() - 16);
    case Edit::kRandom: {
      // A fixed seed gives the same damage on each run, so a failure can be repeated.
      std::mt19937 random(15);
      // Only a quarter of the range is overwritten here, at most 64 bytes.
      for (size_t i = middle; i < middle + range / 4; ++i)
        bytes[i] = static_cast<char>(random());
      return bytes;
    }
    case Edit::kZeroed:
      // Changes nothing if the range holds zeros already, so a fixture used with this edit needs
      // other data in its middle.
      std::memset(&bytes[middle], 0, range);
      return bytes;
    case Edit::kBitFlip:
      // The XOR is sure to change the byte, six tenths into the file: byte 600 of 1000. In
      // sample.zip this lies in the data of data.bin, which later tests rely on.
      bytes[bytes.size() * 6 / 10] ^= 0x10;
      return bytes;
  }
  return bytes;
}

// Notes are allowed here; only errors and warnings would spoil an intact archive. The format names
// the container first and then its compression, as in "tar, gzip".
TEST(ArchiveCheckTest, IntactArchivesAreClean) {
  const struct {
    const char* name;
    const char* format;
    uint64_t members;
  } cases[] = {
      {"sample.zip", "ZIP", 3},
      {"sample-stored.zip", "ZIP", 3},
      {"sample-zip64.zip", "ZIP", 3},
      {"streamed.zip", "ZIP", 1},  // sizes in data descriptors, ZIP64
      {"sample-bzip2.zip", "ZIP", 3},
      {"sample-lzma.zip", "ZIP", 3},
      {"sample.7z", "7z", 3},
      {"sample-bzip2.7z", "7z", 3},
      {"sample-ustar.tar", "tar", 3},
      {"sample-pax.tar", "tar", 3},
      {"sample-gnu.tar", "tar", 3},
      {"sample.tar.gz", "tar, gzip", 3},
      {"sample.tar.bz2", "tar, bzip2", 3},
      {"sample.tar.xz", "tar, xz", 3},
      {"sample.tar.zst", "tar, zstd", 3},
      {"sample.tar.lz", "tar, lzip", 3},
      {"sample.tar.lz4", "tar, lz4", 3},
      {"sample.cpio", "cpio", 3},
      {"sample.iso", "ISO 9660", 4},  // the folder is a member of its own
      {"readme.txt.gz", "gzip", 1},
      {"readme.txt.bz2", "bzip2", 1},
      {"readme.txt.xz", "xz", 1},
      {"readme.txt.zst", "zstd", 1},
      {"readme.txt.lz", "lzip", 1},
      {"readme.txt.lz4", "lz4", 1},
      {"songs.zip", "ZIP", 3},
      {"nested.zip", "ZIP", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckResult result = Check(Fixture(c.name));
    EXPECT_THAT(Errors(result), IsEmpty());
    EXPECT_THAT(Warnings(result), IsEmpty());
    EXPECT_EQ(result.format, c.format);
    EXPECT_EQ(result.members, c.members);
    // rfind from position 0 can match only at the start, so this asks for the prefix. The sample
    // archives hold the same three files, 11683 bytes together; the folder that sample.iso counts
    // as a fourth member adds none.
    if (std::string(c.name).rfind("sample", 0) == 0) {
      EXPECT_EQ(result.total_size, 11683u);
    }
  }
}

// The bare tar, cpio and ISO fixtures are absent because nothing in them covers the data of their
// members, so a flipped bit there could go unseen. They have the next test instead.
TEST(ArchiveCheckTest, EveryEditOfAnArchiveWithChecksumsIsAnError) {
  const char* names[] = {
      "sample.zip",       "sample-stored.zip", "sample-bzip2.zip",
      "sample-lzma.zip",  "sample.7z",         "sample-bzip2.7z",
      "sample.tar.gz",    "sample.tar.bz2",    "sample.tar.xz",
      "sample.tar.zst",   "sample.tar.lz",     "sample.tar.lz4",
      "readme.txt.gz",    "readme.txt.bz2",    "readme.txt.xz",
      "readme.txt.zst",   "readme.txt.lz",     "readme.txt.lz4",
      "songs.zip",        "nested.zip",        "sfx.zip",
      "sample-zip64.zip", "streamed.zip"};
  const Edit edits[] = {Edit::kTruncated, Edit::kCut16, Edit::kRandom,
                        Edit::kZeroed, Edit::kBitFlip};
  for (const char* name : names) {
    // Read once per archive: Damaged takes its bytes by value, so each edit starts from the intact
    // archive and the damage does not add up.
    const std::string intact = Fixture(name);
    for (Edit edit : edits) {
      SCOPED_TRACE(std::string(name) + ": " + EditName(edit));
      // Which error is found is left open, as the same edit strikes different structures in
      // different formats.
      EXPECT_THAT(Errors(Check(Damaged(intact, edit))), Not(IsEmpty()));
    }
  }
}

// Formats without checksums on their data: what is cut off is still found.
TEST(ArchiveCheckTest, CutArchivesWithoutChecksumsAreFound) {
  // An empty text matches any finding, but Contains still asks for at least one. The
  // sample-gnu.tar case loses 16 bytes of its last 512-byte block, which leaves the 496 of the
  // expected warning.
  const struct {
    const char* name;
    Edit edit;
    bool error;  // else a warning
    const char* text;
  } cases[] = {
      {"sample-ustar.tar", Edit::kTruncated, true, "cut short"},
      {"sample-pax.tar", Edit::kTruncated, true, ""},
      {"sample.cpio", Edit::kTruncated, true, ""},
      {"sample.iso", Edit::kCut16, true, "16 more than the file holds"},
      {"sample.iso", Edit::kTruncated, true, ""},
      {"sample-gnu.tar", Edit::kCut16, false,
       "ends 496 bytes into a 512-byte block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + EditName(c.edit));
    const CheckResult result = Check(Damaged(Fixture(c.name), c.edit));
    // The text is looked for only among findings of the expected severity, so an error that turned
    // into a warning fails the case.
    const std::vector<std::string> found =
        c.error ? Errors(result) : Warnings(result);
    EXPECT_THAT(found, Contains(HasSubstr(c.text)));
    // A cut that costs no member data must stay a warning, without an error beside it.
    if (!c.error) {
      EXPECT_THAT(Errors(result), IsEmpty());
    }
  }
}

TEST(ArchiveCheckTest, DataBehindTheEndIsAWarningWithItsSize) {
  const std::string garbage = "trailing data that is not part of anything";
  // The garbage is 42 bytes long, so the warning has to contain "42 bytes".
  const std::string size = std::to_string(garbage.size()) + " bytes";
  const char* names[] = {"sample.zip",     "sample.7z",      "sample-ustar.tar",
                         "sample.tar.gz",  "sample.tar.bz2", "sample.tar.xz",
                         "sample.tar.zst", "readme.txt.lz",  "readme.txt.lz4",
                         "sample.cpio",    "sample.iso",     "sfx.zip"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const CheckResult result = Check(Fixture(name) + garbage);
    EXPECT_THAT(Errors(result), IsEmpty());
    // Exactly one warning: the garbage must not be reported once by the container and again by the
    // compression around it. The stub of sfx.zip does not disturb this, since leading data is a
    // note.
    EXPECT_THAT(Warnings(result), ElementsAre(HasSubstr(size)));
  }
}

// Padding is never an error here; clean tells whether it passes without a warning. The 8 zeros
// behind the xz stream are two groups of four, and 10240 behind the tar are 20 whole blocks.
TEST(ArchiveCheckTest, ZeroPaddingIsCleanWhereTheFormatAllowsIt) {
  const struct {
    const char* name;
    size_t zeros;
    bool clean;
  } cases[] = {
      {"readme.txt.gz", 100, true},
      {"sample.tar.gz", 3, true},
      {"sample-ustar.tar", 10240, true},
      {"readme.txt.xz", 8, true},  // xz stream padding comes in fours
      {"readme.txt.bz2", 100, false},
      {"sample.zip", 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckResult result =
        Check(Fixture(c.name) + std::string(c.zeros, '\0'));
    // The unclean cases must stay at a warning as well: zeros behind a bzip2 stream or a ZIP do
    // not make the data in front of them damaged.
    EXPECT_THAT(Errors(result), IsEmpty());
    EXPECT_EQ(Warnings(result).empty(), c.clean);
  }
}

// The lengths are given explicitly because the streams contain zero bytes, at which a string built
// from the literal alone would end.
TEST(ArchiveCheckTest, CompressedEmptyFilesAreClean) {
  // gzip, xz, zstd and bzip2 of zero bytes, as their tools write them.
  const std::string empty_streams[] = {
      std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00"
                  "\x00\x00\x00\x00\x00\x00\x00\x00",
                  20),
      std::string("\xfd\x37\x7a\x58\x5a\x00\x00\x04\xe6\xd6\xb4\x46"
                  "\x00\x00\x00\x00\x1c\xdf\x44\x21\x1f\xb6\xf3\x7d"
                  "\x01\x00\x00\x00\x00\x04\x59\x5a",
                  32),
      std::string("\x28\xb5\x2f\xfd\x24\x00\x01\x00\x00\x99\xe9\xd8\x51", 13),
      std::string("BZh9\x17\x72\x45\x38\x50\x90\x00\x00\x00\x00", 14),
  };
  for (const std::string& stream : empty_streams) {
    const CheckResult result = Check(stream);
    // Stricter than most tests here: not even a note may appear.
    EXPECT_THAT(result.findings, IsEmpty()) << result.format;
    // An empty file is still one member, with a size of 0.
    EXPECT_EQ(result.members, 1u);
    EXPECT_EQ(result.total_size, 0u);
  }
}

TEST(ArchiveCheckTest, ConcatenatedStreamsAreReadToTheLastOne) {
  for (const char* name :
       {"readme.txt.gz", "readme.txt.xz", "readme.txt.zst", "readme.txt.bz2"}) {
    SCOPED_TRACE(name);
    const std::string stream = Fixture(name);
    // The second copy must be unpacked too, not reported as data behind the end. That makes 2 *
    // 4191 = 8382 bytes.
    const CheckResult result = Check(stream + stream);
    EXPECT_THAT(Errors(result), IsEmpty());
    EXPECT_THAT(Warnings(result), IsEmpty());
    EXPECT_EQ(result.total_size, 2 * 4191u);
  }
}

// Edits of the ZIP directories that leave every member's data intact: only
// comparing the central directory with the local headers finds them.
TEST(ArchiveCheckTest, CentralDirectoryMustAgreeWithTheLocalHeaders) {
  const std::string zip = Fixture("sample.zip");
  const size_t second = CentralEntry(zip, 1);
  const size_t end = EndRecord(zip);
  // Each case adds delta to one field of width bytes. Offsets from second are fields of a central
  // entry and those from end are fields of the end record, both counted from the signature.
  const struct {
    const char* what;
    size_t offset;
    int width;
    uint32_t delta;
    const char* text;
  } cases[] = {
      {"CRC", second + 16, 4, 1, "CRC"},
      {"compressed size", second + 20, 4, 1, "in the central directory"},
      {"size", second + 24, 4, 7, "in the central directory"},
      {"method", second + 10, 2, 1, "compression method"},
      {"name", second + 46, 1, 1, "names it"},
      {"local header offset", second + 42, 4, 2, "no local header"},
      {"member count", end + 10, 2, 1, "the end record counts"},
      {"directory offset", end + 16, 4, 4, "is said to start at"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy per case, so that each error comes from a single changed field.
    std::string edited = zip;
    if (c.width == 4) {
      PutU32(&edited, c.offset, U32(zip, c.offset) + c.delta);
    } else if (c.width == 2) {
      // U32 also takes in the two bytes behind the field. The cast drops them again after the
      // addition, so the neighbouring field keeps its value: a member count of 3 becomes 4 and
      // nothing else changes.
      PutU16(&edited, c.offset,
             static_cast<uint16_t>(U32(zip, c.offset) + c.delta));
    } else {
      // Changes the first letter of the name in the central entry only, so data.bin becomes
      // eata.bin there while the local header keeps its name.
      edited[c.offset] = static_cast<char>(edited[c.offset] + c.delta);
    }
    EXPECT_THAT(Errors(Check(edited)), Contains(HasSubstr(c.text)));
  }
}

TEST(ArchiveCheckTest, MembersSharingTheirDataAreAnError) {
  // The second central entry points at the first member's local header, as
  // in a bomb that reuses one compressed stream.
  std::string zip = Fixture("sample-stored.zip");
  const size_t second = CentralEntry(zip, 1);
  // Offset 0 is right because this archive starts with its first local header. The entry now
  // claims a range of bytes that the first entry also claims.
  PutU32(&zip, second + 42, 0);
  EXPECT_THAT(Errors(Check(zip)), Contains(HasSubstr("overlap")));
}

TEST(ArchiveCheckTest, MissingEndOfCentralDirectoryIsAnError) {
  const std::string zip = Fixture("sample.zip");
  // The members and the whole central directory stay; just the record that locates the directory
  // is gone.
  const CheckResult result = Check(zip.substr(0, EndRecord(zip)));
  EXPECT_THAT(Errors(result),
              Contains(HasSubstr("end of the central directory is missing")));
}

TEST(ArchiveCheckTest, LeadingDataIsANote) {
  // sfx.zip has its offsets adjusted to the stub; a stub put in front
  // without adjusting them shifts every offset.
  const std::string stub(1500, 'S');
  // The two archives lead to different arithmetic: stored offsets that are already right, and
  // offsets that are all 1500 too small. Both must give the same result.
  for (const std::string& bytes :
       {Fixture("sfx.zip"), stub + Fixture("sample.zip")}) {
    const CheckResult result = Check(bytes);
    EXPECT_THAT(Errors(result), IsEmpty());
    EXPECT_THAT(Warnings(result), IsEmpty());
    // One note for the whole stub, and no complaint about each shifted offset.
    EXPECT_THAT(Notes(result), ElementsAre(HasSubstr("bytes in front of")));
    EXPECT_EQ(result.members, 3u);
  }
}

// Two forms of a lone volume. One has an end record that names a later disk; the other starts with
// the marker of a split archive and is cut after 4000 bytes. The missing end record of the second
// would be an error in an ordinary ZIP.
TEST(ArchiveCheckTest, LonePartOfAMultiVolumeArchiveIsANote) {
  std::string spanned = Fixture("sample.zip");
  const size_t end = EndRecord(spanned);
  // Disk numbers count from 0, so 2 is the third. The field at 4 is this disk and the field at 6
  // the disk on which the central directory starts; both are zero in an archive of one volume.
  PutU16(&spanned, end + 4, 2);  // this is disk 3
  PutU16(&spanned, end + 6, 2);
  std::string split = "PK\7\x08" + Fixture("sample.zip").substr(0, 4000);
  for (const std::string& part : {spanned, split}) {
    const CheckResult result = Check(part);
    EXPECT_THAT(Errors(result), IsEmpty());
    EXPECT_THAT(Warnings(result), IsEmpty());
    EXPECT_THAT(Notes(result), ElementsAre(HasSubstr("part")));
  }
}

TEST(ArchiveCheckTest, EncryptedMembersAreAWarningAndTheirHeadersStillChecked) {
  for (const char* name : {"encrypted.zip", "encrypted.7z"}) {
    SCOPED_TRACE(name);
    const CheckResult result = Check(Fixture(name));
    EXPECT_THAT(Errors(result), IsEmpty());
    // One warning stands for the whole archive rather than one per encrypted member. The member
    // count is still known, because the directory can be read without a password.
    EXPECT_THAT(Warnings(result),
                ElementsAre("encrypted: contents not verified"));
    EXPECT_EQ(result.members, 3u);
  }
  std::string zip = Fixture("encrypted.zip");
  const size_t first = CentralEntry(zip, 0);
  // Flips one bit of the first member's CRC in the central directory. The local header still has
  // the old value, so comparing the two finds the edit without decrypting anything.
  PutU32(&zip, first + 16, U32(zip, first + 16) ^ 0x100);
  EXPECT_THAT(Errors(Check(zip)), Contains(HasSubstr("CRC")));
}

TEST(ArchiveCheckTest, UnsupportedMethodIsAWarningNotDamage) {
  const CheckResult result = Check(Fixture("sample-deflate64.zip"));
  EXPECT_THAT(Errors(result), IsEmpty());
  // Contains leaves room for further warnings; what matters is that a method the check cannot
  // unpack is not called damage.
  EXPECT_THAT(Warnings(result), Contains(HasSubstr("contents not verified")));
}

// Valid data of any ratio passes: bombs are bounded by the bytes they give.
TEST(ArchiveCheckTest, BombsStopAtTheOutputLimitNotAtARatio) {
  // 64 of these are the 67108864 bytes in the expected errors.
  const uint64_t mib = 1 << 20;
  // A limit of 0 is switched off, as the cases with one limit at 0 show: they stop at the other
  // limit or not at all.
  const struct {
    const char* name;
    uint64_t max_output_bytes;
    uint64_t max_expansion;
    const char* error;  // empty: clean
  } cases[] = {
      // 1 GiB of zeros in 1 MB: valid data, clean under the default limit.
      {"bomb.zip", archive_check::Settings().max_output_bytes, 0, ""},
      {"bomb.zip", 64 * mib, 0, "expands to more than 67108864 bytes"},
      {"bomb.bz2", 64 * mib, 0, "expands to more than 67108864 bytes"},
      {"bomb.bz2", 0, 1000, "expands more than 1000× its size"},
      {"sample.tar.gz", 0, 2, "expands more than 2× its size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.error);
    archive_check::Settings settings;
    settings.max_output_bytes = c.max_output_bytes;
    settings.max_expansion = c.max_expansion;
    const CheckResult result = Check(Fixture(c.name), settings);
    if (*c.error == '\0') {
      EXPECT_THAT(result.findings, IsEmpty());
      // The size of the clean case shows that the whole gigabyte was unpacked, not merely that
      // nothing was found.
      EXPECT_EQ(result.total_size, uint64_t{1} << 30);
      continue;
    }
    // Only the limit is reported. Stopping in the middle of a stream must not bring a second error
    // about data that seems cut short.
    EXPECT_THAT(Errors(result), ElementsAre(HasSubstr(c.error)));
    // Reading stopped near the limit, not at the gigabyte inside.
    if (c.max_output_bytes > 0) {
      // The total may pass the limit by less than 1 MiB, because output is counted after it was
      // produced: with 64 MiB it must stay below 68157440 bytes.
      EXPECT_LT(result.total_size, c.max_output_bytes + mib);
    }
  }
}

TEST(ArchiveCheckTest, MemberCapAndTimeBudgetStopWithAWarning) {
  archive_check::Settings members;
  // One less than the archive holds, so the cap is reached with a member left over; the count then
  // stays at 2.
  members.max_members = 2;
  const CheckResult capped = Check(Fixture("sample.zip"), members);
  EXPECT_THAT(Warnings(capped), ElementsAre(HasSubstr("more than 2 members")));
  EXPECT_EQ(capped.members, 2u);

  archive_check::Settings budget;
  // Zero is no off switch here, unlike for the output limits. The budget is spent from the start,
  // which makes the outcome independent of the speed of the machine.
  budget.time_budget_seconds = 0;
  EXPECT_THAT(Warnings(Check(Fixture("sample.tar.gz"), budget)),
              ElementsAre(HasSubstr("took longer than")));
}

TEST(ArchiveCheckTest, NamesLeadingOutsideTheirFolderAreNotes) {
  // A stored ZIP carries each name twice, without a checksum over it.
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"../s/numbers.txt", "climbs out of its folder"},
      {"/ocs/numbers.txt", "absolute path"},
      {"C:ocs/numbers.txt", "drive letter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string zip = Fixture("sample-stored.zip");
    const std::string original = "docs/numbers.txt";
    // The replacement must have the length of the original, 16 characters, or the offsets and name
    // lengths in the ZIP would no longer fit. "C:ocs/numbers.txt" has 17 and loses its last
    // letter.
    const std::string name = std::string(c.name).substr(0, original.size());
    // Both copies of the name must change, the one in the local header and the one in the central
    // directory. With one left, the check would report that the two disagree.
    for (size_t at = zip.find(original); at != std::string::npos;
         at = zip.find(original, at + 1))
      zip.replace(at, original.size(), name);
    const CheckResult result = Check(zip);
    EXPECT_THAT(Errors(result), IsEmpty());
    EXPECT_THAT(Warnings(result), IsEmpty());
    // The member gives one note although its name stands in the file twice.
    EXPECT_THAT(Notes(result),
                ElementsAre(AllOf(HasSubstr(name), HasSubstr(c.reason))));
  }
}

TEST(ArchiveCheckTest, DataThatIsNoArchiveIsAnError) {
  // The fixed seed keeps the noise the same on each run, so it cannot start with some format's
  // signature by chance on one of them.
  std::mt19937 random(7);
  std::string noise(5000, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  // The last case is four bytes that look like a ZIP. It is treated as one, so the error speaks of
  // what is missing instead of saying that it is no archive.
  const struct {
    const char* what;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"empty", "", "empty"},
      {"noise", noise, "not an archive"},
      {"zip signature only", "PK\3\4", "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(Errors(Check(c.bytes)), Contains(HasSubstr(c.text)));
  }
}

TEST(ArchiveCheckTest, ZipStructureNamesTheMembers) {
  const std::string zip = Fixture("sfx.zip");
  const archive_check::ZipStructure structure =
      archive_check::CheckZipStructure(
          reinterpret_cast<const uint8_t*>(zip.data()), zip.size(), 100);
  // An assertion, like the next one, because the checks below index the members and would read
  // past the list without them.
  ASSERT_TRUE(structure.found_end);
  ASSERT_THAT(structure.members, SizeIs(3));
  EXPECT_EQ(structure.members[0].name, "readme.txt");
  EXPECT_EQ(structure.members[0].size, 4191u);
  // The length of the stub in front. The stub is not counted as part of the first member, whose
  // name and size are still right.
  EXPECT_EQ(structure.leading_bytes, 3000u);
  EXPECT_EQ(structure.trailing_bytes, 0u);
}

// What a member walk gets: each intact member's bytes with its header's
// facts, large and damaged members without their bytes, with the reason.
TEST(ArchiveCheckTest, VisitorGetsEveryIntactMember) {
  // Holds copies, so nothing depends on how long the member and its bytes live after the visitor
  // returns. with_data tells a member that is empty from one whose bytes were withheld.
  struct Visit {
    std::string name;
    int64_t size;
    bool with_data;
    std::string bytes;
    std::string unreadable;
  };
  std::vector<Visit> visits;
  archive_check::VisitOptions visit;
  // Lies between readme.txt with 4191 bytes and data.bin with 6000, so one walk shows a member
  // handed over and one held back.
  visit.max_member_size = 5000;
  // data is null for a member without bytes, so it is tested before a string is made from it.
  visit.visitor = [&](const archive_check::MemberInfo& member,
                      const uint8_t* data, size_t length) {
    visits.push_back(
        {member.name, member.size, data != nullptr,
         data ? std::string(reinterpret_cast<const char*>(data), length)
              : std::string(),
         member.unreadable});
    // True asks for the next member.
    return true;
  };
  // Clears the visits first, so that the indexes below count from this run alone. It holds visit
  // by reference, so later changes to the cap and the visitor take effect in the next run.
  auto run = [&](const std::string& bytes) {
    visits.clear();
    return archive_check::CheckArchive(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), {},
        visit);
  };

  run(Fixture("sample.tar.xz"));
  ASSERT_EQ(visits.size(), 3u);
  EXPECT_EQ(visits[0].name, "readme.txt");
  EXPECT_EQ(visits[0].size, 4191);
  EXPECT_EQ(visits[0].bytes.substr(0, 26), "line 1 of the readme: arch");
  EXPECT_EQ(visits[1].name, "data.bin");
  EXPECT_FALSE(visits[1].with_data);  // 6000 bytes, over the cap
  EXPECT_EQ(visits[2].bytes.substr(0, 4), "1\n2\n");

  // The one stream of a compressed file is its member.
  bool whole_stream = false;
  // A copy, not a reference: the next statement replaces visit.visitor, and the new visitor calls
  // this one. Through a reference it would call itself without end.
  const archive_check::MemberVisitor record = visit.visitor;
  visit.visitor = [&](const archive_check::MemberInfo& member,
                      const uint8_t* data, size_t length) {
    whole_stream = member.whole_stream;
    return record(member, data, length);
  };
  run(Fixture("readme.txt.gz"));
  EXPECT_TRUE(whole_stream);
  // The runs that follow need only the plain recorder.
  visit.visitor = record;
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].bytes.size(), 4191u);

  // A nested archive comes out whole, ready to be opened in its turn.
  visit.max_member_size = 1 << 20;
  run(Fixture("nested.zip"));
  ASSERT_EQ(visits.size(), 2u);
  EXPECT_EQ(visits[0].name, "songs.zip");
  // Checking the bytes as an archive shows that they arrived complete and in order, more than a
  // comparison of sizes would.
  EXPECT_THAT(Errors(Check(visits[0].bytes)), IsEmpty());

  // A member whose CRC fails is reported, and handed on without its bytes.
  const CheckResult damaged =
      run(Damaged(Fixture("sample.zip"), Edit::kBitFlip));
  EXPECT_THAT(Errors(damaged), Contains(HasSubstr("data.bin")));
  // The damaged member does not end the walk, so the one behind it is visited as well.
  ASSERT_EQ(visits.size(), 3u);
  EXPECT_EQ(visits[1].name, "data.bin");
  EXPECT_FALSE(visits[1].with_data);
  EXPECT_EQ(visits[1].unreadable, "its data is damaged");
  EXPECT_EQ(visits[0].unreadable, "");
  // Damage does not make a walk incomplete: complete turns false only when members were left out,
  // as under the member limit below.
  EXPECT_TRUE(damaged.complete);

  // So is an encrypted one; a walk cut short by a limit says so.
  run(Fixture("encrypted.zip"));
  ASSERT_FALSE(visits.empty());
  EXPECT_EQ(visits[0].unreadable, "encrypted");
  archive_check::Settings one_member;
  one_member.max_members = 1;
  const std::string nested = Fixture("nested.zip");
  // Cleared by hand, because run passes default settings and so cannot be used with a member
  // limit.
  visits.clear();
  EXPECT_FALSE(archive_check::CheckArchive(
                   reinterpret_cast<const uint8_t*>(nested.data()),
                   nested.size(), one_member, visit)
                   .complete);
  EXPECT_EQ(visits.size(), 1u);
}

// bytes in a gzip stream of their own.
std::string Gzipped(const std::string& bytes) {
  // Zeroed fields make zlib use its own allocation functions.
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  // deflateBound is asked after the stream was set up, since the bound depends on its settings. A
  // buffer of that size lets a single call with Z_FINISH complete the stream.
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  // zlib declares next_in without const but does not write through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // The bound is an upper limit. Without the cut, the unused zeros would stay behind the stream as
  // padding.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Data behind the end of a tar inside a compressed stream is the file's
// trailing data, as it is behind a plain tar: the tar reader stops at its
// end marker, and the bytes behind it were never read.
TEST(ArchiveCheckTest, DataBehindAnInnerArchivesEndIsReported) {
  const std::string tar = Fixture("sample-ustar.tar");
  // The second header, behind the first member's data.
  const uint64_t first_size = std::stoull(tar.substr(124, 11), nullptr, 8);
  // One header block, then the data rounded up to whole blocks: for 4191 bytes that is 512 + 9 *
  // 512 = 5120.
  const size_t second = 512 + (first_size + 511) / 512 * 512;
  std::string zeroed = tar;
  // A zeroed header looks like the end of the tar, so the members behind it would be lost without
  // a word. The warning must start right behind the zeroed block, at second + 512.
  zeroed.replace(second, 512, std::string(512, '\0'));
  const std::string mp3 =
      ReadFile(std::string(QV_ARCHIVE_TESTDATA_DIR) + "/../media/tone.mp3");
  // The 1024 zeros are the two zero blocks that end a tar, here one without members, so the MP3
  // begins at byte 1024. Zero padding behind the end marker must stay silent.
  const struct {
    const char* what;
    std::string bytes;
    std::string words;  // of the one warning; "" for none
  } cases[] = {
      {"an intact tar.gz", Gzipped(tar), ""},
      {"zero padding behind the end marker",
       Gzipped(tar + std::string(8192, '\0')), ""},
      {"1024 zero bytes and an MP3", Gzipped(std::string(1024, '\0') + mp3),
       std::to_string(mp3.size()) +
           " bytes of data behind the end of the tar archive inside the gzip "
           "stream (from byte 1024 of the decompressed data)"},
      {"a tar whose second header is zeroed", Gzipped(zeroed),
       "bytes of data behind the end of the tar archive inside the gzip "
       "stream (from byte " +
           std::to_string(second + 512)},
  };
  for (const auto& c : cases) {
    const CheckResult result = Check(c.bytes);
    EXPECT_THAT(Errors(result), IsEmpty()) << c.what;
    if (c.words.empty()) {
      EXPECT_THAT(Warnings(result), IsEmpty()) << c.what;
    } else {
      // The wording is matched up to the position, so the size, the kind of stream and the offset
      // in the decompressed data are all pinned for the MP3.
      EXPECT_THAT(Warnings(result), ElementsAre(HasSubstr(c.words))) << c.what;
    }
  }
  // The plain tar says the same of the zeroed header.
  EXPECT_THAT(Warnings(Check(zeroed)),
              ElementsAre(HasSubstr("(from byte " +
                                    std::to_string(second + 512) + ")")));
}

TEST(ArchiveCheckTest, IdentifyGivesFormatMembersAndSize) {
  // readme.txt.zst has a total of 0 although it unpacks to 4191 bytes: identifying a bare stream
  // does not unpack it to learn its size.
  const struct {
    const char* name;
    const char* format;
    uint64_t members;
    uint64_t size;
  } cases[] = {
      {"sample.zip", "ZIP", 3, 11683},
      {"sample.tar.xz", "tar, xz", 3, 11683},
      {"readme.txt.zst", "zstd", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Fixture(c.name);
    CheckResult result;
    ASSERT_TRUE(archive_check::IdentifyArchive(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &result));
    EXPECT_EQ(result.format, c.format);
    EXPECT_EQ(result.members, c.members);
    EXPECT_EQ(result.total_size, c.size);
  }
}

// The module through a real checker: findings become report lines, the
// settings come from its section.
class ArchiveCheckModuleTest : public ::testing::Test {
 protected:
  // Builds a new checker for each call, so the error and warning counts in the report belong to
  // this one file. The pattern "*" lets any name reach the module.
  FileReport Test(const std::string& name, const std::string& bytes,
                  const std::string& section = "") {
    ModuleChecker checker(ShippedModuleDir(), "ArchiveCheck", "*", section);
    // An EXPECT with a return below it, because ASSERT macros work only in functions that return
    // nothing.
    EXPECT_NE(checker.handle(), nullptr) << QVGetLastError();
    if (checker.handle() == nullptr) return {};
    return checker.Test(name, bytes);
  }
};

// The footer is the module's format, member count and size, joined with "|". The "E " and "W " in
// front of the texts come from the report formats, not from the module.
TEST_F(ArchiveCheckModuleTest, ReportsFindingsAsLinesWithTheFooterTexts) {
  const FileReport clean = Test("sample.zip", Fixture("sample.zip"));
  EXPECT_EQ(clean.errors, 0u);
  EXPECT_EQ(clean.warnings, 0u);
  EXPECT_EQ(clean.Footer(), "ZIP|3 members|11683 bytes");

  const FileReport damaged =
      Test("sample.zip", Damaged(Fixture("sample.zip"), Edit::kBitFlip));
  // The bit lies in the data of data.bin, and the error has to name that member.
  EXPECT_EQ(damaged.errors, 1u);
  EXPECT_THAT(damaged.Texts(QV_FORMAT_FILE_ERROR),
              Contains(HasSubstr("E member \"data.bin\"")));

  const FileReport encrypted = Test("e.zip", Fixture("encrypted.zip"));
  EXPECT_EQ(encrypted.errors, 0u);
  EXPECT_THAT(encrypted.Texts(QV_FORMAT_FILE_WARNING),
              ElementsAre("W encrypted: contents not verified"));
}

TEST_F(ArchiveCheckModuleTest, IdentifiesArchivesOnly) {
  ModuleChecker checker(ShippedModuleDir(), "ArchiveCheck", "*");
  ASSERT_NE(checker.handle(), nullptr) << QVGetLastError();
  EXPECT_THAT(checker.Identify("a.zip", Fixture("sample.zip")),
              HasSubstr("ZIP"));
  EXPECT_THAT(checker.Identify("a.tgz", Fixture("sample.tar.gz")),
              HasSubstr("tar, gzip"));
  // Bytes that are no archive give an empty text, where a test of such bytes reports an error.
  EXPECT_EQ(checker.Identify("a.zip", std::string(4000, 'x')), "");
}

TEST_F(ArchiveCheckModuleTest, SettingsComeFromItsSection) {
  // The archive has three members, below the cap of 5, so only the expansion limit can be what
  // stops the check.
  const FileReport report = Test("sample.tar.gz", Fixture("sample.tar.gz"),
                                 "MaxExpansion = 2\nMaxMembers = 5\n");
  EXPECT_THAT(report.Texts(QV_FORMAT_FILE_ERROR),
              ElementsAre(HasSubstr("expands more than 2× its size")));
  const FileReport members =
      Test("sample.zip", Fixture("sample.zip"), "MaxMembers = 1\n");
  EXPECT_THAT(members.Texts(QV_FORMAT_FILE_WARNING),
              ElementsAre(HasSubstr("more than 1 members")));
}

// With a member walk, the same test hands each member over on the way; a
// host that stops taking members does not stop the check, a check that
// stops early says so.
TEST_F(ArchiveCheckModuleTest, AWalkHandsTheMembersOverDuringItsTest) {
  // What the host side of a walk keeps. It reaches the callback through the context pointer, and
  // wanted is the number of members after which the callback asks for no more.
  struct Taken {
    std::vector<std::string> names;
    std::vector<int32_t> states;
    std::string reason;
    size_t wanted = 100;
  };
  // Captures nothing, because the walk takes a plain function pointer with a separate context.
  const auto take = [](void* context, const QV_MEMBER* member) {
    Taken& taken = *static_cast<Taken*>(context);
    taken.names.push_back(member->name);
    taken.states.push_back(member->state);
    // Overwritten on each call, so the reason of the last call remains. Under the member limit
    // that is the closing call, which carries the reason for stopping.
    taken.reason = member->reason;
    // With wanted at 1 the first call already returns 0, since 1 < 1 is false. Returning 0 ends
    // the handing over, not the check.
    return taken.names.size() < taken.wanted ? 1 : 0;
  };
  // The second case still expects all three members in the footer, as the check goes on without
  // the host. In the third, the call with an empty name stands for the members that were not read,
  // and 4191 bytes are readme.txt alone.
  const struct {
    const char* what;
    std::string section;
    size_t wanted;
    std::vector<std::string> names;
    std::string footer;
    std::string warning;  // the start of the one warning; "" for none
  } cases[] = {
      {"every member",
       "",
       100,
       {"readme.txt", "data.bin", "docs/numbers.txt"},
       "ZIP|3 members|11683 bytes",
       ""},
      {"a host that stops after one",
       "",
       1,
       {"readme.txt"},
       "ZIP|3 members|11683 bytes",
       ""},
      {"a member limit",
       "MaxMembers = 1\n",
       100,
       {"readme.txt", ""},
       "ZIP|1 member|4191 bytes",
       "W more than 1 members"},
  };
  for (const auto& c : cases) {
    ModuleChecker checker(ShippedModuleDir(), "ArchiveCheck", "*", c.section);
    ASSERT_NE(checker.handle(), nullptr) << QVGetLastError();
    Taken taken;
    taken.wanted = c.wanted;
    QV_MEMBER_WALK walk{};
    // The structure states its own size, and the fields not set here stay zero.
    walk.struct_size = sizeof walk;
    walk.max_member_size = 5000;
    walk.visitor = take;
    walk.context = &taken;
    // The walk must be set before the test that is to hand over members. taken has to live until
    // that test has ended, since the callback writes to it.
    ASSERT_EQ(QVSetMemberWalk(checker.handle(), &walk), 1);
    const FileReport report = checker.Test("sample.zip", Fixture("sample.zip"));
    EXPECT_EQ(taken.names, c.names) << c.what;
    EXPECT_EQ(report.Footer(), c.footer) << c.what;
    const std::vector<std::string> warnings =
        report.Texts(QV_FORMAT_FILE_WARNING);
    if (c.warning.empty()) {
      EXPECT_THAT(warnings, IsEmpty()) << c.what;
    } else {
      // An assertion, because the next check reads warnings[0].
      ASSERT_THAT(warnings, ElementsAre(HasSubstr(c.warning))) << c.what;
      // The walk's reason is the check's own warning.
      EXPECT_EQ("W " + taken.reason, warnings[0]) << c.what;
    }
    EXPECT_EQ(report.errors, 0u) << c.what;
    // The host that stops after one member has no second state to look at.
    if (c.names.size() > 1) {
      // data.bin is 6000 bytes, over the walk's 5000; the rest unread.
      EXPECT_EQ(taken.states[1],
                c.names[1].empty() ? QV_MEMBER_NOT_READ : QV_MEMBER_TOO_LARGE)
          << c.what;
    }
  }
}

}  // namespace
}  // namespace qv::testing
