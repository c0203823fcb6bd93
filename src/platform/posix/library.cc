// POSIX side of the platform layer: module libraries through dlopen.
#include "platform/library.h"

#include <dlfcn.h>

#include "platform/errors.h"
#include "platform/posix/posix_errors.h"

namespace qv::platform {

// Loads a module library together with one required symbol and keeps it in handle_ for FindSymbol
// until Unload or the next Load; a failed Load leaves no library held and records the reason in
// the thread's error code.
bool Library::Load(const std::string& path, const char* symbol,
                   void** address) {
  Unload();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetErrorWithMessage(kErrorModNotFound, ::dlerror());
    return false;
  }
  ::dlerror();
  void* found = ::dlsym(handle, symbol);
  if (found == nullptr) {
    // dlerror is read before dlclose, which could replace the text.
    SetErrorWithMessage(kErrorProcNotFound, ::dlerror());
    ::dlclose(handle);
    return false;
  }
  handle_ = handle;
  *address = found;
  SetThreadErrorCode(kSuccess);
  return true;
}

void* Library::FindSymbol(const char* symbol) const {
  return handle_ == nullptr ? nullptr : ::dlsym(handle_, symbol);
}

void Library::Unload() {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

}  // namespace qv::platform
