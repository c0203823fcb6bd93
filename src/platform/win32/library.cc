// Windows side of the platform layer: module libraries through LoadLibraryA.
#include "platform/library.h"

#include <windows.h>

#include "platform/paths.h"

namespace qv::platform {

bool Library::Load(const std::string& path, const char* symbol,
                   void** address) {
  Unload();
  const UINT previous_mode = ::SetErrorMode(SEM_NOOPENFILEERRORBOX);
  DWORD code = ERROR_SUCCESS;
  // The module is the file at its full path either way; with the altered
  // search path the DLLs it imports are looked for in its own folder first,
  // so that a module's libraries can stand beside it. (The flag is defined
  // for full paths only.)
  HMODULE module = IsAbsolutePath(path)
                       ? ::LoadLibraryExA(path.c_str(), nullptr,
                                          LOAD_WITH_ALTERED_SEARCH_PATH)
                       : ::LoadLibraryA(path.c_str());
  if (module == nullptr) {
    code = ::GetLastError();
  } else {
    FARPROC found = ::GetProcAddress(module, symbol);
    if (found == nullptr) {
      code = ::GetLastError();
      ::FreeLibrary(module);
    } else {
      handle_ = module;
      *address = reinterpret_cast<void*>(found);
    }
  }
  ::SetErrorMode(previous_mode);
  ::SetLastError(code);
  return code == ERROR_SUCCESS;
}

void* Library::FindSymbol(const char* symbol) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(
      ::GetProcAddress(static_cast<HMODULE>(handle_), symbol));
}

void Library::Unload() {
  if (handle_ != nullptr) {
    ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
  }
}

}  // namespace qv::platform
