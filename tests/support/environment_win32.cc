#include <stdlib.h>
#include <windows.h>

#include "support/host_support.h"

namespace qv::testing {

// An empty value removes the variable.
void SetEnvironment(const char* name, const char* value) {
  ::_putenv_s(name, value == nullptr ? "" : value);
}

bool LibraryIsLoaded(const std::string& path) {
  // Loaded modules go by their full names, with backslashes.
  char full[MAX_PATH];
  const DWORD length =
      ::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return false;
  return ::GetModuleHandleA(full) != nullptr;
}

}  // namespace qv::testing
