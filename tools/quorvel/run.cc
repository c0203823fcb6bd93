/*
 * Checks the items on several threads but reports them in list order. Workers claim places in the
 * dispatch order from an atomic counter and hand their results to Deliver, where the worker that
 * fills the gap at the front reports what has become ready. Deliver's lock covers the slots, the
 * totals and the reporting of files. Progress takes its own lock inside that one, so a callback
 * given to Progress::Print must not call Progress or Deliver.
 */
#include "run.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "messages.h"
#include "progress.h"
#include "schedule.h"

namespace quorvel_cli {

namespace {

std::vector<uint64_t> Sizes(const std::vector<WorkItem>& items) {
  std::vector<uint64_t> sizes;
  sizes.reserve(items.size());
  for (const WorkItem& item : items) sizes.push_back(item.size);
  return sizes;
}

class Scheduler {
 public:
  // setup is kept by reference and must outlive the run. It needs at least one engine, and order_
  // must hold each item's index once: a slot left empty would hold back the reports after it.
  explicit Scheduler(RunSetup& setup)
      : setup_(setup),
        slots_(setup.items.size()),
        stamps_(setup.items.size()),
        cached_clean_(setup.items.size()),
        progress_(setup.show_progress, setup.items.size()),
        order_(DispatchOrder(Sizes(setup.items),
                             DispatchWindow(setup.engines.size()))) {}

  Totals Run() {
    // Must be finished before the threads start: vector<bool> packs its flags together, so threads
    // may read it in parallel but not write it.
    LookUpCache();
    if (setup_.report_frame) {
      Emit(
          [&] { setup_.sink->ReportFrame(setup_.engines[0]->ReportHeader()); });
    }
    std::vector<std::thread> threads;
    for (size_t i = 1; i < setup_.engines.size(); ++i) {
      threads.emplace_back([this, i] { Work(*setup_.engines[i]); });
    }
    Work(*setup_.engines[0]);
    // After the joins the results are all reported, so the footer comes last and totals_ can be
    // read without the lock.
    for (std::thread& thread : threads) thread.join();
    if (setup_.report_frame) {
      Emit(
          [&] { setup_.sink->ReportFrame(setup_.engines[0]->ReportFooter()); });
    }
    return totals_;
  }

 private:
  void LookUpCache() {
    if (setup_.cache == nullptr) return;
    for (size_t i = 0; i < setup_.items.size(); ++i) {
      if (!setup_.items[i].problem.empty()) continue;
      FileStamp stamp;
      if (!StampFile(setup_.items[i].path, &stamp)) continue;
      cached_clean_[i] = setup_.cache->WasClean(stamp);
      // The stamp dates from before the check, so Remember gets the state the file had then. An
      // item without a stamp is not remembered.
      stamps_[i] = std::move(stamp);
    }
  }

  void Work(Engine& engine) {
    for (;;) {
      // Hands each place to one worker only. A worker stops at its first place past the end, so
      // next_ finishes above order_.size().
      const size_t taken = next_++;
      if (taken >= order_.size()) return;
      const size_t index = order_[taken];
      const WorkItem& item = setup_.items[index];
      FileResult result;
      if (!item.problem.empty()) {
        result.outcome = Outcome::kUnreadable;
        result.message = item.problem;
      } else if (cached_clean_[index]) {
        result.outcome = Outcome::kSkipped;
      } else {
        progress_.FileStarted(item.path);
        result = engine.Check(item.path);
      }
      Deliver(index, std::move(result));
    }
  }

  // Reports every result that is next in order.
  void Deliver(size_t index, FileResult result) {
    std::lock_guard<std::mutex> lock(deliver_mutex_);
    slots_[index] = std::move(result);
    progress_.FileDone();
    // If items 1 and 2 finish before item 0, they wait in their slots; the delivery of item 0 then
    // reports 0, 1 and 2 in one go.
    while (emitted_ < setup_.items.size() && slots_[emitted_]) {
      Report(emitted_, *slots_[emitted_]);
      slots_[emitted_].reset();
      ++emitted_;
    }
  }

  void Report(size_t index, const FileResult& result) {
    const std::string& path = setup_.items[index].path;
    Count(result);
    Emit([&] {
      setup_.sink->File(path, result);
      if (!result.message.empty()) {
        // Brings the file's report lines out before PrintProblem runs.
        std::fflush(setup_.report_stream);
        PrintProblem(result.message);
      }
    });
    // Stamps are set only when there is a cache, so the pointer needs no test here.
    if (IsTested(result.outcome) && stamps_[index]) {
      setup_.cache->Remember(*stamps_[index], result);
    }
  }

  template <typename Write>
  void Emit(const Write& write) {
    progress_.Print([&] {
      write();
      // Flushed while Print still holds the progress lock, so that the progress line cannot be
      // redrawn before the output is out.
      std::fflush(setup_.report_stream);
    });
  }

  void Count(const FileResult& result) {
    totals_.errors += result.errors;
    totals_.warnings += result.warnings;
    switch (result.outcome) {
      case Outcome::kClean:
      case Outcome::kWarnings:
      case Outcome::kErrors:
        ++totals_.tested;
        break;
      case Outcome::kIgnored:
        ++totals_.ignored;
        break;
      case Outcome::kSkipped:
        ++totals_.skipped;
        break;
      case Outcome::kUnreadable:
        ++totals_.unreadable;
        break;
      case Outcome::kFailed:
        ++totals_.failed;
        break;
      case Outcome::kIdentified:
        ++totals_.identified;
        break;
      case Outcome::kUnrecognised:
        ++totals_.unrecognised;
        break;
    }
  }

  RunSetup& setup_;
  // A result per item from its check until it is reported.
  std::vector<std::optional<FileResult>> slots_;
  std::vector<std::optional<FileStamp>> stamps_;
  // Set before the jobs start: files the cache knows to be clean.
  std::vector<bool> cached_clean_;
  Progress progress_;
  // The items by the order in which the jobs take them up.
  const std::vector<size_t> order_;
  std::atomic<size_t> next_{0};
  std::mutex deliver_mutex_;
  size_t emitted_ = 0;
  Totals totals_;
};

}  // namespace

Totals RunChecks(RunSetup& setup) { return Scheduler(setup).Run(); }

}  // namespace quorvel_cli
