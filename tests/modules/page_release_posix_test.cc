// The modules give back the pages of a mapped file behind its read
// position, and only of a read-only file mapping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/page_release.h"
#include "support/test_support.h"

namespace {

using qv::IsReadOnlyFileMapping;
using qv::PageRelease;
using qv::testing::ScratchDir;

// A sparse file of size bytes, mapped with prot and flags while it lives.
class MappedScratchFile {
 public:
  MappedScratchFile(size_t size, int prot, int flags) : size_(size) {
    const std::string path = dir_.File("mapped.bin");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    void* view = ::mmap(nullptr, size, prot, flags, fd, 0);
    ::close(fd);
    EXPECT_NE(view, MAP_FAILED);
    data_ = view == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(view);
  }
  ~MappedScratchFile() {
    if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
  }
  const uint8_t* data() const { return data_; }

 private:
  ScratchDir dir_;
  size_t size_;
  const uint8_t* data_ = nullptr;
};

size_t ResidentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0, resident = 0;
  if (statm != nullptr) {
    if (std::fscanf(statm, "%lu %lu", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST(PageReleaseTest, AdvisesOnlyAReadOnlyMappingOfAFile) {
  constexpr size_t kSize = 1 << 20;
  const std::vector<uint8_t> heap(kSize, 1);
  EXPECT_FALSE(IsReadOnlyFileMapping(heap.data(), heap.size()));
  const MappedScratchFile read_only(kSize, PROT_READ, MAP_SHARED);
  EXPECT_TRUE(IsReadOnlyFileMapping(read_only.data(), kSize));
  // Past the end of the mapping is not inside it.
  EXPECT_FALSE(IsReadOnlyFileMapping(read_only.data(), kSize * 2));
  const MappedScratchFile writable(kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE);
  EXPECT_FALSE(IsReadOnlyFileMapping(writable.data(), kSize));
  void* anonymous =
      ::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(anonymous, MAP_FAILED);
  EXPECT_FALSE(IsReadOnlyFileMapping(anonymous, kSize));
  ::munmap(anonymous, kSize);
  // Bytes in the host's memory are never advised away, however large.
  const std::vector<uint8_t> large(PageRelease::kMinLength, 7);
  {
    PageRelease pages(large.data(), large.size());
    EXPECT_FALSE(pages.active());
    pages.Reached(large.size());
  }
  EXPECT_EQ(large[large.size() / 2], 7);
}

// Reading a mapped file from start to end keeps only a window of it
// resident; without the release every page read stays.
TEST(PageReleaseTest, ResidentMemoryStaysBoundedWhileAMappedFileIsRead) {
  constexpr size_t kSize = size_t{256} << 20;
  const long page = sysconf(_SC_PAGESIZE);
  for (const bool release : {true, false}) {
    SCOPED_TRACE(release ? "with release" : "without release");
    const MappedScratchFile file(kSize, PROT_READ, MAP_SHARED);
    ASSERT_NE(file.data(), nullptr);
    const size_t before = ResidentBytes();
    size_t peak = 0;
    unsigned sum = 0;
    {
      PageRelease pages(file.data(), kSize);
      EXPECT_TRUE(pages.active());
      for (size_t offset = 0; offset < kSize; offset += page) {
        sum += file.data()[offset];
        if (release) pages.Reached(offset + 1);
        if (offset % (size_t{8} << 20) == 0) {
          peak = std::max(peak, ResidentBytes());
        }
      }
    }
    EXPECT_EQ(sum, 0u);  // a sparse file reads as zeros
    const size_t grown = peak > before ? peak - before : 0;
    if (release) {
      EXPECT_LT(grown, 3 * PageRelease::kWindow + (size_t{16} << 20));
    } else {
      EXPECT_GT(grown, kSize / 2);
    }
  }
}

}  // namespace
