// The one wildcard matcher: the configuration's file patterns (through
// MatchesSpec), the program's --exclude and --include, the modules' lists of
// messages.
#include "common/wildcard.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(WildcardTest, StarsQuestionMarksAndLettersOfEitherCase) {
  struct Case {
    const char* name;
    const char* pattern;
    bool wildcard;  // MatchesWildcard
    bool spec;      // MatchesSpec
  };
  const Case cases[] = {
      {"a.MP3", "*.mp3", true, true},
      {"dir/a.mp3", "*.mp3", true, true},
      {"a.mp3.part", "*.mp3", false, false},
      {"ab.flac", "?.flac", false, false},
      {"aXXbYYc", "a*b*c", true, true},
      {"x", "**x", true, true},
      // A "*" of the pattern stays a wildcard where the name has one.
      {"*ax", "*x", true, true},
      {"a*bc", "a*c", true, true},
      {"**b", "*b", true, true},
      // Where the platform's file patterns differ.
      {"README", "*.*", false, true},
      {"", "", true, false},
      {"a", "", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.wildcard)
        << c.pattern << " " << c.name;
    EXPECT_EQ(MatchesSpec(c.name, c.pattern), c.spec)
        << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace qv
