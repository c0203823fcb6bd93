// The configuration without its module list.
#include "config_text.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvel_cli {
namespace {

// A module line becomes a bare newline, its CR dropped too, while headers, comments and blank
// lines are copied. Later lines therefore keep their numbers. A last line without a newline gets
// none: "A.so=*.a" at the end leaves nothing after the header. The section's name matches in any
// case, as [quorvel.MODULES] shows.
TEST(WithoutModulesTest, BlanksTheModuleListAndKeepsEveryLine) {
  struct Case {
    const char* name;
    std::string config;
    std::string expected;
    // False when the section is absent or holds only comments, so finding the header is not
    // enough.
    bool names_a_module = true;
  };
  const Case cases[] = {
      {"the list between two sections",
       "[Quorvel]\nModPath=.\n[Quorvel.Modules]\nA.so=*.a\nB.so = *.b\n"
       "[Quorvel.Report]\nFormat.Report.Header=x\n",
       "[Quorvel]\nModPath=.\n[Quorvel.Modules]\n\n\n"
       "[Quorvel.Report]\nFormat.Report.Header=x\n"},
      {"at the end, without a last newline",
       "[Quorvel]\n[quorvel.MODULES]\nA.so=*.a",
       "[Quorvel]\n[quorvel.MODULES]\n"},
      {"comments and blank lines stay",
       "[Quorvel.Modules]\n; the list\n\nA.so=*.a\n",
       "[Quorvel.Modules]\n; the list\n\n\n"},
      {"indented header, CRLF lines",
       "[A]\r\nk=v\r\n  [Quorvel.Modules]  \r\nA.so=*.a\r\n[B]\r\nk=v\r\n",
       "[A]\r\nk=v\r\n  [Quorvel.Modules]  \r\n\n[B]\r\nk=v\r\n"},
      {"a module's own section stays",
       "[Quorvel.Modules]\nMediaCheck.so=*.mp3\n[MediaCheck]\nPartialSeconds="
       "5\n",
       "[Quorvel.Modules]\n\n[MediaCheck]\nPartialSeconds=5\n"},
      {"no module list", "[Quorvel]\nIgnoreExt=*.txt\n",
       "[Quorvel]\nIgnoreExt=*.txt\n", false},
      {"an empty module list", "[Quorvel.Modules]\n; none yet\n[A]\n",
       "[Quorvel.Modules]\n; none yet\n[A]\n", false},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.config);
    // Starts as the opposite of the expected value, so a WithoutModules that leaves the flag unset
    // fails in both directions.
    bool names_a_module = !c.names_a_module;
    EXPECT_EQ(WithoutModules(in, &names_a_module), c.expected) << c.name;
    EXPECT_EQ(names_a_module, c.names_a_module) << c.name;
  }
}

}  // namespace
}  // namespace quorvel_cli
