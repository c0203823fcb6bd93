// What only the POSIX side of the platform layer does: "/" paths, errno
// values without a Windows counterpart in the tests, byte-wise matching.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace qv::platform {
namespace {

// Pure text cases come first, with an absolute path or base, so their results do not depend on
// where the test runs. Those that need the working directory follow.
TEST(PosixPathTest, FullPathNameNormalises) {
  struct FullCase {
    const char* path;
    const char* base;
    const char* expected;
  };
  // A ".." at the root stays at the root, repeated slashes become one, and a trailing slash
  // survives: "./" from "/base" gives "/base/". An absolute path ignores the base.
  const FullCase cases[] = {
      {"/a/b/../c/./d", "", "/a/c/d"},
      {"//a///b/", "", "/a/b/"},
      {"/a/..", "", "/"},
      {"/../../x", "", "/x"},
      {"/", "", "/"},
      {"x/../y", "/base/dir", "/base/dir/y"},
      {"../../../../y", "/base/dir", "/y"},
      {"./", "/base", "/base/"},
      {"/abs/path", "/base", "/abs/path"},
  };
  for (const FullCase& c : cases) {
    std::string full;
    ASSERT_TRUE(FullPathName(c.path, c.base, &full)) << c.path;
    EXPECT_EQ(full, c.expected) << c.path << " from " << c.base;
  }

  // An empty base stands for the working directory, and a relative base is itself resolved against
  // it, so the expected text is built at run time.
  const std::string cwd = std::filesystem::current_path().string();
  std::string full;
  ASSERT_TRUE(FullPathName("rel/name", "", &full));
  EXPECT_EQ(full, cwd + "/rel/name");
  ASSERT_TRUE(FullPathName("name", "base/./dir", &full));
  EXPECT_EQ(full, cwd + "/base/dir/name");

  // The limit is on the normalised result, not on the text given.
  const std::string long_detour =
      "/" + std::string(kMaxPathChars + 40, 'd') + "/../short";
  // The long component alone exceeds the limit, but ".." removes it and only "/short" is measured.
  ASSERT_TRUE(FullPathName(long_detour, "", &full));
  EXPECT_EQ(full, "/short");
  // The slash and kMaxPathChars - 1 letters make exactly kMaxPathChars, the longest result
  // accepted. The "/." added below disappears without leaving a slash, and one more letter is
  // refused.
  const std::string at_limit = "/" + std::string(kMaxPathChars - 1, 'p');
  ASSERT_TRUE(FullPathName(at_limit + "/.", "", &full));
  EXPECT_EQ(full, at_limit);
  EXPECT_FALSE(FullPathName(at_limit + "p", "", &full));
}

TEST(PosixPathTest, JoinPath) {
  struct JoinCase {
    const char* dir;
    const char* name;
    const char* expected;
  };
  // An absolute name replaces the directory and ".." is resolved. A relative directory stays
  // relative: "rel" gives "rel/c.so", with no working directory put in front.
  const JoinCase cases[] = {
      {"/a/b", "c.so", "/a/b/c.so"},  {"/a/b/", "c.so", "/a/b/c.so"},
      {"/a/b", "../c.so", "/a/c.so"}, {"/a/b", "/abs/c.so", "/abs/c.so"},
      {"", "c.so", "c.so"},           {"rel", "c.so", "rel/c.so"},
  };
  for (const JoinCase& c : cases) {
    std::string joined;
    ASSERT_TRUE(JoinPath(c.dir, c.name, &joined)) << c.dir << " + " << c.name;
    EXPECT_EQ(joined, c.expected);
  }
}

TEST(PosixPathTest, PathParts) {
  EXPECT_EQ(PathFileName("/media/clip.avi"), "clip.avi");
  // A trailing slash does not end the file name: the last component is returned together with it,
  // as the shell's function does on Windows.
  EXPECT_EQ(PathFileName("/media/"), "media/");
  EXPECT_EQ(PathDirectory("/media/clip.avi"), "/media");
  // The slash of the root is kept, since an empty result would mean no directory at all.
  EXPECT_EQ(PathDirectory("/clip.avi"), "/");
  // The dot belongs to the directory, so the file has no extension.
  EXPECT_EQ(PathExtension("/media.d/clip"), "");
  EXPECT_EQ(PathExtension("/media/clip.AVI"), ".AVI");
  EXPECT_EQ(PathStripToSectionName("/mods/Mp3Check.so"), "Mp3Check");
}

// Only A-Z and a-z fold; other bytes must be equal.
TEST(PosixMatchTest, OnlyAsciiLettersFold) {
  EXPECT_TRUE(MatchesSpec("\xC9t\xE9.MP3", "\xC9T\xE9.mp3"));
  // 0xC9 and 0xE9 differ only in the bit 0x20, just as 'A' and 'a' do. Folding by that bit without
  // a check for letters would wrongly match them.
  EXPECT_FALSE(MatchesSpec("\xC9t\xE9.mp3", "\xE9t\xE9.mp3"));
  // The same in UTF-8, where the second bytes 0x89 and 0xA9 differ by 0x20.
  EXPECT_FALSE(MatchesSpec("\xC3\x89t\xC3\xA9.mp3", "\xC3\xA9t\xC3\xA9.mp3"));
  EXPECT_TRUE(MatchesSpec("[.avi", "[.AVI"));
  // '@' and '`' are 0x40 and 0x60, directly before 'A' and 'a'. A letter range that starts one too
  // early would match them.
  EXPECT_FALSE(MatchesSpec("@.avi", "`.avi"));
}

TEST(PosixErrorTest, LinkLoopsAndOverlongNames) {
  testing::ScratchDir scratch;
  const std::string loop = scratch.File("loop");
  // The link names itself, so resolving it never reaches a file and the open fails with ELOOP.
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  std::string contents;
  EXPECT_FALSE(ReadWholeFile(loop, &contents));
  EXPECT_EQ(ThreadErrorCode(), 1921u);  // ERROR_CANT_RESOLVE_FILENAME

  // A single component of 300 bytes exceeds the usual limit of 255 for a file name, which gives
  // ENAMETOOLONG.
  EXPECT_FALSE(ReadWholeFile(scratch.File(std::string(300, 'n')), &contents));
  EXPECT_EQ(ThreadErrorCode(), 206u);  // ERROR_FILENAME_EXCED_RANGE
}

TEST(PosixErrorTest, UnreadableFileIsAccessDenied) {
  // Permission bits do not stop root, so the read below would succeed and the test would fail
  // without a fault in the code.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  testing::ScratchDir scratch;
  std::string contents;
  const std::string locked = scratch.File("locked.txt");
  testing::WriteFile(locked, "x");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  EXPECT_FALSE(ReadWholeFile(locked, &contents));
  EXPECT_EQ(ThreadErrorCode(), kErrorAccessDenied);
}

}  // namespace
}  // namespace qv::platform
