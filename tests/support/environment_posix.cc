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

}  // namespace qv::testing
