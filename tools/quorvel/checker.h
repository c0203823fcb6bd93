// A library checker for one thread, and the interface that the run drives
// it through (in this process, or in a worker process with --isolate).
#ifndef QUORVEL_TOOLS_QUORVEL_CHECKER_H_
#define QUORVEL_TOOLS_QUORVEL_CHECKER_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive_members.h"
#include "config_facts.h"
#include "outcome.h"
#include "quorvel.h"

namespace quorvel_cli {

struct CheckerSettings {
  std::string config_path;
  bool full_test = false;
  bool identify = false;  // Check identifies instead of testing
  // --into-archives: the members of the archives that a module walks are
  // tested too.
  std::optional<MemberOptions> members = std::nullopt;
  // --trace: the library's trace goes there ("" turns it off) instead of
  // where the configuration says.
  std::optional<std::string> trace_file = std::nullopt;
  // A checker that registers and loads none of the configuration's modules.
  bool without_modules = false;
  // --by-content: a file whose name no pattern claims is tested by the
  // module that recognises its content.
  bool by_content = false;
};

// Checks files one at a time; used by one thread at a time.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual const ConfigFacts& Facts() const = 0;
  virtual FileResult Check(const std::string& path) = 0;
  virtual std::vector<ReportLine> ReportHeader() = 0;
  virtual std::vector<ReportLine> ReportFooter() = 0;
};

class Checker final : public Engine {
 public:
  // Null, with *error describing why, when the library cannot set one up.
  // Not to be called while another thread creates a checker: set-up changes
  // the process's current directory for a moment.
  static std::unique_ptr<Checker> Create(const CheckerSettings& settings,
                                         std::string* error);

  const ConfigFacts& Facts() const override { return facts_; }
  FileResult Check(const std::string& path) override;
  std::vector<ReportLine> ReportHeader() override;
  std::vector<ReportLine> ReportFooter() override;
  // The moment (a UTC file time) that the report's date and time show from
  // now on instead of the clock (QVSetReportTime); none: the clock.
  void ShowReportTime(std::optional<uint64_t> file_time);

 private:
  // Collects the lines the checker writes, and the module's words of each
  // error and warning, into the result given for the call in progress.
  class LineCollector final : public TOLogWriter {
   public:
    void SetChecker(void* handle) { handle_ = handle; }
    // The result the lines went to before.
    FileResult* CaptureInto(FileResult* result) {
      FileResult* previous = result_;
      result_ = result;
      return previous;
    }
    int32_t Write(int32_t kind, const char* text) override;

   private:
    void* handle_ = nullptr;
    FileResult* result_ = nullptr;
  };

  struct HandleDeleter {
    void operator()(void* handle) const { QVDelete(handle); }
  };

  explicit Checker(bool identify) : identify_(identify) {}
  FileResult Test(const std::string& path);
  FileResult TestMember(const std::string& name, const unsigned char* data,
                        size_t length, const _TO_FILE_INFORMATION& info,
                        const QV_MEMBER_WALK* walk);
  // What the library's status of the latest file says of it.
  void JudgeByStatus(const std::string& path, FileResult* result);
  FileResult Identify(const std::string& path);
  // The report lines that one of the header or footer exports writes.
  std::vector<ReportLine> CollectLines(int (*write)(void* checker));

  const bool identify_;
  ConfigFacts facts_;
  std::optional<MemberOptions> members_;
  MemberTester member_tester_;
  // Declared before the handle: the checker writes to it until deleted.
  LineCollector collector_;
  std::unique_ptr<void, HandleDeleter> handle_;
};

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CHECKER_H_
