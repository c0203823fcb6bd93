#include "checker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "messages.h"

namespace quorvel_cli {

namespace {

// Whether the library could open the file: a plain file with bytes in it.
// Tells an unreadable file from an unrecognised one after QVIdentify, whose
// result is 0 for both.
bool Openable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool ok =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  ::close(fd);
  return ok;
}

// A module that could not test the file leaves a line of the error kind
// without counting an error: every error a module reports is counted.
bool HasUncountedFailureLine(const FileResult& result) {
  return result.errors == 0 &&
         std::any_of(result.lines.begin(), result.lines.end(),
                     [](const ReportLine& line) {
                       return line.kind == QV_FORMAT_FILE_ERROR;
                     });
}

void MarkUnreadable(const std::string& path, FileResult* result) {
  result->outcome = Outcome::kUnreadable;
  result->message = "cannot read " + path + ": " + LibraryFailure();
}

// Runs a library call that may let a module's exception through; on one,
// marks the file failed with the exception's text and returns 0.
template <typename Call>
int CallCatching(const Call& call, const std::string& path,
                 FileResult* result) {
  try {
    return call();
  } catch (const std::exception& exception) {
    result->message =
        "a test module threw an exception on " + path + ": " + exception.what();
  } catch (...) {
    result->message =
        "a test module threw an exception of unknown type on " + path;
  }
  result->outcome = Outcome::kFailed;
  return 0;
}

}  // namespace

int32_t Checker::LineCollector::Write(int32_t kind, const char* text) {
  if (lines_ != nullptr) lines_->push_back({kind, text == nullptr ? "" : text});
  return 1;
}

std::unique_ptr<Checker> Checker::Create(const CheckerSettings& settings,
                                         std::string* error) {
  std::unique_ptr<Checker> checker(new Checker(settings.identify));
  checker->handle_.reset(QVCreate(settings.config_path.c_str()));
  if (checker->handle_ == nullptr) {
    *error = "cannot set up a checker from " + settings.config_path + ": " +
             LibraryFailure();
    return nullptr;
  }
  QVSetOutputWriter(checker->handle_.get(), &checker->collector_);
  QVSetFullTestMode(checker->handle_.get(), settings.full_test ? 1 : 0);
  return checker;
}

FileResult Checker::Check(const std::string& path) {
  return identify_ ? Identify(path) : Test(path);
}

FileResult Checker::Test(const std::string& path) {
  void* const handle = handle_.get();
  FileResult result;
  const unsigned long files_before = QVGetFileCount(handle);
  collector_.CaptureInto(&result.lines);
  const int tested = CallCatching(
      [&] { return QVTestFile(handle, path.c_str()); }, path, &result);
  collector_.CaptureInto(nullptr);
  if (tested == 0 && result.outcome != Outcome::kFailed) {
    // The counts still describe the checker's previous file.
    MarkUnreadable(path, &result);
    return result;
  }
  result.errors = static_cast<uint32_t>(QVGetLastErrorCount(handle));
  result.warnings = static_cast<uint32_t>(QVGetLastWarningCount(handle));
  if (result.outcome == Outcome::kFailed) return result;
  if (QVGetFileCount(handle) == files_before) {
    result.outcome = Outcome::kIgnored;
  } else if (HasUncountedFailureLine(result)) {
    result.outcome = Outcome::kFailed;
    result.message = "a test module could not test " + path;
  } else if (result.errors > 0) {
    result.outcome = Outcome::kErrors;
  } else if (result.warnings > 0) {
    result.outcome = Outcome::kWarnings;
  }
  return result;
}

FileResult Checker::Identify(const std::string& path) {
  FileResult result;
  const char* answer = nullptr;
  const int found = CallCatching(
      [&] { return QVIdentify(handle_.get(), path.c_str(), &answer); }, path,
      &result);
  if (result.outcome == Outcome::kFailed) return result;
  if (found != 0 && answer != nullptr) {
    result.outcome = Outcome::kIdentified;
    result.type = answer;
  } else if (!Openable(path)) {
    MarkUnreadable(path, &result);
  } else {
    result.outcome = Outcome::kUnrecognised;
  }
  return result;
}

std::vector<ReportLine> Checker::ReportHeader() {
  return CollectLines(QVWriteHeader);
}

std::vector<ReportLine> Checker::ReportFooter() {
  return CollectLines(QVWriteFooter);
}

std::vector<ReportLine> Checker::CollectLines(int (*write)(void* checker)) {
  std::vector<ReportLine> lines;
  collector_.CaptureInto(&lines);
  write(handle_.get());
  collector_.CaptureInto(nullptr);
  return lines;
}

}  // namespace quorvel_cli
