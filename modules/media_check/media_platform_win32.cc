// Windows side of MediaCheck's system needs: keeping the module loaded.
#include <windows.h>

#include "media_platform.h"

namespace media_check {

void KeepModuleLoaded() {
  HMODULE self = nullptr;
  ::GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
      reinterpret_cast<LPCSTR>(&KeepModuleLoaded), &self);
}

}  // namespace media_check
