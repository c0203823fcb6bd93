// The affinity mask on POSIX systems; where there is none the caller falls
// back on the machine's processors.
#include "common/core_share.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace qv {

int AffinityProcessors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
  return 0;
}

}  // namespace qv
