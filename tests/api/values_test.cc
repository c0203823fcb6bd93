// The named values a host reads about a checker's configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quorvel.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace qv {
namespace {

using testing::CheckerPtr;
using testing::FixtureDir;
using testing::ModuleFile;
using testing::ScratchDir;
using testing::WriteConfig;

std::string Value(void* checker, const char* name) {
  const char* value = QVGetValue(checker, name);
  return value == nullptr ? "<null>" : value;
}

std::string InFolder(const std::string& folder, const std::string& module) {
  return (std::filesystem::path(folder) / ModuleFile(module))
      .make_preferred()
      .string();
}

TEST(ValuesTest, ConfigurationFactsInLoadOrder) {
  ScratchDir scratch;
  testing::ScopedTraceFile trace(scratch.File("trace.txt"));
  const std::string sdk = FixtureDir("sdk");
  CheckerPtr checker(
      QVCreate(WriteConfig(scratch, "[Quorvel]\nModPath=" + sdk +
                                        "\nIgnoreExt=*.tmp, *.log;;*.bak\t\n"
                                        "[Quorvel.Modules]\n" +
                                        ModuleFile("Legacy") + "=*.b *.A\n" +
                                        ModuleFile("LastByte") + "=*.a\n")
                   .c_str()));
  ASSERT_NE(checker, nullptr) << QVGetLastError();
  const std::string last = ModuleFile("LastByte");
  const std::string legacy = ModuleFile("Legacy");
  EXPECT_EQ(Value(checker.get(), "config.modules"),
            last + "\t" + InFolder(sdk, "LastByte") + "\n" + legacy + "\t" +
                InFolder(sdk, "Legacy") + "\n");
  // *.A was registered first: the pattern keeps that case.
  EXPECT_EQ(Value(checker.get(), "config.module-patterns"),
            last + "\t*.A\n" + legacy + "\t*.A\n" + legacy + "\t*.b\n");
  EXPECT_EQ(Value(checker.get(), "config.module-revisions"),
            last + "\t2\n" + legacy + "\t1\n");
  EXPECT_EQ(Value(checker.get(), "config.ignore-patterns"),
            "*.tmp\n*.log\n*.bak\n");
  EXPECT_EQ(Value(checker.get(), "config.trace-file"),
            scratch.File("trace.txt"));
  EXPECT_EQ(QVGetValue(checker.get(), "config.unknown"), nullptr);
  EXPECT_EQ(QVGetValue(checker.get(), "modules"), nullptr);
  EXPECT_EQ(QVGetValue(checker.get(), ""), nullptr);
  EXPECT_EQ(QVGetValue(checker.get(), nullptr), nullptr);

  // The text stays where it is while the checker lives.
  const char* modules = QVGetValue(checker.get(), "config.modules");
  const _TO_FILE_INFORMATION info = testing::FileInfo(1);
  const unsigned char byte = 'x';
  ASSERT_EQ(QVTestFileEx(checker.get(), "one.a", &byte, 1, &info), 1);
  EXPECT_EQ(QVGetValue(checker.get(), "config.modules"), modules);
}

TEST(ValuesTest, RunningCountersFollowTheFormats) {
  ScratchDir scratch;
  CheckerPtr checker(
      QVCreate(WriteConfig(scratch, "[Quorvel]\nModPath=.\n").c_str()));
  ASSERT_NE(checker, nullptr);
  struct FormatCase {
    long id;
    const char* format;
    const char* expected;
  };
  const FormatCase cases[] = {
      {QV_FORMAT_FILE_ERROR, "%F: %x", "0"},
      {QV_FORMAT_FILE_ERROR, "%%n and %%e are text", "0"},
      {QV_FORMAT_FILE_ERROR, "%-4n files", "1"},
      {QV_FORMAT_FILE_ERROR, "%x", "0"},
      {QV_FORMAT_REPORT_FOOTER, "%e errors", "1"},
      {QV_FORMAT_REPORT_FOOTER, "%12w", "1"},
      {QV_FORMAT_REPORT_FOOTER, "ends with %", "0"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format);
    ASSERT_EQ(QVSetReportFormat(checker.get(), c.id, c.format), 1);
    EXPECT_EQ(Value(checker.get(), "config.running-counters"), c.expected);
  }
}

TEST(ValuesTest, TraceFileOfTheDefaultConfiguration) {
  ScratchDir scratch;
  testing::ScopedTraceFile trace(scratch.File("elsewhere.txt"));
  CheckerPtr checker(
      QVCreate(WriteConfig(scratch, "[Quorvel]\nModPath=.\n").c_str()));
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(Value(checker.get(), "config.trace-file"),
            scratch.File("elsewhere.txt"));
  EXPECT_EQ(Value(checker.get(), "config.modules"), "");
}

}  // namespace
}  // namespace qv
