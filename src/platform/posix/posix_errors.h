// What the POSIX side's files share: errno turned into the Win32 code and
// recorded with the system's words.
#ifndef QUORVEL_PLATFORM_POSIX_POSIX_ERRORS_H_
#define QUORVEL_PLATFORM_POSIX_POSIX_ERRORS_H_

#include <cstdint>
#include <string>

#include "quorvel.h"

namespace qv::platform {

// The Win32 code that Windows gives for the failure errno names after an
// operation on path.
uint32_t PosixError(int error, const std::string& path);
// Sets the thread's code, with words that SystemMessage gives for it.
void SetErrorWithMessage(uint32_t code, const char* message);
void SetErrorFromErrno(int error, const std::string& path);
void SetErrorFromErrno(const std::string& path);

}  // namespace qv::platform

#endif  // QUORVEL_PLATFORM_POSIX_POSIX_ERRORS_H_
