// Helpers for tests that drive a checker the way a host does: environment
// variables for the fixture modules and configuration files written into a
// scratch folder (the recording report writer is in public_api_support.h).
#ifndef QUORVEL_TESTS_SUPPORT_HOST_SUPPORT_H_
#define QUORVEL_TESTS_SUPPORT_HOST_SUPPORT_H_

#include <string>

#include "quorvel.h"
#include "support/test_support.h"

namespace qv::testing {

// Sets an environment variable of this process; a null value removes it.
// Implemented per platform (setenv or _putenv_s).
void SetEnvironment(const char* name, const char* value);

// Whether the library at path is loaded in this process (without loading
// it). Implemented per platform (dlopen with RTLD_NOLOAD or
// GetModuleHandleA).
bool LibraryIsLoaded(const std::string& path);

// Sets a variable while it lives and removes it again.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    SetEnvironment(name, value);
  }
  ~ScopedEnvironment() { SetEnvironment(name_.c_str(), nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
};

// True where modules are ELF shared objects and error codes come from the
// POSIX side of the platform layer.
bool PosixModules();

// How many regions of this process map the file at path, read from
// /proc/self/maps; -1 where the system does not show that.
int CountMappings(const std::string& path);

// Writes the configuration text to name inside dir and returns its path.
std::string WriteConfig(const ScratchDir& dir, const std::string& text,
                        const std::string& name = "quorvel.ini");

// The section of a scripted fixture module that records into record_path,
// followed by further "key=value" lines.
std::string FixtureSection(const std::string& section,
                           const std::string& record_path,
                           const std::string& more_lines = "");

// A module name relative to a ModPath directory, with the native separator
// and the platform's extension ("sub", "Gamma" -> sub/Gamma.so).
std::string ModuleName(const std::string& subdir, const std::string& name);

}  // namespace qv::testing

#endif  // QUORVEL_TESTS_SUPPORT_HOST_SUPPORT_H_
