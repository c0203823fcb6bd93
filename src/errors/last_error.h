// The one place where a failure is recorded for the host: the process-wide
// last-error text that QVGetLastError returns, the calling thread's detail
// (QVGetLastErrorDetail) and its platform error code (QVGetLastErrorCode).
#ifndef QUORVEL_ERRORS_LAST_ERROR_H_
#define QUORVEL_ERRORS_LAST_ERROR_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/error_codes.h"

namespace qv {

// The fixed texts; the pointer handed out is one of these.
extern const char kInvalidIniFile[];
extern const char kMissingTestModule[];
extern const char kBadTestModule[];
extern const char kFactoryReturnedNull[];
extern const char kObjectInitFailed[];
extern const char kFailedToCreateLogfile[];
extern const char kLogWriteFailed[];
extern const char kFailedToOpenInputFile[];

// Longest detail text; a longer one is cut.
constexpr size_t kMaxErrorDetailChars = 4095;

// A detail text built without allocating, cut at kMaxErrorDetailChars, so
// that a failure is recorded whole also when memory has run out.
class ErrorDetail {
 public:
  ErrorDetail& operator<<(std::string_view text);
  std::string_view view() const { return std::string_view(text_, length_); }

 private:
  char text_[kMaxErrorDetailChars];
  size_t length_ = 0;
};

// Records a failure: text (one of the fixed texts) becomes the last-error
// text, or it stays as it is when text is null; detail becomes the calling
// thread's detail and code its platform error code. Allocates nothing, so
// that it can record memory running out.
void SaveError(const char* text, uint32_t code, std::string_view detail);

// "" until the first failure sets a text.
const char* LastErrorText();
// The calling thread's detail of its latest failure; "" when there is none.
const char* LastErrorDetail();

}  // namespace qv

#endif  // QUORVEL_ERRORS_LAST_ERROR_H_
