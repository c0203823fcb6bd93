// ChecksumCheck: its list parser and verification on files held in memory,
// its folder reader on a scratch folder, and the module through a real
// checker on lists written to disk.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "checksum_list.h"
#include "folder_files.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/module_checker.h"
#include "modules/module_test_support.h"

namespace qv::testing {
namespace {

using checksum_check::Algorithm;
using checksum_check::CheckResult;
using checksum_check::FileSource;
using checksum_check::Finding;
using checksum_check::ListStyle;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The hashes of "hello\n", as md5sum, sha1sum, sha256sum, sha512sum and
// cksfv give them.
constexpr char kHelloMd5[] = "b1946ac92492d2347c6235b4d2611184";
constexpr char kHelloSha1[] = "f572d396fae9206628714fb2ce00f72e94f2258f";
constexpr char kHelloSha256[] =
    "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
constexpr char kHelloSha512[] =
    "e7c22b994c59d9cf2b48e549b1e24666636045930d3da7c1acb299d1c3b7f931"
    "f94aae41edda2c2b207a36e10f8bcb8d45223e54878f5b316e7ce3b6bc019629";
// Eight hex digits in lower case. The SFV cases also give this value in upper case, so the parser
// has to compare the number and not the spelling.
constexpr char kHelloCrc32[] = "363a3020";

// Files in memory; a name in not_regular stands for a folder.
class MemoryFiles : public FileSource {
 public:
  // Keyed by the exact name asked for, with no clean-up of slashes or case, so a lookup succeeds
  // only if the checker asks for precisely this string.
  std::map<std::string, std::string> files;
  std::vector<std::string> not_regular;
  // Each name passed to Read, in order and including those not found. Tests compare it to prove
  // which lookups were made and that no others were.
  std::vector<std::string> asked;

