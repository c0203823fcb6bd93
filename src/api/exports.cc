// The exported functions: null-handle checks, then the checker's operation.
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/checker.h"
#include "common/file_time.h"
#include "driver/input_file.h"
#include "errors/last_error.h"
#include "errors/module_exception.h"
#include "platform/export.h"
#include "platform/platform.h"

using qv::CQuorveler;

namespace {

// The handle must be the very CQuorveler pointer that CreateChecker returned: the cast from void*
// neither checks nor adjusts it, so a pointer to the TOLogging base would be read at the wrong
// address.
CQuorveler* Checker(void* handle) { return static_cast<CQuorveler*>(handle); }

// A buffer of 4 GiB and more (where unsigned long holds such a length) is
// taken when its record gives that very size: modules that read 64-bit
// lengths take it from there.
bool ValidBuffer(const unsigned char* data, unsigned long length,
                 const _TO_FILE_INFORMATION& info) {
  // An empty file may come as a null pointer with length 0.
  if (data == nullptr && length != 0) return false;
  if (length <= std::numeric_limits<uint32_t>::max()) return true;
  // High word 1 and low word 5 give 4294967301, which must equal length.
  const uint64_t record_size =
      (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return record_size == length;
}

// Runs the body of an export. Memory running out inside the library fails
// the export with code 14; an exception thrown by a module, std::bad_alloc
// included, passes through to the host.
template <typename Result, typename Body>
Result Guarded(Result failure, Body&& body) {
  // Clears a mark left by an earlier call, so that the test in the handler speaks only of this
  // body.
  qv::TakeModuleException();
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // Memory failures of the library's own end here as failure; exceptions of other types are not
    // caught at all.
    if (qv::TakeModuleException()) throw;
    qv::SaveError(nullptr, qv::kErrorOutOfMemory, "out of memory");
    return failure;
  }
}

// QVCreate and QVCreateWithoutModules.
void* CreateChecker(const char* config_path,
                    CQuorveler::ModuleLoading loading) {
  // nothrow turns a failed allocation of the object into null. Until release the unique_ptr owns
  // the checker, so an exception passing through deletes it.
  std::unique_ptr<CQuorveler> checker(new (std::nothrow) CQuorveler());
  if (!checker) {
    qv::SaveError(nullptr, qv::kErrorOutOfMemory, "out of memory");
    return nullptr;
  }
  int32_t code;
  try {
    if (config_path == nullptr) {
      code = qv::kErrorReadFault;
      qv::SaveError(nullptr, code, "no configuration file named");
    } else {
      code = checker->Configure(config_path, loading);
    }
  } catch (const std::bad_alloc&) {
    // The half-made checker goes with whatever ran out, a module's Init
    // included.
    code = qv::kErrorOutOfMemory;
    qv::SaveError(nullptr, code, "out of memory");
  }
  if (code != 0) {
    // Deleted before the code is set: the destructor closes the output and releases the modules,
    // which could change the thread's error code.
    checker.reset();
    qv::platform::SetThreadErrorCode(static_cast<uint32_t>(code));
    return nullptr;
  }
  return checker.release();
}

}  // namespace

