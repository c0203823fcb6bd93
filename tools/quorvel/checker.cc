#include "checker.h"

#include <exception>

#include "common/error_codes.h"
#include "common/file_time.h"
#include "messages.h"
#include "platform/host.h"

namespace quorvel_cli {

namespace {

// Whether the library could open the file: a plain file with bytes in it.
// Tells an unreadable file from an unrecognised one after QVIdentify, whose
// result is 0 for both.
bool Openable(const std::string& path) {
  const int fd = host::OpenForReading(path);
  if (fd < 0) return false;
  host::FileFacts st;
  const bool ok = host::DescriptorFacts(fd, &st) == 0 &&
                  st.kind == host::FileKind::kRegular && st.size > 0;
  host::Close(fd);
  return ok;
}

// Seconds since 1970 of a file time (100-nanosecond intervals since 1601).
int64_t UnixSecondsOf(const FILETIME& time) {
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  return static_cast<int64_t>(qv::FileTimeTicks(time) /
                              qv::kFileTimeTicksPerSecond) -
         kSecondsFrom1601To1970;
}

// The library's information record of an empty plain file (name as the
// library's calls take it); false when the file is not (or no longer) one.
bool EmptyFileInfo(const std::string& name, _TO_FILE_INFORMATION* info) {
  return QVGetFileInfo(name.c_str(), info) != 0 && info->nFileSizeHigh == 0 &&
         info->nFileSizeLow == 0;
}

// Keeps one module of QVVisitModules in the ConfigFacts of context.
int TakeModuleFacts(void* context, const QV_MODULE_FACTS* module) {
  const auto text = [](const char* value) {
    return std::string(value == nullptr ? "" : value);
  };
  ModuleFacts facts;
  facts.name = text(module->name);
  facts.path = text(module->path);
  facts.found_path = text(module->found_path);
  facts.revision = module->revision;
  facts.version = text(module->version);
  for (uint32_t i = 0; i < module->pattern_count; ++i) {
    facts.patterns.push_back(text(module->patterns[i]));
  }
  static_cast<ConfigFacts*>(context)->modules.push_back(std::move(facts));
  return 1;
}

// "MediaCheck, FlacCheck" from the lines of a "file.*" value.
std::string NameList(const char* lines) {
  std::string names;
  for (const char* c = lines == nullptr ? "" : lines; *c != '\0'; ++c) {
    if (*c == '\n') {
      if (c[1] != '\0') names += ", ";
    } else {
      names += *c;
    }
  }
  return names;
}

// The name of path as the library's calls take it; false, with the file
// marked unreadable, where the system's code page cannot spell it.
bool NameForLibrary(const std::string& path, std::string* name,
                    FileResult* result) {
  if (host::LibraryName(path, name)) return true;
  result->outcome = Outcome::kUnreadable;
  result->message = "cannot name " + path +
                    " to the checker: the system's code page cannot spell it "
                    "(the program asks for UTF-8, which this system does not "
                    "give)";
  return false;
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
  if (result_ == nullptr) return 1;
  result_->lines.push_back(
      {kind, host::LibraryText(text == nullptr ? "" : text)});
  if (kind == QV_FORMAT_FILE_ERROR || kind == QV_FORMAT_FILE_WARNING) {
    const char* words = QVGetValue(handle_, "line.message");
    const char* module = QVGetValue(handle_, "line.module");
    result_->problems.push_back(
        {kind, module == nullptr ? "" : module,
         host::LibraryText(words == nullptr ? "" : words)});
  }
  return 1;
}

std::unique_ptr<Checker> Checker::Create(const CheckerSettings& settings,
                                         std::string* error) {
  std::unique_ptr<Checker> checker(new Checker(settings.identify));
  checker->handle_.reset(
      settings.without_modules
          ? QVCreateWithoutModules(settings.config_path.c_str())
          : QVCreate(settings.config_path.c_str()));
  if (checker->handle_ == nullptr) {
    *error = "cannot set up a checker from " + settings.config_path + ": " +
             LibraryFailure();
    const std::string detail = QVGetLastErrorDetail();
    if (!detail.empty()) *error += ": " + detail;
    return nullptr;
  }
  void* const handle = checker->handle_.get();
  if (settings.trace_file &&
      QVSetTraceFile(handle, settings.trace_file->c_str()) == 0) {
    *error =
        "cannot trace into " + *settings.trace_file + ": the path is too long";
    return nullptr;
  }
  checker->collector_.SetChecker(handle);
  QVSetOutputWriter(handle, &checker->collector_);
  QVSetFullTestMode(handle, settings.full_test ? 1 : 0);
  QVSetTestByContent(handle, settings.by_content ? 1 : 0);
  const auto value = [handle](const char* name) {
    const char* text = QVGetValue(handle, name);
    return std::string(text == nullptr ? "" : text);
  };
  QVVisitModules(handle, TakeModuleFacts, &checker->facts_);
  checker->facts_.module_dirs = value("config.module-dirs");
  if (settings.members) {
    checker->members_ = settings.members;
    Checker* const self = checker.get();
    checker->member_tester_ = [self](const std::string& name,
                                     const unsigned char* data, size_t length,
                                     const _TO_FILE_INFORMATION& info,
                                     const QV_MEMBER_WALK* walk) {
      return self->TestMember(name, data, length, info, walk);
    };
  }
  checker->facts_.library_version = value("library.version");
  checker->facts_.ignore_patterns = value("config.ignore-patterns");
  checker->facts_.trace_file = value("config.trace-file");
  checker->facts_.running_counters = value("config.running-counters") == "1";
  return checker;
}

FileResult Checker::Check(const std::string& path) {
  return identify_ ? Identify(path) : Test(path);
}

FileResult Checker::Test(const std::string& path) {
  void* const handle = handle_.get();
  FileResult result;
  std::string name;
  if (!NameForLibrary(path, &name, &result)) return result;
  // The members come during the archive's own test, from the module that
  // reads it: the archive is opened and decompressed once.
  std::optional<MemberWalk> walk;
  if (members_) {
    walk.emplace(*members_, member_tester_, path, 1, members_->max_member_size,
                 &result.members);
  }
  QVSetMemberWalk(handle, walk ? walk->record() : nullptr);
  collector_.CaptureInto(&result);
  CallCatching([&] { return QVTestFile(handle, name.c_str()); }, path, &result);
  QV_FILE_STATUS status = {};
  status.struct_size = sizeof status;
  // An empty file cannot be mapped; its name and its modules still decide.
  _TO_FILE_INFORMATION info;
  if (result.outcome != Outcome::kFailed &&
      QVGetFileStatus(handle, &status) != 0 &&
      status.outcome == QV_FILE_NOT_OPENED &&
      status.open_error == qv::kErrorFileInvalid &&
      EmptyFileInfo(name, &info)) {
    CallCatching(
        [&] { return QVTestFileEx(handle, name.c_str(), nullptr, 0, &info); },
        path, &result);
  }
  collector_.CaptureInto(nullptr);
  QVSetMemberWalk(handle, nullptr);
  JudgeByStatus(path, &result);
  return result;
}

FileResult Checker::TestMember(const std::string& name,
                               const unsigned char* data, size_t length,
                               const _TO_FILE_INFORMATION& info,
                               const QV_MEMBER_WALK* walk) {
  // Called during the archive's test, whose lines go on after this one's,
  // and whose walk the checker sets back when the visit returns.
  FileResult result;
  FileResult* const archive_result = collector_.CaptureInto(&result);
  QVSetMemberWalk(handle_.get(), walk);
  CallCatching(
      [&] {
        return QVTestFileEx(handle_.get(), name.c_str(), data, length, &info);
      },
      name, &result);
  collector_.CaptureInto(archive_result);
  JudgeByStatus(name, &result);
  result.size = length;
  result.modified = UtcTimestampOf(UnixSecondsOf(info.ftLastWriteTime));
  return result;
}

void Checker::JudgeByStatus(const std::string& path, FileResult* result) {
  void* const handle = handle_.get();
  QV_FILE_STATUS status = {};
  status.struct_size = sizeof status;
  if (QVGetFileStatus(handle, &status) == 0) {
    result->outcome = Outcome::kFailed;
    result->message = "no status of " + path + " from the checker";
    return;
  }
  if (result->outcome == Outcome::kFailed) return;  // a module threw
  switch (status.outcome) {
    case QV_FILE_NOT_OPENED:
      MarkUnreadable(path, result);
      return;
    case QV_FILE_IGNORED:
      result->outcome = Outcome::kIgnored;
      return;
    case QV_FILE_UNKNOWN_TYPE:
      // The library counts it as a warning; the program apart.
      result->outcome = Outcome::kUntyped;
      return;
    default:
      break;
  }
  result->errors = status.errors;
  result->warnings = status.warnings;
  // The modules that were to test the file, for the reports that name its
  // modules: those that could not test it too, so that the summary by type
  // counts the failure under them.
  for (const char* group : {"file.passed", "file.with-problems", "file.failed",
                            "file.not-called"}) {
    const std::string names = NameList(QVGetValue(handle, group));
    if (names.empty()) continue;
    if (!result->type.empty()) result->type += ", ";
    result->type += names;
  }
  std::string untested;
  if (status.modules_failed > 0) {
    untested =
        NameList(QVGetValue(handle, "file.failed")) + " could not test " + path;
  }
  if (status.modules_not_called > 0) {
    if (!untested.empty()) untested += "; ";
    untested += NameList(QVGetValue(handle, "file.not-called")) +
                " cannot take a file of 4 GiB or more: " + path;
  }
  // Which module the content chose, and as what.
  const char* chosen = QVGetValue(handle, "file.chosen-by-content");
  const std::string by_content = chosen != nullptr ? chosen : "";
  const size_t tab = by_content.find('\t');
  if (tab != std::string::npos) {
    std::string type = by_content.substr(tab + 1);
    if (!type.empty() && type.back() == '\n') type.pop_back();
    result->type += " (chosen by its content: " + type + ")";
  }
  if (result->errors > 0) {
    result->outcome = Outcome::kErrors;
  } else if (!untested.empty()) {
    result->outcome = Outcome::kFailed;
  } else if (result->warnings > 0) {
    result->outcome = Outcome::kWarnings;
  } else {
    result->outcome = Outcome::kClean;
  }
  result->message = untested;
}

FileResult Checker::Identify(const std::string& path) {
  FileResult result;
  std::string name;
  if (!NameForLibrary(path, &name, &result)) return result;
  const char* answer = nullptr;
  // An empty file cannot be mapped; the modules may still know its name.
  _TO_FILE_INFORMATION info;
  const bool empty = EmptyFileInfo(name, &info);
  const int found = CallCatching(
      [&] {
        return empty ? QVIdentifyEx(handle_.get(), name.c_str(), nullptr, 0,
                                    &info, &answer)
                     : QVIdentify(handle_.get(), name.c_str(), &answer);
      },
      path, &result);
  if (result.outcome == Outcome::kFailed) return result;
  if (found != 0 && answer != nullptr) {
    result.outcome = Outcome::kIdentified;
    result.type = answer;
  } else if (!empty && !Openable(path)) {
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

void Checker::ShowReportTime(std::optional<uint64_t> file_time) {
  if (!file_time) {
    QVSetReportTime(handle_.get(), nullptr);
    return;
  }
  const FILETIME time = qv::TicksToFileTime(*file_time);
  QVSetReportTime(handle_.get(), &time);
}

std::vector<ReportLine> Checker::CollectLines(int (*write)(void* checker)) {
  FileResult frame;
  collector_.CaptureInto(&frame);
  write(handle_.get());
  collector_.CaptureInto(nullptr);
  return std::move(frame.lines);
}

}  // namespace quorvel_cli
