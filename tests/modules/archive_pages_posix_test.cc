// ArchiveCheck on a large archive mapped from a file: the pages behind its
// readers go back as they read, so resident memory stays far below the
// archive's size, and the report is the one the same bytes on the heap get.
// The archives are written here with libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "archive_check.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/public_api_support.h"

namespace qv::testing {
namespace {

constexpr int kMembers = 48;
constexpr size_t kMemberBytes = size_t{2} << 20;

la_ssize_t Append(archive*, void* client, const void* buffer, size_t size) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buffer),
                                            size);
  return static_cast<la_ssize_t>(size);
}

// kMembers members of noise, which no compression makes smaller: the
// archive is as large as its data.
std::string WriteArchive(int format, const char* options) {
  std::string bytes;
  archive* writer = archive_write_new();
  archive_write_set_format(writer, format);
  if (options != nullptr) archive_write_set_options(writer, options);
  archive_write_set_bytes_in_last_block(writer, 1);
  archive_write_open(writer, &bytes, nullptr, &Append, nullptr);
  std::mt19937 noise(7);
  std::string data(kMemberBytes, '\0');
  for (int i = 0; i < kMembers; ++i) {
    for (char& byte : data) byte = static_cast<char>(noise());
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, ("part" + std::to_string(i)).c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    archive_write_header(writer, entry);
    archive_write_data(writer, data.data(), data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return bytes;
}

size_t ResidentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0, resident = 0;
  if (statm != nullptr) {
    if (std::fscanf(statm, "%lu %lu", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

struct Checked {
  archive_check::CheckResult result;
  size_t peak_growth = 0;  // resident bytes over those before the check
};

// Members are handed over without their bytes: only the reading counts.
Checked CheckWatchingMemory(const uint8_t* data, size_t length) {
  Checked checked;
  const size_t before = ResidentBytes();
  archive_check::VisitOptions visit;
  visit.max_member_size = 0;
  visit.visitor = [&](const archive_check::MemberInfo&, const uint8_t*,
                      size_t) {
    const size_t now = ResidentBytes();
    checked.peak_growth =
        std::max(checked.peak_growth, now > before ? now - before : 0);
    return true;
  };
  checked.result = archive_check::CheckArchive(data, length, {}, visit);
  return checked;
}

TEST(ArchivePages, ALargeMappedArchiveIsReadInBoundedMemory) {
  const std::string tar = WriteArchive(ARCHIVE_FORMAT_TAR_USTAR, nullptr);
  const std::string zip =
      WriteArchive(ARCHIVE_FORMAT_ZIP, "zip:compression=store");
  std::string damaged_zip = zip;
  damaged_zip[zip.size() * 2 / 3] ^= 0x10;
  const struct {
    const char* what;
    std::string bytes;
    bool clean;
  } cases[] = {
      {"tar", tar, true},
      {"tar cut at 70 %", tar.substr(0, tar.size() * 7 / 10), false},
      {"ZIP", zip, true},
      {"ZIP with a changed byte", damaged_zip, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.bytes.size(), size_t{64} << 20);
    ScratchDir dir;
    const std::string path = dir.File("archive");
    WriteFile(path, c.bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void* view = ::mmap(nullptr, c.bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(view, MAP_FAILED);
    const Checked mapped =
        CheckWatchingMemory(static_cast<const uint8_t*>(view), c.bytes.size());
    ::munmap(view, c.bytes.size());
    const Checked heap = CheckWatchingMemory(
        reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());

    EXPECT_EQ(mapped.result.findings.empty(), c.clean);
    EXPECT_EQ(mapped.result.format, heap.result.format);
    EXPECT_EQ(mapped.result.members, heap.result.members);
    EXPECT_EQ(mapped.result.complete, heap.result.complete);
    ASSERT_EQ(mapped.result.findings.size(), heap.result.findings.size());
    for (size_t i = 0; i < heap.result.findings.size(); ++i) {
      EXPECT_EQ(mapped.result.findings[i].level, heap.result.findings[i].level);
      EXPECT_EQ(mapped.result.findings[i].text, heap.result.findings[i].text);
    }
    // Two windows of 16 MiB behind the readers and a piece ahead at most,
    // of an archive of 96 MiB.
    EXPECT_LT(mapped.peak_growth, size_t{48} << 20);
  }
}

}  // namespace
}  // namespace qv::testing
