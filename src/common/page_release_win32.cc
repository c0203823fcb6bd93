// The pages of mapped files on Windows: the virtual memory functions.
#include <windows.h>

#include "common/page_release.h"

namespace qv {

uintptr_t PageSize() {
  static const uintptr_t size = [] {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return static_cast<uintptr_t>(info.dwPageSize);
  }();
  return size;
}

bool IsReadOnlyFileMapping(const void* data, size_t length) {
  MEMORY_BASIC_INFORMATION region;
  if (::VirtualQuery(data, &region, sizeof region) == 0) return false;
  // The region is the run of pages from data's page on that share its
  // state, type and protection.
  const auto end = reinterpret_cast<uintptr_t>(data) + length;
  const auto region_end =
      reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
  return region.State == MEM_COMMIT && region.Type == MEM_MAPPED &&
         (region.Protect & 0xff) == PAGE_READONLY && end <= region_end;
}

// The system reads a mapped file ahead on its own.
void AdviseSequential(const void*, size_t) {}

void GiveBackPages(const void* start, size_t length) {
  // Unlocking pages that are not locked takes them out of the working set
  // (and fails with ERROR_NOT_LOCKED, which is what happens here).
  ::VirtualUnlock(const_cast<void*>(start), length);
}

}  // namespace qv