  // The name is recorded before anything is decided, so failed lookups show up too. not_regular is
  // searched before files, so a name in both counts as a folder.
  Result Read(const std::string& name, const Sink& sink) override {
    asked.push_back(name);
    for (const std::string& folder : not_regular) {
      if (folder == name) return {Outcome::kNotRegular, "a folder"};
    }
    const auto found = files.find(name);
    if (found == files.end()) return {Outcome::kMissing, ""};
    // In two pieces, as a streaming reader hands them.
    const std::string& bytes = found->second;
    // For "hello\n" the pieces are 3 and 3 bytes. A hash taken per piece instead of carried across
    // both calls would not match the list. A file of one byte gives an empty first piece, which
    // the sink has to accept.
    const size_t half = bytes.size() / 2;
    sink(reinterpret_cast<const unsigned char*>(bytes.data()), half);
    sink(reinterpret_cast<const unsigned char*>(bytes.data()) + half,
         bytes.size() - half);
    // A default Result stands for a completed read: the tests expect an entry answered this way to
    // be hashed and compared, not reported as missing.
    return {};
  }
};

// The length goes along with the pointer, so a list may be empty or lack a final line end. The
// caller keeps ownership of files and can look at what was asked afterwards.
CheckResult Check(const std::string& list, ListStyle style, MemoryFiles* files,
                  const checksum_check::Settings& settings = {}) {
  return checksum_check::CheckList(
      reinterpret_cast<const unsigned char*>(list.data()), list.size(), style,
      files, settings);
}

// Taking std::string pieces lets literals and the hash constants be mixed freely; two char arrays
// cannot be joined with +. A literal piece ends at its first NUL byte.
std::string Cat(std::initializer_list<std::string> pieces) {
  std::string text;
  for (const std::string& piece : pieces) text += piece;
  return text;
}

TEST(ChecksumListTest, StyleComesFromTheListsName) {
  EXPECT_EQ(checksum_check::StyleOfName("a/b.sfv"), ListStyle::kSfv);
  EXPECT_EQ(checksum_check::StyleOfName("A.SFV"), ListStyle::kSfv);
  EXPECT_EQ(checksum_check::StyleOfName("b.md5"), ListStyle::kDigestLines);
  // Only the last path component counts: the folder is called x.sfv, yet the list in it is read as
  // digest lines.
  EXPECT_EQ(checksum_check::StyleOfName("x.sfv/SHA256SUMS"),
            ListStyle::kDigestLines);
}

// Every way of writing a line that the lists' producers use, each verified
// against the same file.
TEST(ChecksumListTest, EachProducersLinesVerifyTheNamedFile) {
  // The name column is the name after decoding, not as written. In the BSD case the name itself
  // contains ") = ", so the line has to be split at the last such mark, not the first. In the
  // escaped case the leading backslash announces escapes: a\\b\nc in the list becomes a, a
  // backslash, b, a line feed and c.
  const struct {
    const char* what;
    std::string list;
    ListStyle style;
    const char* name;
    Algorithm algorithm;
  } cases[] = {
      {"md5sum text mode", Cat({kHelloMd5, "  hello.txt\n"}),
       ListStyle::kDigestLines, "hello.txt", Algorithm::kMd5},
      {"md5sum binary mode", Cat({kHelloMd5, " *hello.txt\n"}),
       ListStyle::kDigestLines, "hello.txt", Algorithm::kMd5},
      {"one space", Cat({kHelloMd5, " hello.txt\n"}), ListStyle::kDigestLines,
       "hello.txt", Algorithm::kMd5},
      {"upper-case hex, CR LF",
       Cat({"B1946AC92492D2347C6235B4D2611184", "  hello.txt\r\n"}),
       ListStyle::kDigestLines, "hello.txt", Algorithm::kMd5},
      {"sha1sum", Cat({kHelloSha1, "  sub/hello.txt\n"}),
       ListStyle::kDigestLines, "sub/hello.txt", Algorithm::kSha1},
      {"sha256sum, name with spaces", Cat({kHelloSha256, "  my hello .txt\n"}),
       ListStyle::kDigestLines, "my hello .txt", Algorithm::kSha256},
      {"sha512sum, no final line end", Cat({kHelloSha512, " *hello.txt"}),
       ListStyle::kDigestLines, "hello.txt", Algorithm::kSha512},
      {"BSD style", Cat({"SHA256 (a (1) = b) = ", kHelloSha256, "\n"}),
       ListStyle::kDigestLines, "a (1) = b", Algorithm::kSha256},
      {"BSD style MD5 after a comment and a blank line",
       Cat({"# made by md5sum --tag\n\nMD5 (hello.txt) = ", kHelloMd5, "\n"}),
       ListStyle::kDigestLines, "hello.txt", Algorithm::kMd5},
      {"byte order mark", Cat({"\xEF\xBB\xBF", kHelloMd5, " *hello.txt\n"}),
       ListStyle::kDigestLines, "hello.txt", Algorithm::kMd5},
      {"escaped name", Cat({"\\", kHelloMd5, "  a\\\\b\\nc\n"}),
       ListStyle::kDigestLines, "a\\b\nc", Algorithm::kMd5},
      {"SFV with comments",
       Cat({"; cksfv\r\n;\r\nhello.txt ", kHelloCrc32, "\r\n"}),
       ListStyle::kSfv, "hello.txt", Algorithm::kCrc32},
      {"SFV name with spaces, upper-case CRC", "my hello .txt  363A3020\n",
       ListStyle::kSfv, "my hello .txt", Algorithm::kCrc32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    // The file exists only under the decoded name, so a parser that keeps a stray star, space,
    // quote or CR asks for another name and the case fails as missing.
    files.files[c.name] = "hello\n";
    const CheckResult result = Check(c.list, c.style, &files);
    EXPECT_THAT(result.findings, IsEmpty())
        << (result.findings.empty() ? "" : result.findings[0].text);
    EXPECT_EQ(result.entries, 1u);
    EXPECT_EQ(result.verified, 1u);
    // Exactly one lookup: a name found as written must not be tried again in another spelling, not
    // even the escaped one that contains a backslash.
    EXPECT_THAT(files.asked, ElementsAre(c.name));
    EXPECT_THAT(result.algorithms, ElementsAre(c.algorithm));
  }
}

TEST(ChecksumListTest, AlteredMissingAndUnreadableFilesAreErrorsOfTheList) {
  MemoryFiles files;
  files.files["a.bin"] = "hello\n";
  // Same length as the original, so only the digest can tell the two apart.
  files.files["b.bin"] = "hellO\n";  // one byte altered
  files.not_regular.push_back("dir");
  const std::string list =
      Cat({kHelloMd5, "  a.bin\n", kHelloMd5, "  b.bin\n", kHelloMd5,
           "  gone.bin\n", kHelloMd5, "  dir\n"});
  const CheckResult result = Check(list, ListStyle::kDigestLines, &files);
  EXPECT_THAT(
      Errors(result),
      ElementsAre(
          "line 2: \"b.bin\" differs from the list: its MD5 is "
          "db2480e33cac4bf29fb0803af567ab19, the list says " +
              std::string(kHelloMd5),
          "line 3: \"gone.bin\" is missing",
          "line 4: \"dir\" is not a regular file (a folder): not read"));
  // Entries counts each well-formed line whatever became of its file, and verified only the
  // matches. Four against one also shows that checking goes on after a failure.
  EXPECT_EQ(result.entries, 4u);
  EXPECT_EQ(result.verified, 1u);
}

// Windows tools write disc\track.flac; a file of that very name wins.
TEST(ChecksumListTest, BackslashedNamesAreLookedUpWithSlashesWhenMissing) {
  // The first file can be found only after turning the backslash into a slash, the second only by
  // leaving it alone.
  MemoryFiles files;
  files.files["disc/a.txt"] = "hello\n";
  files.files["odd\\name"] = "hello\n";
  const std::string list =
      Cat({"disc\\a.txt ", kHelloCrc32, "\r\nodd\\name ", kHelloCrc32,
           "\r\nsub\\gone ", kHelloCrc32, "\r\n"});
  const CheckResult result = Check(list, ListStyle::kSfv, &files);
  // When both spellings fail there is one error, and it quotes the name as the list has it, not
  // the converted one.
  EXPECT_THAT(Errors(result), ElementsAre("line 3: \"sub\\gone\" is missing"));
  EXPECT_EQ(result.verified, 2u);
  // The order shows the rule: the name as written comes first, and the slashed form follows only
  // after a miss. odd\name is found at once and so is asked for a single time.
  EXPECT_THAT(files.asked, ElementsAre("disc\\a.txt", "disc/a.txt", "odd\\name",
                                       "sub\\gone", "sub/gone"));
}

TEST(ChecksumListTest, MalformedLinesAreErrorsWithTheirLineAndByte) {
  // Lines count from 1, bytes from 0, and the byte is where the line starts: "# list\n" takes 7
  // bytes, so the line after it is at byte 7. The quoted text leaves out the line end but keeps
  // trailing spaces. Control bytes appear as \x and two digits, and past 60 bytes the quote is
  // closed and followed by three dots.
  const struct {
    const char* what;
    std::string list;
    ListStyle style;
    std::string error;
  } cases[] = {
      {"a hash one digit short",
       Cat({"# list\n", std::string(kHelloMd5).substr(1), "  a.bin\n"}),
       ListStyle::kDigestLines,
       "line 2 (byte 7): not a checksum line: "
       "\"1946ac92492d2347c6235b4d2611184  a.bin\""},
      {"no name", Cat({kHelloMd5, "  \n"}), ListStyle::kDigestLines,
       "line 1 (byte 0): not a checksum line: "
       "\"b1946ac92492d2347c6235b4d2611184  \""},
      {"a tag no one computes", "CRC99 (a.bin) = 1234\n",
       ListStyle::kDigestLines,
       "line 1 (byte 0): not a checksum line: \"CRC99 (a.bin) = 1234\""},
      {"a tagged hash of the wrong length", "SHA1 (a.bin) = abc\n",
       ListStyle::kDigestLines,
       "line 1 (byte 0): not a checksum line: \"SHA1 (a.bin) = abc\""},
      {"a bad escape", Cat({"\\", kHelloMd5, "  a\\tb\n"}),
       ListStyle::kDigestLines,
       "line 1 (byte 0): not a checksum line: "
       "\"\\b1946ac92492d2347c6235b4d2611184  a\\tb\""},
      {"an SFV line without its CRC", "hello.txt\n", ListStyle::kSfv,
       "line 1 (byte 0): not a checksum line: \"hello.txt\""},
      {"an SFV CRC of 7 digits", "a.bin 363a302\n", ListStyle::kSfv,
       "line 1 (byte 0): not a checksum line: \"a.bin 363a302\""},
      {"control bytes written out", "a\x01\tb\n", ListStyle::kSfv,
       "line 1 (byte 0): not a checksum line: \"a\\x01\\x09b\""},
      {"a long line cut at 60 bytes", std::string(70, 'x') + "\n",
       ListStyle::kDigestLines,
       "line 1 (byte 0): not a checksum line: \"" + std::string(60, 'x') +
           "\"..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    const CheckResult result = Check(c.list, c.style, &files);
    // Exactly one error: a list whose only line is malformed is not reported a second time as
    // naming no file.
    EXPECT_THAT(Errors(result), ElementsAre(c.error));
    // A line that does not parse must not lead to any read, not even of a name that could be made
    // out in it.
    EXPECT_THAT(files.asked, IsEmpty());
  }
}

TEST(ChecksumListTest, AListThatNamesNoFileIsAnError) {
  // Nothing at all, blank lines with both kinds of line end, and a comment alone: each has no
  // malformed line to complain about, so without this error an empty list would pass as correct.
  for (const std::string& list : {std::string(), std::string("\n\r\n"),
                                  std::string("# only a comment\n")}) {
    SCOPED_TRACE(list);
    MemoryFiles files;
    const CheckResult result = Check(list, ListStyle::kDigestLines, &files);
    EXPECT_THAT(Errors(result),
                ElementsAre("the list names no file: it holds no checksum "
                            "line"));
  }
}

TEST(ChecksumListTest, FindingsPastTheLimitAreSummedUp) {
  MemoryFiles files;
  std::string list;
  // The same name five times over gives five findings; repeated lines are not merged.
  for (int i = 0; i < 5; ++i) list += Cat({kHelloMd5, "  missing\n"});
  checksum_check::Settings settings;
  // The limit covers the findings written out in full. Of 5 errors 2 are kept, and the summary of
  // the remaining 3 comes on top, making three texts.
  settings.max_findings = 2;
  const CheckResult result =
      Check(list, ListStyle::kDigestLines, &files, settings);
  EXPECT_THAT(Errors(result), ElementsAre("line 1: \"missing\" is missing",
                                          "line 2: \"missing\" is missing",
                                          "3 more errors like these"));
}

// The folder reader on real files: names from the list's folder, an
// absolute name as it is, and no pipe, device or folder opened.
TEST(FolderFilesTest, ReadsRegularFilesOnly) {
  ScratchDir scratch;
  // The list's folder is sub, one level down, so that "../top.txt" has something to reach outside
  // it.
  std::filesystem::create_directory(scratch.path() / "sub");
  WriteFile(scratch.File("sub/a b.txt"), "hello\n");
  WriteFile(scratch.File("top.txt"), "top\n");
  // Opening a pipe for reading normally blocks until a writer comes, and none does here, so a
  // reader that opened it before looking at its type could hang the test.
  ASSERT_EQ(::mkfifo(scratch.File("sub/pipe").c_str(), 0600), 0);
  checksum_check::FolderFiles files(scratch.File("sub"));
  // "a b.txt/x" goes through a regular file as if it were a folder; that counts as missing, like a
  // name that does not exist. /dev/zero never reaches an end, so reading it until end of file
  // would not finish.
  const struct {
    std::string name;
    FileSource::Outcome outcome;
    std::string read;
    std::string reason;
  } cases[] = {
      {"a b.txt", FileSource::Outcome::kRead, "hello\n", ""},
      {"../top.txt", FileSource::Outcome::kRead, "top\n", ""},
      {scratch.File("top.txt"), FileSource::Outcome::kRead, "top\n", ""},
      {"none.txt", FileSource::Outcome::kMissing, "", ""},
      {"a b.txt/x", FileSource::Outcome::kMissing, "", ""},
      {"pipe", FileSource::Outcome::kNotRegular, "", "a pipe"},
      {"..", FileSource::Outcome::kNotRegular, "", "a folder"},
      {"/dev/zero", FileSource::Outcome::kNotRegular, "", "a device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string read;
    const FileSource::Result result =
        files.Read(c.name, [&](const unsigned char* data, size_t length) {
          read.append(reinterpret_cast<const char*>(data), length);
        });
    EXPECT_EQ(result.outcome, c.outcome);
    // Compared for the refused names as well: the sink must not have received a single byte for
    // them.
    EXPECT_EQ(read, c.read);
    // A reason is checked only where the case gives one; for the others its text is left open.
    if (!c.reason.empty()) {
      EXPECT_EQ(result.reason, c.reason);
    }
  }
}

TEST(FolderFilesTest, TheListMustHoldTheBytesUnderTest) {
  ScratchDir scratch;
  WriteFile(scratch.File("list.md5"), "abc");
  // The cases below change one thing at a time: a different last byte, fewer bytes than the file
  // has, and more. Comparing only the common prefix would wrongly accept the last two.
  const auto holds = [&](const std::string& path, const std::string& bytes) {
    return checksum_check::FileHoldsBytes(
        path, reinterpret_cast<const unsigned char*>(bytes.data()),
        bytes.size());
  };
  EXPECT_TRUE(holds(scratch.File("list.md5"), "abc"));
  EXPECT_FALSE(holds(scratch.File("list.md5"), "abd"));
  EXPECT_FALSE(holds(scratch.File("list.md5"), "ab"));
  EXPECT_FALSE(holds(scratch.File("list.md5"), "abcd"));
  EXPECT_FALSE(holds(scratch.File("other.md5"), "abc"));
  EXPECT_FALSE(holds("", "abc"));
  // A folder is refused even for zero bytes, where there is no content that could differ.
  EXPECT_FALSE(holds(scratch.path().string(), ""));
  EXPECT_EQ(checksum_check::FolderOf("a/b/c.md5"), "a/b");
  // A bare name gives "." and a file in the root gives "/", never an empty string, so the result
  // can be used as a folder directly.
  EXPECT_EQ(checksum_check::FolderOf("c.md5"), ".");
  EXPECT_EQ(checksum_check::FolderOf("/c.md5"), "/");
}

// Runs the shipped module through a checker. Each test gets its own scratch folder, so the lists
// and the files they name do not carry over from one test to another.
class ChecksumCheckModuleTest : public ::testing::Test {
 protected:
  ChecksumCheckModuleTest()
      : checker_(ShippedModuleDir(), "ChecksumCheck", "*.md5 *.sfv") {}

  // The list written to the scratch folder and tested under its path.
  FileReport TestList(const std::string& name, const std::string& list) {
    // The write has to come first and use the same bytes: the module reads the files beside a list
    // only if the file at the tested path holds exactly what is being tested.
    WriteFile(scratch_.File(name), list);
    return checker_.Test(scratch_.File(name), list);
  }

  // Declared before checker_, so it is created first and destroyed last; the folder outlasts the
  // checker that works on paths in it.
  ScratchDir scratch_;
  ModuleChecker checker_;
};

TEST_F(ChecksumCheckModuleTest, VerifiesTheFilesBesideTheList) {
  ASSERT_NE(checker_.handle(), nullptr) << QVGetLastError();
  WriteFile(scratch_.File("hello.txt"), "hello\n");
  const FileReport clean =
      TestList("list.md5", Cat({kHelloMd5, " *hello.txt\n"}));
  EXPECT_EQ(clean.errors, 0u);
  EXPECT_EQ(clean.Footer(), "checksum list (MD5)|1 file|1 verified");

  const FileReport sfv =
      TestList("list.sfv", Cat({"hello.txt ", kHelloCrc32, "\n"}));
  EXPECT_EQ(sfv.errors, 0u);
  EXPECT_EQ(sfv.Footer(), "checksum list (CRC-32)|1 file|1 verified");

  // The file now has other contents than its hash in the list. list.md5 is then overwritten with a
  // second line, whose file was never written.
  WriteFile(scratch_.File("hello.txt"), "hello!\n");
  const FileReport altered = TestList(
      "list.md5", Cat({kHelloMd5, " *hello.txt\n", kHelloMd5, "  gone.txt\n"}));
  // The count is 1 although two error texts follow, so it must not be taken for the number of
  // findings.
  EXPECT_EQ(altered.errors, 1u);
  // Stops the test here if a text is lacking, as the lines below index both.
  ASSERT_EQ(altered.Texts(QV_FORMAT_FILE_ERROR).size(), 2u);
  EXPECT_THAT(altered.Texts(QV_FORMAT_FILE_ERROR)[0],
              HasSubstr("E line 1: \"hello.txt\" differs from the list"));
  EXPECT_EQ(altered.Texts(QV_FORMAT_FILE_ERROR)[1],
            "E line 2: \"gone.txt\" is missing");
}

// Bytes that no file of their name holds give no folder to read from: the
// test fails, and is never passed.
TEST_F(ChecksumCheckModuleTest, BytesWithoutTheirFileCannotBeChecked) {
  ASSERT_NE(checker_.handle(), nullptr) << QVGetLastError();
  const std::string list = Cat({kHelloMd5, "  hello.txt\n"});
  // The second name does exist on disk but with other contents, so a check for mere existence
  // would not be enough.
  WriteFile(scratch_.File("stale.md5"), "older contents\n");
  for (const std::string& name :
       {std::string("nowhere/list.md5"), scratch_.File("stale.md5")}) {
    SCOPED_TRACE(name);
    const FileReport report = checker_.Test(name, list);
    QV_FILE_STATUS status{};
    // The size is filled in before the call so that the library can tell which layout of the
    // struct the caller has.
    status.struct_size = sizeof status;
    ASSERT_TRUE(QVGetFileStatus(checker_.handle(), &status));
    // Being unable to check is kept apart from finding a fault: the module counts as failed and
    // not as passed, while the file itself gets no error.
    EXPECT_EQ(status.modules_failed, 1u);
    EXPECT_EQ(status.modules_passed, 0u);
    EXPECT_EQ(report.errors, 0u);
  }
}

}  // namespace
}  // namespace qv::testing
