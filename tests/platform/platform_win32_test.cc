// What only the Windows side of the platform layer does: drive letters and
// backslashes, through the shell's path functions.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace qv::platform {
namespace {

TEST(Win32PathTest, PathParts) {
  EXPECT_EQ(PathFileName("C:\\media\\clip.avi"), "clip.avi");
  // Without a backslash the colon of the drive ends the directory part.
  EXPECT_EQ(PathFileName("C:clip.avi"), "clip.avi");
  EXPECT_EQ(PathDirectory("C:\\media\\clip.avi"), "C:\\media");
  // The root keeps its backslash, because "C:" alone would mean the current directory of that
  // drive.
  EXPECT_EQ(PathDirectory("C:\\clip.avi"), "C:\\");
  EXPECT_EQ(PathExtension("C:\\media\\clip"), "");
  // A dot before the last backslash belongs to the directory and gives no extension.
  EXPECT_EQ(PathExtension("C:\\media.d\\clip"), "");
  EXPECT_EQ(PathExtension("C:\\media\\clip.avi"), ".avi");
  EXPECT_EQ(PathStripToSectionName("C:\\mods\\Mp3Check.dll"), "Mp3Check");
}

TEST(Win32PathTest, FullPathNameAndJoinPath) {
  std::string full;
  // "b" and ".." cancel each other and "." is dropped, as with slashes on the POSIX side.
  ASSERT_TRUE(FullPathName("C:\\a\\b\\..\\c\\.\\d", "", &full));
  EXPECT_EQ(full, "C:\\a\\c\\d");
  std::string joined;
  ASSERT_TRUE(JoinPath("C:\\mods", "Alpha.dll", &joined));
  EXPECT_EQ(joined, "C:\\mods\\Alpha.dll");
  // The backslash already present is used and not doubled.
  ASSERT_TRUE(JoinPath("C:\\mods\\", "Alpha.dll", &joined));
  EXPECT_EQ(joined, "C:\\mods\\Alpha.dll");
}

TEST(Win32MatchTest, BackslashesAreOrdinaryCharacters) {
  EXPECT_TRUE(MatchesSpec("C:\\music\\a.mp3", "*.MP3"));
  // The pattern has to fit from the drive letter on, so "a*" fails at 'C' although the file name
  // would fit.
  EXPECT_FALSE(MatchesSpec("C:\\music\\a.mp3", "a*.mp3"));
  // The star spans "music", and the drive letter folds its case like other letters.
  EXPECT_TRUE(MatchesSpec("C:\\music\\a.mp3", "c:\\*\\a.mp3"));
}

}  // namespace
}  // namespace qv::platform
