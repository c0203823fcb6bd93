// Modules built on quorvel::Module and QUORVEL_EXPORT_MODULE, loaded by a
// real checker.
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/module_checker.h"
#include "quorvel_module.h"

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

// Refuses every Init, naming the value it was given.
class Refusing : public quorvel::Module {
 public:
  int32_t Test(const unsigned char*, size_t, TOLogging*, TOConfig*) override {
    return quorvel::kPassed;
  }
  int32_t Init(TOConfig*) override {
    return Refuse("[Refusing] Size = %s: not a whole number", value.c_str());
  }
  static std::string value;
};
std::string Refusing::value;

TEST(ModuleSdkTest, RefuseKeepsItsTextCutAtTheLimit) {
  const std::string prefix = "[Refusing] Size = ";
  struct Case {
    std::string value;
    std::string expected;
  };
  const std::string long_value(2 * quorvel::kMaxRefusalText, 'x');
  const Case cases[] = {
      {"ten", prefix + "ten: not a whole number"},
      {long_value, (prefix + long_value).substr(0, quorvel::kMaxRefusalText)},
  };
  for (const Case& c : cases) {
    Refusing::value = c.value;
    // Refuse frees the object (the sanitizer build sees a leak otherwise).
    TestObject* object = quorvel::NewTestObject<Refusing>();
    EXPECT_EQ(object->Init(nullptr), 0);
    EXPECT_EQ(std::string(quorvel::internal::RefusalText()), c.expected);
  }
}

}  // namespace
}  // namespace qv::testing
