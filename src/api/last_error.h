// The process-wide last-error text that QVGetLastError returns.
#ifndef QUORVEL_API_LAST_ERROR_H_
#define QUORVEL_API_LAST_ERROR_H_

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

void SetLastErrorText(const char* text);
// "" until the first failure sets a text.
const char* LastErrorText();

}  // namespace qv

#endif  // QUORVEL_API_LAST_ERROR_H_
