// A real checker for one module, made from a small configuration, whose
// report lines are collected per file.
#ifndef QUORVEL_TESTS_MODULES_MODULE_CHECKER_H_
#define QUORVEL_TESTS_MODULES_MODULE_CHECKER_H_

#include <memory>
#include <string>
#include <vector>

#include "quorvel.h"
#include "support/test_support.h"

namespace qv::testing {

struct ReportLine {
  int32_t kind;
  std::string text;
};

// The report of one file. Every footer format is "F %t|%d|%v" (type, D and
// V texts), warnings are "W %x" and errors "E %x".
struct FileReport {
  int result = 0;
  unsigned long errors = 0;
  unsigned long warnings = 0;
  std::vector<ReportLine> lines;

  // The texts of the lines of one kind, in order.
  std::vector<std::string> Texts(int32_t kind) const;
  // The footer's text without its "F ", or "" without a footer line.
  std::string Footer() const;
};

class ModuleChecker {
 public:
  // module_dir holds the module; module is its name without extension and
  // patterns its file patterns. section is the module's own configuration
  // section, lines of "key = value".
  ModuleChecker(const std::string& module_dir, const std::string& module,
                const std::string& patterns, const std::string& section = "");

  // Null when the checker could not be created.
  void* handle() const { return checker_.get(); }

  void SetFullTestMode(bool full) { QVSetFullTestMode(handle(), full); }
  FileReport Test(const std::string& name, const std::string& bytes);
  // The identification answer, or "" when nothing recognised the data.
  std::string Identify(const std::string& name, const std::string& bytes);

 private:
  class Writer : public TOLogWriter {
   public:
    int32_t Write(int32_t kind, const char* text) override;
    std::vector<ReportLine> lines;
  };

  ScratchDir scratch_;
  Writer writer_;
  CheckerPtr checker_;
};

}  // namespace qv::testing

#endif  // QUORVEL_TESTS_MODULES_MODULE_CHECKER_H_
