// The calling thread's platform error code and the system's words for it.
#ifndef QUORVEL_PLATFORM_ERRORS_H_
#define QUORVEL_PLATFORM_ERRORS_H_

#include <cstdint>

#include "common/error_codes.h"

namespace qv::platform {

// The calling thread's platform error code (GetLastError on Windows).
uint32_t ThreadErrorCode();
void SetThreadErrorCode(uint32_t code);
// The system's own text for a code the calling thread's latest failure left
// (the loader's message for a failed load), or a short description of it.
// The text is the thread's own, good until its next call; nothing is
// allocated.
const char* SystemMessage(uint32_t code);

}  // namespace qv::platform

#endif  // QUORVEL_PLATFORM_ERRORS_H_
