// Windows side of the platform layer: the thread's last-error code and the
// system's message for it.
#include "platform/errors.h"

#include <windows.h>

#include <cstdio>

namespace qv::platform {

uint32_t ThreadErrorCode() { return ::GetLastError(); }
void SetThreadErrorCode(uint32_t code) { ::SetLastError(code); }

const char* SystemMessage(uint32_t code) {
  thread_local char text[512];
  DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) {
    std::snprintf(text, sizeof text, "error %lu",
                  static_cast<unsigned long>(code));
  } else {
    text[length] = '\0';
  }
  return text;
}

}  // namespace qv::platform
