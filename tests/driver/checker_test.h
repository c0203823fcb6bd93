// A GoogleTest fixture for tests that drive one checker made of scripted
// fixture modules, with a recording writer as its output.
#ifndef QUORVEL_TESTS_DRIVER_CHECKER_TEST_H_
#define QUORVEL_TESTS_DRIVER_CHECKER_TEST_H_

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quorvel.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace qv::testing {

class CheckerTest : public ::testing::Test {
 protected:
  // One module of the configuration: its fixture name, its patterns and the
  // lines of its section besides Record.
  struct Module {
    Module(std::string module_name, std::string module_patterns,
           std::string module_settings = "")
        : name(std::move(module_name)),
          patterns(std::move(module_patterns)),
          settings(std::move(module_settings)) {}
    std::string name;
    std::string patterns;
    std::string settings;
  };

  // Creates the checker from section Quorvel's lines (ModPath is added),
  // the modules and further text; the writer becomes its output.
  void Create(const std::string& main_lines, const std::vector<Module>& modules,
              const std::string& more = "") {
    std::string text = "[Quorvel]\nModPath=" + FixtureDir() + "\n" +
                       main_lines + "[Quorvel.Modules]\n";
    std::string sections;
    for (const Module& module : modules) {
      text += ModuleFile(module.name) + "=" + module.patterns + "\n";
      sections += FixtureSection(module.name, record_, module.settings);
    }
    checker_.reset(
        QVCreate(WriteConfig(scratch_, text + sections + more).c_str()));
    ASSERT_NE(checker_, nullptr) << QVGetLastError();
    ASSERT_EQ(QVSetOutputWriter(checker_.get(), &writer_), 1);
  }

  // Tests bytes in memory under a name.
  int TestBytes(const std::string& name, const std::string& bytes = "data") {
    const _TO_FILE_INFORMATION info =
        FileInfo(static_cast<uint32_t>(bytes.size()));
    return QVTestFileEx(checker_.get(), name.c_str(),
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        bytes.size(), &info);
  }

  // The record lines of the module calls, without the Init lines.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const std::string& line : ReadLines(record_)) {
      if (line.find(" Init") == std::string::npos) calls.push_back(line);
    }
    return calls;
  }

  // The record line of a call on bytes under a name, in partial mode.
  static std::string Call(const std::string& module, const char* call,
                          const std::string& name,
                          const std::string& bytes = "data") {
    return module + " " + call + " file=" + name +
           " length=" + std::to_string(bytes.size()) +
           " partial=1 data=" + bytes.substr(0, 16);
  }

  void* checker() const { return checker_.get(); }

  ScratchDir scratch_;
  const std::string record_ = scratch_.File("record.txt");
  RecordingWriter writer_;
  CheckerPtr checker_;
};

}  // namespace qv::testing

#endif  // QUORVEL_TESTS_DRIVER_CHECKER_TEST_H_
