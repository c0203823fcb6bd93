/*
 * Lets tests change environment variables and ask whether a library is loaded, on POSIX.
 */
#include <dlfcn.h>
#include <stdlib.h>

#include "support/host_support.h"

namespace qv::testing {

void SetEnvironment(const char* name, const char* value) {
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
}

bool LibraryIsLoaded(const std::string& path) {
  // RTLD_NOLOAD never loads the library; a handle found this way adds a reference, which dlclose
  // gives back.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

}  // namespace qv::testing
