// The process's affinity mask on Windows.
#include <windows.h>

#include <bitset>

#include "common/core_share.h"

namespace qv {

int AffinityProcessors() {
  DWORD_PTR process_mask = 0, system_mask = 0;
  // The set bits of the process mask are counted; on failure, 0 sends UsableCores on to the
  // machine's own processor count.
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask,
                                &system_mask)) {
    return 0;
  }
  return static_cast<int>(
      std::bitset<sizeof(DWORD_PTR) * 8>(process_mask).count());
}

}  // namespace qv
