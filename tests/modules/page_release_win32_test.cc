// The modules give back the pages of a mapped file behind its read
// position, only of a read-only file mapping, and the file's bytes read the
// same afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "common/page_release.h"
#include "support/test_support.h"

namespace {

using qv::IsReadOnlyFileMapping;
using qv::PageRelease;
using qv::testing::ScratchDir;

// The byte at offset in the scratch file: not zero, not the same on
// neighbouring pages.
uint8_t PatternByte(size_t offset) {
  return static_cast<uint8_t>(1 + (offset / 4096 + offset) % 251);
}

// A file of size pattern bytes, viewed with page protection and view access
// while it lives.
class MappedScratchFile {
 public:
  MappedScratchFile(size_t size, DWORD protection, DWORD access) {
    const std::string path = dir_.File("mapped.bin");
    file_ =
        ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file_, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> chunk(1 << 20);
    for (size_t at = 0; at < size; at += chunk.size()) {
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = PatternByte(at + i);
      DWORD written = 0;
      EXPECT_TRUE(::WriteFile(file_, chunk.data(),
                              static_cast<DWORD>(chunk.size()), &written,
                              nullptr));
    }
    mapping_ = ::CreateFileMappingA(file_, nullptr, protection, 0, 0, nullptr);
    EXPECT_NE(mapping_, nullptr);
    view_ =
        static_cast<const uint8_t*>(::MapViewOfFile(mapping_, access, 0, 0, 0));
    EXPECT_NE(view_, nullptr);
  }
  ~MappedScratchFile() {
    if (view_ != nullptr) ::UnmapViewOfFile(view_);
    if (mapping_ != nullptr) ::CloseHandle(mapping_);
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
  }
  MappedScratchFile(const MappedScratchFile&) = delete;
  MappedScratchFile& operator=(const MappedScratchFile&) = delete;
  const uint8_t* data() const { return view_; }

 private:
  ScratchDir dir_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
  const uint8_t* view_ = nullptr;
};

TEST(PageReleaseTest, AdvisesOnlyAReadOnlyMappingOfAFile) {
  constexpr size_t kSize = 1 << 20;
  const std::vector<uint8_t> heap(kSize, 1);
  EXPECT_FALSE(IsReadOnlyFileMapping(heap.data(), heap.size()));
  const MappedScratchFile read_only(kSize, PAGE_READONLY, FILE_MAP_READ);
  EXPECT_TRUE(IsReadOnlyFileMapping(read_only.data(), kSize));
  // Past the end of the view is not inside it.
  EXPECT_FALSE(IsReadOnlyFileMapping(read_only.data(), kSize * 2));
  const MappedScratchFile writable(kSize, PAGE_READWRITE, FILE_MAP_WRITE);
  EXPECT_FALSE(IsReadOnlyFileMapping(writable.data(), kSize));
  void* private_pages =
      ::VirtualAlloc(nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
  ASSERT_NE(private_pages, nullptr);
  EXPECT_FALSE(IsReadOnlyFileMapping(private_pages, kSize));
  ::VirtualFree(private_pages, 0, MEM_RELEASE);
  // Bytes in the host's memory are never given back, however large.
  const std::vector<uint8_t> large(PageRelease::kMinLength, 7);
  {
    PageRelease pages(large.data(), large.size());
    EXPECT_FALSE(pages.active());
    pages.Reached(large.size());
  }
  EXPECT_EQ(large[large.size() / 2], 7);
}

// Pages given back come back from the file when read again.
TEST(PageReleaseTest, PagesGivenBackReadAsTheFileAgain) {
  constexpr size_t kSize = PageRelease::kMinLength + (size_t{8} << 20);
  const MappedScratchFile file(kSize, PAGE_READONLY, FILE_MAP_READ);
  ASSERT_NE(file.data(), nullptr);
  size_t wrong = 0;
  {
    PageRelease pages(file.data(), kSize);
    EXPECT_TRUE(pages.active());
    for (size_t offset = 0; offset < kSize; offset += 4096) {
      wrong += file.data()[offset] != PatternByte(offset);
      pages.Reached(offset + 1);
    }
  }
  for (size_t offset = 0; offset < kSize; offset += 4093) {
    wrong += file.data()[offset] != PatternByte(offset);
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
