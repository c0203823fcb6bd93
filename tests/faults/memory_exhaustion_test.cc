// Memory running out during QVCreate. This program replaces the global
// operator new and delete with counting versions that, once armed, refuse
// every allocation after the first N. For N = 0, 1, 2, ... QVCreate must fail
// cleanly until N is large enough for it to succeed: a null handle, code 14
// (or the factory's own failure when the module's allocation was refused),
// and every allocation given back.
//
// On Linux the fixture modules allocate through this same operator new, so
// their allocations are refused too. A Windows module carries its own
// runtime and its own operator new, so there only the checker's allocations
// are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "errors/last_error.h"
#include "platform/platform.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace {

std::atomic<long> live_allocations{0};
std::atomic<bool> limit_armed{false};
std::atomic<long> allocations_left{0};
std::atomic<long> refusals{0};
std::atomic<long> nothrow_refusals{0};

void* Allocate(std::size_t size, bool nothrow) {
  if (limit_armed.load() && allocations_left.fetch_sub(1) <= 0) {
    ++refusals;
    if (nothrow) {
      ++nothrow_refusals;
      return nullptr;
    }
    throw std::bad_alloc();
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  ++live_allocations;
  return block;
}

void Deallocate(void* block) noexcept {
  if (block == nullptr) return;
  --live_allocations;
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size, false); }
void* operator new[](std::size_t size) { return Allocate(size, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, true);
}
void operator delete(void* block) noexcept { Deallocate(block); }
void operator delete[](void* block) noexcept { Deallocate(block); }
void operator delete(void* block, std::size_t) noexcept { Deallocate(block); }
void operator delete[](void* block, std::size_t) noexcept { Deallocate(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  Deallocate(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  Deallocate(block);
}

namespace qv {
namespace {

using testing::FixtureDir;
using testing::ModuleFile;
using testing::ScopedTraceFile;
using testing::ScratchDir;
using testing::WriteFile;

// Refuses every allocation after the first `allowed` while it lives.
class AllocationLimit {
 public:
  explicit AllocationLimit(long allowed) {
    refusals = 0;
    nothrow_refusals = 0;
    allocations_left = allowed;
    limit_armed = true;
  }
  ~AllocationLimit() { limit_armed = false; }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

// Two fixture modules, one of which keeps a long record path (allocated in
// its Init), so that allocations are refused inside module code as well.
std::string WriteTwoModuleConfig(const ScratchDir& scratch) {
  const std::string record =
      scratch.File("a-record-file-with-a-name-too-long-for-short-strings.txt");
  const std::string path = scratch.File("quorvel.ini");
  WriteFile(path, "[Quorvel]\nModPath=" + FixtureDir("one") +
                      "\nIgnoreExt=*.bak *.tmp\n"
                      "[Quorvel.Modules]\n" +
                      ModuleFile("Alpha") + "=*.alpha *.both\n" +
                      ModuleFile("beta") +
                      "=*.beta,*.both\n"
                      "[Quorvel.Report]\nFormat.File.Error=%F: %x\n"
                      "[Alpha]\nRecord=" +
                      record + "\n");
  return path;
}

TEST(MemoryExhaustionTest, EveryRefusedAllocationInCreateFailsCleanly) {
  ScratchDir scratch;
  ScopedTraceFile trace(scratch.File("trace.txt"));
  const std::string config = WriteTwoModuleConfig(scratch);

  long out_of_memory_failures = 0;
  long factory_failures = 0;
  bool created = false;
  for (long allowed = 0; allowed < 20000 && !created; ++allowed) {
    const long live_before = live_allocations.load();
    void* checker;
    {
      AllocationLimit limit(allowed);
      checker = QVCreate(config.c_str());
    }
    if (checker != nullptr) {
      EXPECT_EQ(refusals.load(), 0) << "a refused allocation was swallowed";
      QVDelete(checker);
      EXPECT_EQ(live_allocations.load(), live_before);
      created = true;
      break;
    }
    const unsigned long code = QVGetLastErrorCode();
    // The checker's own allocation is the only nothrow one of the library;
    // any later nothrow refusal is a module factory's, which can only say
    // that it returned null.
    if (allowed > 0 && nothrow_refusals.load() > 0) {
      EXPECT_EQ(code, 1114u) << "after " << allowed << " allocations";
      EXPECT_STREQ(QVGetLastError(), kFactoryReturnedNull);
      ++factory_failures;
    } else {
      EXPECT_EQ(code, 14u) << "after " << allowed << " allocations";
      ++out_of_memory_failures;
    }
    EXPECT_EQ(live_allocations.load(), live_before)
        << "leaked after " << allowed << " allocations";
  }
  ASSERT_TRUE(created);
  // Set-up of two modules allocates far more than a handful of times.
  EXPECT_GT(out_of_memory_failures, 20);
  // ELF modules allocate through this program's operator new; a Windows
  // module carries a runtime of its own.
  if (testing::PosixModules()) {
    EXPECT_EQ(factory_failures, 2) << "one refused factory per module";
  } else {
    EXPECT_EQ(factory_failures, 0);
  }
}

// With memory to spare the same configuration gives a working checker whose
// deletion returns everything, modules included.
TEST(MemoryExhaustionTest, CreatedCheckerGivesBackEveryAllocation) {
  ScratchDir scratch;
  ScopedTraceFile trace(scratch.File("trace.txt"));
  const std::string config = WriteTwoModuleConfig(scratch);
  const long live_before = live_allocations.load();
  void* checker = QVCreate(config.c_str());
  ASSERT_NE(checker, nullptr) << QVGetLastError();
  EXPECT_GT(live_allocations.load(), live_before);
  QVDelete(checker);
  EXPECT_EQ(live_allocations.load(), live_before);
}

// Memory running out inside the library after set-up: each export fails
// with code 14 instead of throwing, until there is enough.
TEST(MemoryExhaustionTest, ExportsFailWithCodeFourteenWhenTheLibraryRunsOut) {
  ScratchDir scratch;
  ScopedTraceFile trace(scratch.File("trace.txt"));
  const std::string config = testing::WriteConfig(
      scratch,
      "[Quorvel]\nModPath=" + FixtureDir("one") +
          "\nDumpUnknown=1\n[Quorvel.Report]\n"
          "Format.Report.Header=report of %y, longer than short strings\n"
          "Format.File.Unknown=unknown %F, longer than short strings\n");
  testing::CheckerPtr checker(QVCreate(config.c_str()));
  ASSERT_NE(checker, nullptr) << QVGetLastError();
  testing::RecordingWriter writer;
  ASSERT_EQ(QVSetOutputWriter(checker.get(), &writer), 1);
  const _TO_FILE_INFORMATION info = testing::FileInfo(4);
  const auto* data = reinterpret_cast<const unsigned char*>("data");
  const std::string long_format(200, 'f');

  struct ExportCase {
    const char* name;
    std::function<bool()> call;
  };
  const ExportCase cases[] = {
      {"QVWriteHeader", [&] { return QVWriteHeader(checker.get()) != 0; }},
      {"QVTestFileEx",
       [&] {
         return QVTestFileEx(checker.get(), "a-name-longer-than-short.zzz",
                             data, 4, &info) != 0;
       }},
      {"QVSetReportFormat",
       [&] {
         return QVSetReportFormat(checker.get(), QV_FORMAT_FILE_ERROR,
                                  long_format.c_str()) != 0;
       }},
      {"QVGetValue",
       [&] {
         return QVGetValue(checker.get(), "config.ignore-patterns") != nullptr;
       }},
  };
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.name);
    long failures = 0;
    bool done = false;
    for (long allowed = 0; allowed < 1000 && !done; ++allowed) {
      {
        AllocationLimit limit(allowed);
        done = c.call();
      }
      if (!done) {
        EXPECT_EQ(QVGetLastErrorCode(), 14u) << "after " << allowed;
        ++failures;
      }
    }
    EXPECT_TRUE(done);
    EXPECT_GT(failures, 0);
  }
}

// A module's own std::bad_alloc is the module's exception: from a module
// with slots of its own it reaches the host, and the library's next refused
// allocation is still its own. A module built on the SDK fails its test
// instead.
TEST(MemoryExhaustionTest, ModuleBadAllocPassesThrough) {
  ScratchDir scratch;
  ScopedTraceFile trace(scratch.File("trace.txt"));
  const std::string config = testing::WriteConfig(
      scratch, "[Quorvel]\nModPath=" + FixtureDir("sdk") + ";" +
                   FixtureDir("one") + "\n[Quorvel.Modules]\n" +
                   ModuleFile("Legacy") + "=*.legacy\n" + ModuleFile("Alpha") +
                   "=*.alpha\n[Alpha]\nTestActions=bad-alloc\n");
  testing::CheckerPtr checker(QVCreate(config.c_str()));
  ASSERT_NE(checker, nullptr) << QVGetLastError();
  const auto* bad_alloc = reinterpret_cast<const unsigned char*>("bad-alloc");
  const _TO_FILE_INFORMATION info9 = testing::FileInfo(9);
  EXPECT_THROW(QVTestFileEx(checker.get(), "a.legacy", bad_alloc, 9, &info9),
               std::bad_alloc);
  const _TO_FILE_INFORMATION info = testing::FileInfo(4);
  const auto* data = reinterpret_cast<const unsigned char*>("data");
  int sdk_result = 0;
  EXPECT_NO_THROW(sdk_result =
                      QVTestFileEx(checker.get(), "a.alpha", data, 4, &info));
  // A failed test counts nothing.
  EXPECT_EQ(sdk_result, 1);
  EXPECT_EQ(QVGetErrorCount(checker.get()), 0u);
  int result = 1;
  {
    AllocationLimit limit(0);
    EXPECT_NO_THROW(result =
                        QVTestFileEx(checker.get(), "b.zzz", data, 4, &info));
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(QVGetLastErrorCode(), 14u);
}

}  // namespace
}  // namespace qv
