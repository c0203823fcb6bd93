#include "errors/last_error.h"

#include <atomic>
#include <cstring>

#include "errors/module_exception.h"
#include "platform/platform.h"

namespace qv {

const char kInvalidIniFile[] = "Invalid .INI File";
const char kMissingTestModule[] = "Missing Test Module";
const char kBadTestModule[] = "Bad Test Module (No Factory?)";
const char kFactoryReturnedNull[] = "Factory returned NULL";
const char kObjectInitFailed[] = "Object Init failed";
const char kFailedToCreateLogfile[] = "Failed to create logfile";
const char kLogWriteFailed[] = "LogWrite failed";
const char kFailedToOpenInputFile[] = "Failed to open input file";

namespace {
// Shared by every checker and thread; atomic so that checkers on different
// threads never race on the pointer itself.
std::atomic<const char*> last_error_text{nullptr};
// Per thread, like the platform error code it goes with; a plain buffer, so
// that recording it never allocates.
thread_local char last_error_detail[kMaxErrorDetailChars + 1] = "";
thread_local bool module_exception_in_flight = false;
}  // namespace

void NoteModuleException() { module_exception_in_flight = true; }

bool TakeModuleException() {
  const bool from_module = module_exception_in_flight;
  module_exception_in_flight = false;
  return from_module;
}

ErrorDetail& ErrorDetail::operator<<(std::string_view text) {
  const size_t room = kMaxErrorDetailChars - length_;
  const size_t taken = text.size() < room ? text.size() : room;
  std::memcpy(text_ + length_, text.data(), taken);
  length_ += taken;
  return *this;
}

void SaveError(const char* text, uint32_t code, std::string_view detail) {
  if (text != nullptr) last_error_text.store(text, std::memory_order_relaxed);
  const size_t length = detail.size() < kMaxErrorDetailChars
                            ? detail.size()
                            : kMaxErrorDetailChars;
  std::memcpy(last_error_detail, detail.data(), length);
  last_error_detail[length] = '\0';
  platform::SetThreadErrorCode(code);
}

const char* LastErrorText() {
  const char* text = last_error_text.load(std::memory_order_relaxed);
  return text == nullptr ? "" : text;
}

const char* LastErrorDetail() { return last_error_detail; }

}  // namespace qv
