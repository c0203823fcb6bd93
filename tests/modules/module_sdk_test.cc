// Modules built on quorvel::Module and QUORVEL_EXPORT_MODULE, loaded by a
// real checker.
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/module_checker.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

TEST(ModuleSdkTest, DefaultsLoadTestIdentifyAndRelease) {
  ModuleChecker checker(FixtureDir("sdk"), "Minimal", "*");
  ASSERT_NE(checker.handle(), nullptr) << QVGetLastError();
  QVSetReportFormat(checker.handle(), QV_FORMAT_FILE_MESSAGE, "M %x");
  const FileReport report = checker.Test("a.bin", "12345");
  EXPECT_EQ(report.result, 1);
  EXPECT_THAT(report.Texts(QV_FORMAT_FILE_MESSAGE),
              ElementsAre("M tested 5 bytes"));
  // The default Identify recognises nothing.
  EXPECT_EQ(checker.Identify("a.bin", "12345"), "");
  // Release runs when the checker goes; the sanitizer build sees a leak if
  // it does not delete the object.
}

TEST(ModuleSdkTest, ThrowingConstructorBecomesNullFactoryResult) {
  ModuleChecker checker(FixtureDir("sdk"), "Throwing", "*");
  EXPECT_EQ(checker.handle(), nullptr);
  EXPECT_STREQ(QVGetLastError(), "Factory returned NULL");
}

}  // namespace
}  // namespace qv::testing
