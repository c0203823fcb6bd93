#include "run/run.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include "cache/digest.h"
#include "cluster/shard.h"
#include "common/calendar.h"
#include "messages.h"
#include "platform/host.h"
#include "run/progress.h"
#include "run/progress_line.h"
#include "run/schedule.h"

namespace quorvel_cli {

namespace {

std::vector<uint64_t> Sizes(const std::vector<WorkItem>& items) {
  std::vector<uint64_t> sizes;
  sizes.reserve(items.size());
  for (const WorkItem& item : items) sizes.push_back(item.size);
  return sizes;
}

// The bytes of the items that will be tested: not those known unreadable
// or answered by the cache.
uint64_t BytesToTest(const std::vector<WorkItem>& items,
                     const std::vector<bool>& cached_clean) {
  uint64_t bytes = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const bool cached = i < cached_clean.size() && cached_clean[i];
    if (items[i].problem.empty() && !cached) bytes += items[i].size;
  }
  return bytes;
}

class Scheduler;

// Shared with the paths that cut a run short, which may come while the
// scheduler ends: both live as long as the process.
std::mutex g_deliver_mutex;
Scheduler* g_active = nullptr;  // guarded by g_deliver_mutex
// The file that the calling thread's engine is checking, if any.
thread_local const std::string* t_file_in_test = nullptr;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

class Scheduler {
 public:
  explicit Scheduler(RunSetup& setup)
      : setup_(setup),
        slots_(setup.items.size()),
        stamps_(std::move(setup.cache_verdicts.stamps)),
        cached_clean_(std::move(setup.cache_verdicts.clean)),
        verified_(std::move(setup.cache_verdicts.verified)),
        changed_unseen_(std::move(setup.cache_verdicts.changed_unseen)),
        progress_(setup.show_progress, setup.items.size(),
                  BytesToTest(setup.items, cached_clean_)),
        order_(DispatchOrder(Sizes(setup.items),
                             DispatchWindow(setup.engines.size()))) {}

  int CheckEveryItem() {
    stamps_.resize(setup_.items.size());
    cached_clean_.resize(setup_.items.size());
    verified_.resize(setup_.items.size());
    changed_unseen_.resize(setup_.items.size());
    setup_.digests = std::move(setup_.cache_verdicts.digests);
    setup_.digests.resize(setup_.items.size());
    {
      std::lock_guard<std::mutex> lock(g_deliver_mutex);
      g_active = this;
    }
    if (setup_.report_frame) {
      Emit(
          [&] { setup_.sink->ReportFrame(setup_.engines[0]->ReportHeader()); });
    }
    std::vector<std::thread> threads;
    for (size_t i = 1; i < setup_.engines.size(); ++i) {
      threads.emplace_back([this, i] { Work(*setup_.engines[i]); });
    }
    Work(*setup_.engines[0]);
    for (std::thread& thread : threads) thread.join();
    if (setup_.report_frame) {
      Emit(
          [&] { setup_.sink->ReportFrame(setup_.engines[0]->ReportFooter()); });
    }
    std::lock_guard<std::mutex> lock(g_deliver_mutex);
    g_active = nullptr;
    const int status = ExitStatus(setup_.summary_style, totals_);
    Emit([&] { WriteSummary(true, "", status); });
    return status;
  }

  // Ends the process after the summary of what was reported so far; the
  // caller holds g_deliver_mutex. A file given was in test when the run was
  // cut short by it, and is reported as failed.
  [[noreturn]] void Stop(const std::string& stopped_by, int status,
                         const std::string* file_in_test) {
    progress_.Print([&] {
      if (file_in_test != nullptr) {
        FileResult failed;
        failed.outcome = Outcome::kFailed;
        failed.message = stopped_by + " while testing " + *file_in_test;
        ReportLocked(*file_in_test, failed);
      }
      WriteSummary(false, stopped_by, status);
      FlushReport(setup_.report_stream);
      std::fflush(stderr);
      // Other threads may be inside a module: nothing of the process may
      // run down around them.
      std::_Exit(status);
    });
    std::_Exit(status);  // not reached: Print runs the function above
  }

