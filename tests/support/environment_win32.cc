#include <stdlib.h>

#include "support/host_support.h"

namespace qv::testing {

// An empty value removes the variable.
void SetEnvironment(const char* name, const char* value) {
  ::_putenv_s(name, value == nullptr ? "" : value);
}

}  // namespace qv::testing
