/*
 * Writes report text to the stream and remembers why the first failed write failed. Put and
 * FlushReport record a failure as it happens, and ReportWriteError turns the recorded errno into
 * text at the end. The helpers for the summary line, byte counts and damage are independent of
 * that state.
 */
#include "report/sink_output.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace quorvel_cli {

namespace {

// The cause of the report's first failed write: the C library forgets the
// data of a failed flush, so a later flush succeeds and errno by then says
// something else.
std::atomic<int> g_report_write_errno{0};

void NoteWriteFailure() {
  int expected = 0;
  // Stores only while the value is still 0, so the first cause stays. 0 means no failure, hence
  // EIO when errno was not set.
  g_report_write_errno.compare_exchange_strong(expected,
                                               errno != 0 ? errno : EIO);
}

}  // namespace

void Put(std::FILE* out, const std::string& text) {
  // Cleared so that a stale errno is not recorded as the cause.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
    NoteWriteFailure();
  }
}

void PutLine(std::FILE* out, const std::string& text) { Put(out, text + "\n"); }

std::string SummaryLine(const RunSummary& summary) {
  std::string line = summary.complete ? summary.text
                                      : "stopped (" + summary.stopped_by +
                                            "); so far " + summary.text;
  if (!summary.elapsed.empty()) line += "; " + summary.elapsed;
  return line;
}

std::string ByteCount(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  size_t unit = 0;
  // Moves up at 999.5, which "%.0f" would round to four digits: 999500 bytes become 0.9995 MB and
  // read "1.00 MB".
  while (value >= 999.5 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  // Three significant digits, without "10.0" reading "9.995" as four.
  const char* format = value < 9.995   ? "%.2f %s"
                       : value < 99.95 ? "%.1f %s"
                                       : "%.0f %s";
  char text[32];
  std::snprintf(text, sizeof text, format, value, kUnits[unit]);
  return text;
}

bool IsDamaged(Outcome outcome, bool warnings_as_errors) {
  return outcome == Outcome::kErrors ||
         (warnings_as_errors && outcome == Outcome::kWarnings);
}

bool FlushReport(std::FILE* out) {
  errno = 0;
  // The stream's error flag stays set, so an earlier failed write is reported even when this flush
  // succeeds.
  if (std::fflush(out) == 0 && !std::ferror(out)) return true;
  NoteWriteFailure();
  return false;
}

std::string ReportWriteError(std::FILE* out) {
  if (FlushReport(out)) return std::string();
  return std::strerror(g_report_write_errno.load());
}

}  // namespace quorvel_cli