 private:
  void Work(Engine& engine) {
    for (;;) {
      const size_t taken = next_++;
      if (taken >= order_.size()) return;
      const size_t index = order_[taken];
      const WorkItem& item = setup_.items[index];
      FileResult result;
      if (!item.problem.empty()) {
        result.outcome = item.settled;
        result.message = item.problem;
        result.missing = item.missing;
      } else if (cached_clean_[index]) {
        result.outcome =
            verified_[index] ? Outcome::kVerified : Outcome::kSkipped;
        if (stamps_[index]) NoteStamp(*stamps_[index], &result);
      } else {
        progress_.FileStarted(index, item.path, item.size);
        t_file_in_test = &item.path;
        result = CheckWhileUnchanged(engine, index);
        t_file_in_test = nullptr;
        if (changed_unseen_[index]) ReportChangedUnseen(item.path, &result);
      }
      // Where no look at the file gave them already.
      if (result.modified.empty()) NoteFileFacts(item.path, &result);
      Deliver(index, std::move(result));
    }
  }

  // The size and time of a stamp, as the report gives them.
  static void NoteStamp(const FileStamp& stamp, FileResult* result) {
    constexpr int64_t kNanosecondsPerSecond = 1000000000;
    int64_t seconds = stamp.mtime_ns / kNanosecondsPerSecond;
    if (stamp.mtime_ns % kNanosecondsPerSecond < 0) --seconds;  // before 1970
    result->size = static_cast<uint64_t>(stamp.size);
    result->modified = UtcTimestampOf(seconds);
  }

  // A file whose content is not the one a clean check found, though its
  // size and time are: damaged, whatever its new test says (which is
  // reported with it, and stored, so that the next run tests it again).
  static void ReportChangedUnseen(const std::string& path, FileResult* result) {
    const std::string message =
        path +
        ": the content changed but its size and modification time did "
        "not: damage on the storage, or an edit that kept the time";
    result->message =
        result->message.empty() ? message : message + "; " + result->message;
    if (IsTested(result->outcome)) {
      result->outcome = Outcome::kErrors;
      ++result->errors;
    }
  }

  // The file's state is taken before its test and after it (the library
  // opens the file by its name, so the two are compared: size, times,
  // device and inode). The digest is read between the test and the second
  // look, so that it is the digest of the content tested. A file that changed
  // meanwhile is tested once more; changed again, its verdict says nothing of
  // any one content and is neither reported as such nor cached. The cache
  // stores the state at the test, not the one looked up before the run.
  FileResult CheckWhileUnchanged(Engine& engine, size_t index) {
    const WorkItem& item = setup_.items[index];
    for (int attempt = 1;; ++attempt) {
      FileStamp before;
      const bool stamped = StampFile(item.path, &before);
      FileResult result = engine.Check(item.path);
      FileStamp after;
      if (!stamped) return result;  // not a regular file: nothing to compare
      std::string unread;
      const std::string digest = setup_.take_digests && IsTested(result.outcome)
                                     ? FileDigest(item.path, &unread)
                                     : "";
      if (StampFile(item.path, &after) && SameFileState(before, after)) {
        NoteStamp(before, &result);
        setup_.digests[index] = digest;
        before.digest = digest;
        if (stamps_[index]) {
          before.shard_key = std::move(stamps_[index]->shard_key);
          stamps_[index] = std::move(before);
        }
        return result;
      }
      if (attempt == 2) {
        stamps_[index].reset();
        FileResult changed;
        changed.outcome = Outcome::kFailed;
        changed.message = item.path +
                          " changed while it was tested (twice in a row): "
                          "no verdict on its contents";
        return changed;
      }
    }
  }

  // Reports every result that is next in order.
  void Deliver(size_t index, FileResult result) {
    std::lock_guard<std::mutex> lock(g_deliver_mutex);
    slots_[index] = std::move(result);
    progress_.FileDone(index);
    while (emitted_ < setup_.items.size() && slots_[emitted_]) {
      Report(emitted_, *slots_[emitted_]);
      slots_[emitted_].reset();
      ++emitted_;
    }
  }

  void Report(size_t index, const FileResult& result) {
    Emit([&] { ReportLocked(setup_.items[index].path, result); });
    if (IsTested(result.outcome) && stamps_[index]) {
      setup_.cache->Remember(*stamps_[index], ArchiveVerdict(result));
      RememberMembers(*stamps_[index], setup_.items[index].path, result);
    }
  }

