// The platform error codes the library sets and reads, in Win32 numbering on
// every platform.
#ifndef QUORVEL_COMMON_ERROR_CODES_H_
#define QUORVEL_COMMON_ERROR_CODES_H_

#include <cstdint>

namespace qv {

enum ErrorCode : uint32_t {
  kSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorInvalidData = 13,
  kErrorOutOfMemory = 14,
  kErrorReadFault = 30,
  kErrorGenFailure = 31,
  kErrorOpenFailed = 110,
  kErrorDiskFull = 112,
  kErrorModNotFound = 126,
  kErrorProcNotFound = 127,
  kErrorFilenameExcedRange = 206,
  kErrorFileInvalid = 1006,
  kErrorDllInitFailed = 1114,
  kErrorIoDevice = 1117,
  kErrorCantResolveFilename = 1921,
};

// File attribute bits of _TO_FILE_INFORMATION.
enum FileAttribute : uint32_t {
  kFileAttributeReadOnly = 0x01,
  kFileAttributeDirectory = 0x10,
  kFileAttributeNormal = 0x80,
  kFileAttributeTemporary = 0x100,
};

}  // namespace qv

#endif  // QUORVEL_COMMON_ERROR_CODES_H_
