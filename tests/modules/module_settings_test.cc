// Every shipped module checks the settings of its section at Init: a value
// that does not parse stops the checker with the section, key and value in
// the failure detail; a value that parses (or a key left out) starts it.
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "modules/module_checker.h"
#include "modules/module_test_support.h"

namespace qv::testing {
namespace {

// One row of the table: a module, a single line for its section, and the outcome of Init. With one
// line per row, a refusal can be traced to exactly one value.
struct SettingCase {
  const char* module;
  const char* setting;  // a line of the module's section, "" for none
  const char* refusal;  // what the detail ends with, nullptr when it starts
};

TEST(ModuleSettingsTest, InitRefusesValuesThatDoNotParse) {
  // The rows set values that parse beside near misses of the same kind. PartialSeconds = 1e1
  // starts the module because a number may have an exponent, while MaxMembers = 1e3 is refused
  // because a whole number may not. ON is accepted as an on/off word in capitals, 2 is not.
  const SettingCase cases[] = {
      {"MediaCheck", "", nullptr},
      {"MediaCheck", "PartialSeconds = 2.5", nullptr},
      {"MediaCheck", "PartialSeconds = 1e1", nullptr},
      {"MediaCheck", "PartialSeconds = ten",
       "[MediaCheck] PartialSeconds = ten: not a number"},
      {"MediaCheck", "PartialSeconds = 10s",
       "[MediaCheck] PartialSeconds = 10s: not a number"},
      {"MediaCheck", "DecodeVideo = no", nullptr},
      {"MediaCheck", "DecodeVideo = maybe",
       "[MediaCheck] DecodeVideo = maybe: neither on nor off"},
      {"MediaCheck", "MaxErrors = -1", nullptr},
      {"MediaCheck", "MaxErrors = 2.5",
       "[MediaCheck] MaxErrors = 2.5: not a whole number"},
      {"MediaCheck", "WarningsAsErrors = ON", nullptr},
      {"MediaCheck", "WarningsAsErrors = 2",
       "[MediaCheck] WarningsAsErrors = 2: neither on nor off"},
      {"FlacCheck", "MaxErrors = 5", nullptr},
      {"FlacCheck", "MaxErrors = five",
       "[FlacCheck] MaxErrors = five: not a whole number"},
      {"FlacCheck", "WarnMissingMd5 = false", nullptr},
      {"FlacCheck", "WarnMissingMd5 = nope",
       "[FlacCheck] WarnMissingMd5 = nope: neither on nor off"},
      {"ImageCheck", "MaxErrors = 0", nullptr},
      {"ImageCheck", "MaxErrors = 20x",
       "[ImageCheck] MaxErrors = 20x: not a whole number"},
      {"ImageCheck", "MaxMegapixels = +",
       "[ImageCheck] MaxMegapixels = +: not a whole number"},
      {"ImageCheck", "TimeLimit = .5", nullptr},
      {"ImageCheck", "TimeLimit = 1,5",
       "[ImageCheck] TimeLimit = 1,5: not a number"},
      {"ArchiveCheck", "MaxExpansion = 0", nullptr},
      {"ArchiveCheck", "MaxExpansion = lots",
       "[ArchiveCheck] MaxExpansion = lots: not a whole number"},
      {"ArchiveCheck", "MaxOutputBytes = 68719476736", nullptr},
      {"ArchiveCheck", "MaxOutputBytes = 64GiB",
       "[ArchiveCheck] MaxOutputBytes = 64GiB: not a number"},
      {"ArchiveCheck", "MaxMembers = 1e3",
       "[ArchiveCheck] MaxMembers = 1e3: not a whole number"},
      {"ArchiveCheck", "TimeBudget = inf",
       "[ArchiveCheck] TimeBudget = inf: not a number"},
      {"PdfCheck", "MaxErrors = 3", nullptr},
      {"PdfCheck", "MaxErrors = 0x10",
       "[PdfCheck] MaxErrors = 0x10: not a whole number"},
      {"PdfCheck", "TimeBudget = 1.2.3",
       "[PdfCheck] TimeBudget = 1.2.3: not a number"},
      {"PdfCheck", "MaxDecodedBytes = 1e9", nullptr},
      {"PdfCheck", "MaxDecodedBytes = 4GB",
       "[PdfCheck] MaxDecodedBytes = 4GB: not a number"},
  };
  for (const SettingCase& c : cases) {
    // All rows share the expectations below, so the trace is what tells which row failed.
    SCOPED_TRACE(std::string(c.module) + ": " + c.setting);
    // Each row builds its own checker, so Init runs anew with just this row's line and no setting
    // carries over from the row before.
    ModuleChecker checker(ShippedModuleDir(), c.module, "*", c.setting);
    // A row without a refusal must start; the error detail is printed to explain a start that
    // failed.
    if (c.refusal == nullptr) {
      EXPECT_NE(checker.handle(), nullptr) << QVGetLastErrorDetail();
      continue;
    }
    EXPECT_EQ(checker.handle(), nullptr);
    // This text is the same for all refused rows; what differs between them is in the detail.
    EXPECT_STREQ(QVGetLastError(), "Object Init failed");
    const std::string detail = QVGetLastErrorDetail();
    // For the FlacCheck row with five this gives ": Init refused: [FlacCheck] MaxErrors = five:
    // not a whole number".
    const std::string expected = std::string(": Init refused: ") + c.refusal;
    // Searching instead of comparing leaves open what the detail says around the expected text.
    EXPECT_NE(detail.find(expected), std::string::npos) << detail;
  }
}

}  // namespace
}  // namespace qv::testing
