// The pages of mapped files on POSIX systems: madvise and /proc/self/maps.
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "common/page_release.h"

namespace qv {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

uintptr_t PageSize() {
  static const uintptr_t size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

bool IsReadOnlyFileMapping(const void* data, size_t length) {
  std::unique_ptr<std::FILE, FileCloser> maps(
      std::fopen("/proc/self/maps", "r"));
  // Without the list nothing can be shown to be a file mapping, so the answer is no.
  if (!maps) return false;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t end = begin + length;
  char line[4096];
  while (std::fgets(line, sizeof line, maps.get()) != nullptr) {
    uintptr_t low = 0, high = 0;
    char perms[8] = {};
    unsigned long long offset = 0, inode = 0;
    char device[32] = {};
    // The path at the end of the line is not read; the widths 7 and 31 leave room for the zero
    // byte in perms and device.
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %7s %llx %31s %llu", &low,
                    &high, perms, &offset, device, &inode) != 6) {
      continue;
    }
    if (begin < low || begin >= high) continue;
    // The range must end within this one mapping, even if the next one adjoins it. In "r--p" the
    // second character is the write permission, and inode 0 marks memory with no file behind it.
    return end <= high && perms[1] == '-' && inode != 0;
  }
  return false;
}

void AdviseSequential(const void* start, size_t length) {
  ::madvise(const_cast<void*>(start), length, MADV_SEQUENTIAL);
}

void GiveBackPages(const void* start, size_t length) {
  ::madvise(const_cast<void*>(start), length, MADV_DONTNEED);
}

}  // namespace qv