extern "C" {

QV_EXPORT void* QVCreate(const char* config_path) {
  return CreateChecker(config_path, CQuorveler::ModuleLoading::kLoad);
}

// Deleting null does nothing, so no null check is needed.
QV_EXPORT void QVDelete(void* checker) { delete Checker(checker); }

QV_EXPORT void QVSetFullTestMode(void* checker, int full) {
  if (checker != nullptr) Checker(checker)->SetFullTestMode(full);
}

QV_EXPORT unsigned long QVGetErrorCount(void* checker) {
  // 0 also stands for a null handle; the caller cannot tell it from a count of none.
  return checker == nullptr ? 0 : Checker(checker)->error_count();
}

QV_EXPORT unsigned long QVGetWarningCount(void* checker) {
  return checker == nullptr ? 0 : Checker(checker)->warning_count();
}

QV_EXPORT unsigned long QVGetFileCount(void* checker) {
  return checker == nullptr ? 0 : Checker(checker)->file_count();
}

QV_EXPORT unsigned long QVGetLastErrorCount(void* checker) {
  return checker == nullptr ? 0 : Checker(checker)->last_error_count();
}

QV_EXPORT unsigned long QVGetLastWarningCount(void* checker) {
  return checker == nullptr ? 0 : Checker(checker)->last_warning_count();
}

QV_EXPORT int QVSetReportFormat(void* checker, long format_id,
                                const char* format) {
  if (checker == nullptr || format == nullptr) return 0;
  // Checked while still a long: where long has 64 bits, 4294967297 would narrow to 1 and could
  // pass for another format.
  if (format_id < qv::kFirstFormatId || format_id > qv::kLastFormatId) {
    return 0;
  }
  return Guarded(0, [&] {
    return Checker(checker)->SetReportFormat(static_cast<int32_t>(format_id),
                                             format);
  });
}

QV_EXPORT int QVSetOutputWriter(void* checker, TOLogWriter* writer) {
  if (checker == nullptr || writer == nullptr) return 0;
  return Checker(checker)->SetOutputWriter(writer);
}

QV_EXPORT int QVSetOutputFileHandle(void* checker, void* file_handle) {
  return checker == nullptr
             ? 0
             : Checker(checker)->SetOutputFileHandle(file_handle);
}

QV_EXPORT int QVSetOutputFile(void* checker, const char* path, int append) {
  if (checker == nullptr || path == nullptr) return 0;
  return Guarded(0,
                 [&] { return Checker(checker)->SetOutputFile(path, append); });
}

QV_EXPORT int QVWriteHeader(void* checker) {
  if (checker == nullptr) return 0;
  return Guarded(0, [&] { return Checker(checker)->WriteReportHeader(); });
}

QV_EXPORT int QVWriteFooter(void* checker) {
  if (checker == nullptr) return 0;
  return Guarded(0, [&] { return Checker(checker)->WriteReportFooter(); });
}

QV_EXPORT int QVTestFile(void* checker, const char* path) {
  if (checker == nullptr || path == nullptr) return 0;
  return Guarded(0, [&] {
    // input lives until the body returns, so its data and info pointers hold for the whole test
    // and no longer.
    qv::CInputFile input;
    if (!input.Open(path)) {
      // The thread's error code is taken right after the failed Open, before another call can
      // replace it, and handed to the run to record.
      Checker(checker)->RecordOpenFailure(qv::platform::ThreadErrorCode());
      return 0;
    }
    return Checker(checker)->TestData(path, input.data(), input.length(),
                                      &input.info());
  });
}

QV_EXPORT int QVTestFileEx(void* checker, const char* name,
                           const unsigned char* data, unsigned long length,
                           const _TO_FILE_INFORMATION* info) {
  // info is required even for small buffers, and its null test must come before ValidBuffer, which
  // takes it by reference.
  if (checker == nullptr || name == nullptr || info == nullptr ||
      !ValidBuffer(data, length, *info)) {
    return 0;
  }
  return Guarded(
      0, [&] { return Checker(checker)->TestData(name, data, length, info); });
}

QV_EXPORT int QVIdentify(void* checker, const char* path, const char** answer) {
  if (checker == nullptr || path == nullptr || answer == nullptr) return 0;
  return Guarded(0, [&] {
    qv::CInputFile input;
    // A failed open only returns 0 here; unlike in QVTestFile, nothing is recorded in the checker.
    if (!input.Open(path)) return 0;
    return Checker(checker)->IdentifyData(path, input.data(), input.length(),
                                          &input.info(), answer);
  });
}

QV_EXPORT int QVIdentifyEx(void* checker, const char* name,
                           const unsigned char* data, unsigned long length,
                           const _TO_FILE_INFORMATION* info,
                           const char** answer) {
  if (checker == nullptr || name == nullptr || info == nullptr ||
      answer == nullptr || !ValidBuffer(data, length, *info)) {
    return 0;
  }
  return Guarded(0, [&] {
    return Checker(checker)->IdentifyData(name, data, length, info, answer);
  });
}

QV_EXPORT const char* QVGetLastError(void) { return qv::LastErrorText(); }

QV_EXPORT unsigned long QVGetLastErrorCode(void) {
  return qv::platform::ThreadErrorCode();
}

QV_EXPORT const char* QVGetLastErrorDetail(void) {
  return qv::LastErrorDetail();
}

QV_EXPORT int QVGetFileStatus(void* checker, QV_FILE_STATUS* status) {
  // The host fills in struct_size first. A smaller record is refused because the assignment below
  // writes a full QV_FILE_STATUS; a larger one is accepted, and the bytes past that size stay
  // untouched.
  if (checker == nullptr || status == nullptr ||
      status->struct_size < sizeof(QV_FILE_STATUS)) {
    return 0;
  }
  // Kept aside because the assignment overwrites it: a host that gave sizeof + 8 finds sizeof + 8
  // again.
  const uint32_t struct_size = status->struct_size;
  *status = Checker(checker)->file_status().Record();
  status->struct_size = struct_size;
  return 1;
}

QV_EXPORT int QVSetTraceFile(void* checker, const char* path) {
  if (checker == nullptr) return 0;
  return Guarded(0, [&] {
    // Stays empty for a null or empty path, which turns the trace off. When no full path can be
    // formed, 0 is returned and the earlier trace setting remains.
    std::string full_path;
    // A relative path is taken from the current folder, now: the trace
    // stays where the host meant it when the folder changes later.
    if (path != nullptr && *path != '\0' &&
        !qv::platform::FullPathName(path, std::string(), &full_path)) {
      return 0;
    }
    Checker(checker)->SetTracePath(std::move(full_path));
    return 1;
  });
}

QV_EXPORT int QVSetMemberWalk(void* checker, const QV_MEMBER_WALK* walk) {
  // A null walk is allowed and passed on; struct_size is read only when there is a record to read
  // it from.
  if (checker == nullptr ||
      (walk != nullptr && walk->struct_size < sizeof(QV_MEMBER_WALK))) {
    return 0;
  }
  Checker(checker)->SetMemberWalk(walk);
  return 1;
}

QV_EXPORT const char* QVGetValue(void* checker, const char* name) {
  if (checker == nullptr || name == nullptr) return nullptr;
  // The cast gives Guarded a const char* result type; a bare nullptr would be deduced as
  // std::nullptr_t. Null means an unknown name or memory running out.
  return Guarded(static_cast<const char*>(nullptr),
                 [&] { return Checker(checker)->Value(name); });
}

QV_EXPORT void* QVCreateWithoutModules(const char* config_path) {
  return CreateChecker(config_path, CQuorveler::ModuleLoading::kNone);
}

QV_EXPORT int QVSetReportTime(void* checker, const FILETIME* time) {
  if (checker == nullptr) return 0;
  // A null time becomes an empty optional, which stays distinct from a time of 0 ticks.
  Checker(checker)->SetReportTime(
      time != nullptr ? std::optional<uint64_t>(qv::FileTimeTicks(*time))
                      : std::nullopt);
  return 1;
}

QV_EXPORT int QVVisitModules(void* checker, QV_MODULE_VISITOR visitor,
                             void* context) {
  if (checker == nullptr || visitor == nullptr) return 0;
  return Guarded(0, [&] {
    for (const qv::ModuleFacts& module :
         Checker(checker)->ModulesInLoadOrder()) {
      // These pointers refer to strings in the list being walked, and the array is rebuilt for
      // each module, so a visitor must copy whatever it needs after it returns.
      std::vector<const char*> patterns;
      for (const std::string& pattern : module.patterns) {
        patterns.push_back(pattern.c_str());
      }
      QV_MODULE_FACTS facts{};
      facts.struct_size = sizeof facts;
      facts.name = module.name.c_str();
      facts.path = module.path.c_str();
      facts.found_path = module.found_path.c_str();
      facts.revision = module.revision;
      facts.version = module.version.c_str();
      facts.pattern_count = static_cast<uint32_t>(patterns.size());
      facts.patterns = patterns.data();
      // A visitor that returns 0 ends the walk early; the export still returns 1.
      if (visitor(context, &facts) == 0) break;
    }
    return 1;
  });
}

QV_EXPORT int QVGetFileInfo(const char* path, _TO_FILE_INFORMATION* info) {
  if (path == nullptr || info == nullptr) return 0;
  return qv::platform::ReadFileInformation(path, info) ? 1 : 0;
}

QV_EXPORT int QVSetTestByContent(void* checker, int on) {
  if (checker == nullptr) return 0;
  Checker(checker)->SetTestByContent(on != 0);
  return 1;
}

}  // extern "C"