  // An archive is clean for the cache only when its members are too, so
  // that one with a damaged member is tested again.
  static FileResult ArchiveVerdict(const FileResult& result) {
    FileResult verdict = result;
    verdict.members.clear();
    for (const MemberResult& member : result.members) {
      const Outcome outcome = member.result.outcome;
      if (outcome == Outcome::kErrors || outcome == Outcome::kFailed ||
          outcome == Outcome::kUnreadable) {
        verdict.outcome = Outcome::kErrors;
      } else if (outcome == Outcome::kWarnings &&
                 verdict.outcome == Outcome::kClean) {
        verdict.outcome = Outcome::kWarnings;
      }
    }
    return verdict;
  }

  // Members under the archive's path and their own name, with the
  // archive's size and time.
  void RememberMembers(const FileStamp& archive, const std::string& path,
                       const FileResult& result) {
    for (const MemberResult& member : result.members) {
      if (!IsTested(member.result.outcome)) continue;
      FileStamp stamp = archive;
      stamp.key += member.name.substr(path.size());
      stamp.digest.clear();  // the archive's, not the member's
      setup_.cache->Remember(stamp, member.result);
    }
  }

  // Counts and writes one file's result, then its members' as files of
  // their own; the progress line is erased.
  void ReportLocked(const std::string& path, const FileResult& result) {
    totals_.Count(result);
    by_type_.Add(path, result);
    setup_.sink->File(path, result);
    if (!result.message.empty() && setup_.echo_to_stderr) {
      FlushReport(setup_.report_stream);
      PrintProblem(result.message);
    }
    for (const MemberResult& member : result.members)
      ReportLocked(member.name, member.result);
  }

  void WriteSummary(bool complete, const std::string& stopped_by, int status) {
    RunSummary summary;
    summary.totals = totals_;
    summary.by_type = by_type_;
    summary.text = SummaryText(setup_.summary_style, totals_);
    summary.identify = setup_.summary_style.identify;
    summary.complete = complete;
    summary.stopped_by = stopped_by;
    summary.exit_status = status;
    summary.shard = setup_.shard;
    summary.run_id = setup_.run_id;
    if (setup_.elapsed_in_report) {
      summary.elapsed = ElapsedText(SecondsSince(setup_.start));
    }
    if (!summary.shard.empty()) {
      summary.started = setup_.started;
      summary.ended = UtcTimestamp(std::chrono::system_clock::now());
    }
    setup_.sink->Summary(summary);
    FlushReport(setup_.report_stream);
    if (setup_.echo_to_stderr) {
      PrintProblem((complete ? "" : "stopped (" + stopped_by + "); so far ") +
                   summary.text + "; " +
                   ElapsedText(SecondsSince(setup_.start)));
    }
  }

  template <typename Write>
  void Emit(const Write& write) {
    progress_.Print([&] {
      write();
      FlushReport(setup_.report_stream);
    });
  }

  RunSetup& setup_;
  // A result per item from its check until it is reported.
  std::vector<std::optional<FileResult>> slots_;
  std::vector<std::optional<FileStamp>> stamps_;
  // From the verdicts looked up before the run: files the cache knows to be
  // clean.
  std::vector<bool> cached_clean_;
  std::vector<bool> verified_;
  std::vector<bool> changed_unseen_;
  Progress progress_;
  // The items by the order in which the jobs take them up.
  const std::vector<size_t> order_;
  std::atomic<size_t> next_{0};
  size_t emitted_ = 0;   // guarded by g_deliver_mutex
  Totals totals_;        // guarded by g_deliver_mutex
  TypeSummary by_type_;  // guarded by g_deliver_mutex
};

void OnStopRequest(int signal_number) {
  std::lock_guard<std::mutex> lock(g_deliver_mutex);
  if (g_active == nullptr) std::_Exit(kExitSignalBase + signal_number);
  g_active->Stop(
      signal_number == host::kInterrupted ? "interrupted" : "terminated",
      kExitSignalBase + signal_number, nullptr);
}

// A test module that calls exit() in this process would end the run
// without a word: the handler reports the file it was testing.
void OnExitDuringRun() {
  std::lock_guard<std::mutex> lock(g_deliver_mutex);
  if (g_active == nullptr) return;
  g_active->Stop("a test module ended the program", kExitSetup, t_file_in_test);
}

}  // namespace

void BlockStopSignals() {
  host::WatchStopRequests(OnStopRequest, kExitSignalBase);
}

