#include "api/last_error.h"

#include <atomic>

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
}  // namespace

void SetLastErrorText(const char* text) {
  last_error_text.store(text, std::memory_order_relaxed);
}

const char* LastErrorText() {
  const char* text = last_error_text.load(std::memory_order_relaxed);
  return text == nullptr ? "" : text;
}

}  // namespace qv