namespace {

// --verify: reads the files the cache knows to be clean, jobs at a time,
// and compares their digests with the stored ones. A file that changed
// meanwhile (its stamp with it) is tested as a changed file; one that
// cannot be read, or has no stored digest, is tested again.
void VerifyDigests(const std::vector<WorkItem>& items, unsigned jobs,
                   CacheVerdicts* verdicts) {
  std::vector<size_t> unchanged;
  for (size_t i = 0; i < items.size(); ++i) {
    if (verdicts->clean[i]) unchanged.push_back(i);
  }
  enum class Found : char { kTestAgain, kSame, kChangedUnseen };
  // One slot per file, written by the thread that reads it (the flags of
  // the verdicts are bits that share words).
  std::vector<Found> found(unchanged.size(), Found::kTestAgain);
  std::atomic<size_t> next{0};
  const auto verify = [&] {
    for (size_t taken; (taken = next++) < unchanged.size();) {
      const size_t i = unchanged[taken];
      const FileStamp& before = *verdicts->stamps[i];
      if (before.digest.empty()) continue;
      std::string unread;
      const std::string digest = FileDigest(items[i].path, &unread);
      FileStamp after;
      if (digest.empty() || !StampFile(items[i].path, &after) ||
          !SameFileState(before, after)) {
        continue;
      }
      found[taken] =
          digest == before.digest ? Found::kSame : Found::kChangedUnseen;
    }
  };
  std::vector<std::thread> threads;
  const size_t count = std::min<size_t>(jobs, unchanged.size());
  for (size_t t = 1; t < count; ++t) threads.emplace_back(verify);
  verify();
  for (std::thread& thread : threads) thread.join();
  for (size_t taken = 0; taken < unchanged.size(); ++taken) {
    const size_t i = unchanged[taken];
    verdicts->clean[i] = found[taken] == Found::kSame;
    verdicts->verified[i] = found[taken] == Found::kSame;
    verdicts->changed_unseen[i] = found[taken] == Found::kChangedUnseen;
  }
}

}  // namespace

CacheVerdicts LookUpCache(const std::vector<WorkItem>& items, Cache* cache,
                          const CacheLookup& how) {
  CacheVerdicts verdicts;
  verdicts.stamps.resize(items.size());
  verdicts.clean.resize(items.size());
  verdicts.digests.resize(items.size());
  verdicts.verified.resize(items.size());
  verdicts.changed_unseen.resize(items.size());
  if (cache == nullptr) return verdicts;
  const std::string working_folder = WorkingFolder();
  {
    const Cache::Reading reading(cache);
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].problem.empty()) continue;
      FileStamp stamp;
      if (!StampFile(items[i].path, working_folder, &stamp)) continue;
      stamp.shard_key = std::string(ShardKey(items[i]));
      const std::optional<CleanVerdict> clean =
          cache->CleanSince(stamp, how.checked_since);
      if (clean) {
        verdicts.clean[i] = true;
        if (how.keep_digests || how.verify) {
          verdicts.digests[i] = clean->digest;
          stamp.digest = clean->digest;
        }
      }
      verdicts.stamps[i] = std::move(stamp);
    }
  }
  if (how.verify) VerifyDigests(items, how.jobs, &verdicts);
  return verdicts;
}

int RunChecks(RunSetup& setup) {
  static const bool registered = std::atexit(OnExitDuringRun) == 0;
  (void)registered;
  return Scheduler(setup).CheckEveryItem();
}

std::string UtcTimestamp(std::chrono::system_clock::time_point time) {
  return UtcTimestampOf(std::chrono::system_clock::to_time_t(time));
}

std::optional<uint64_t> FileTimeOfUtcTimestamp(const std::string& text) {
  static const char kShape[] = "9999-99-99T99:99:99Z";
  if (text.size() != sizeof kShape - 1) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '9' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  const auto number = [&](size_t at, size_t digits) {
    uint16_t value = 0;
    for (size_t i = at; i < at + digits; ++i) {
      value = static_cast<uint16_t>(value * 10 + (text[i] - '0'));
    }
    return value;
  };
  qv::CalendarTime time;
  time.year = number(0, 4);
  time.month = number(5, 2);
  time.day = number(8, 2);
  time.hour = number(11, 2);
  time.minute = number(14, 2);
  time.second = number(17, 2);
  int64_t ticks = 0;
  if (!qv::TicksFromCalendar(time, &ticks) || ticks < 0) return std::nullopt;
  return static_cast<uint64_t>(ticks);
}

}  // namespace quorvel_cli
