// Quorvel module kit: what the checking code of a module shares with every
// other module, header-only, so that a third-party module gets it with the
// SDK (quorvel_module.h includes it).
//
//   - Finding: one thing a check found, at a level, with the byte of the
//     file it is about where one is known;
//   - FindingLimit and ReportFindings: findings kept to a module's MaxErrors,
//     the rest summed up in one line per level, and handed to TOLogging
//     (notes as messages, warnings, errors);
//   - byte readers, big- and little-endian, with bounds-checked forms;
//   - Format: printf into a std::string, cut at a bound.
//
// A module's Test then ends in
//   return quorvel::ReportFindings(result.findings, log, limits);
// and a std::bad_alloc anywhere in Test becomes a failed test (kTestFailed)
// in the SDK's slot, the same for every module.
#ifndef QUORVEL_MODULE_KIT_H_
#define QUORVEL_MODULE_KIT_H_

#include <stdarg.h>
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "quorvel.h"

namespace quorvel {

// Results of Module::Test.
enum TestResult : int32_t {
  kPassed = 0,
  kProblemsFound = 1,
  kTestFailed = 2,
};

// The longest text the checker keeps of one module line.
constexpr size_t kMaxModuleText = 1023;

// printf into a std::string of at most max_chars characters: a longer text
// is cut there, and a zero byte (from %c) ends it, as in a C buffer. A null
// format or a failed conversion gives "".
inline std::string FormatCutV(size_t max_chars, const char* format,
                              va_list arguments) {
  if (format == nullptr) return std::string();
  std::string text(max_chars + 1, '\0');
  const int written = vsnprintf(&text[0], text.size(), format, arguments);
  if (written < 0) return std::string();
  text.resize(static_cast<size_t>(written) < max_chars
                  ? static_cast<size_t>(written)
                  : max_chars);
  text.resize(std::strlen(text.c_str()));
  return text;
}

[[gnu::format(printf, 2, 3)]] inline std::string FormatCut(size_t max_chars,
                                                           const char* format,
                                                           ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = FormatCutV(max_chars, format, arguments);
  va_end(arguments);
  return text;
}

// printf into a std::string cut at kMaxModuleText, the checker's own bound.
[[gnu::format(printf, 1, 2)]] inline std::string Format(const char* format,
                                                        ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = FormatCutV(kMaxModuleText, format, arguments);
  va_end(arguments);
  return text;
}

// Numbers stored in the file's bytes. The plain readers read at a pointer
// whose bytes the caller has checked; ReadBigEndian and ReadLittleEndian
// check them against the data's length themselves.
inline uint16_t ReadBe16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] << 8 | at[1]);
}
inline uint32_t ReadBe24(const uint8_t* at) {
  return uint32_t{at[0]} << 16 | uint32_t{at[1]} << 8 | uint32_t{at[2]};
}
inline uint32_t ReadBe32(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 |
         uint32_t{at[3]};
}
inline uint64_t ReadBe64(const uint8_t* at) {
  return uint64_t{ReadBe32(at)} << 32 | ReadBe32(at + 4);
}
inline uint16_t ReadLe16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}
inline uint32_t ReadLe24(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16;
}
inline uint32_t ReadLe32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 |
         uint32_t{at[3]} << 24;
}
inline uint64_t ReadLe64(const uint8_t* at) {
  return uint64_t{ReadLe32(at)} | uint64_t{ReadLe32(at + 4)} << 32;
}

// True when size bytes from offset lie inside the length bytes of data.
inline bool HasBytes(size_t length, size_t offset, size_t size) {
  return offset <= length && length - offset >= size;
}

// The unsigned number of size bytes (1 to 8) at offset; false, with *value
// unchanged, when they do not all lie inside the data or size is not 1 to 8.
inline bool ReadBigEndian(const uint8_t* data, size_t length, size_t offset,
                          size_t size, uint64_t* value) {
  if (size == 0 || size > 8 || !HasBytes(length, offset, size)) return false;
  uint64_t number = 0;
  for (size_t i = 0; i < size; ++i) number = number << 8 | data[offset + i];
  *value = number;
  return true;
}
inline bool ReadLittleEndian(const uint8_t* data, size_t length, size_t offset,
                             size_t size, uint64_t* value) {
  if (size == 0 || size > 8 || !HasBytes(length, offset, size)) return false;
  uint64_t number = 0;
  for (size_t i = size; i-- > 0;) number = number << 8 | data[offset + i];
  *value = number;
  return true;
}

// One thing a check found. kError is damage (bytes missing, data that does
// not decode), kWarning a writer's slip or something odd but intact, kNote
// a fact worth telling that is no problem. The text is one line in the
// module's own words; offset, where known, is the byte of the checked data
// it is about, and the report leads the text with it ("at byte 12: ...").
struct Finding {
  enum Level { kNote, kWarning, kError };
  static constexpr uint64_t kNoOffset = UINT64_MAX;

  Finding() = default;
  Finding(Level level, std::string text)
      : level(level), text(std::move(text)) {}
  Finding(Level level, uint64_t offset, std::string text)
      : level(level), offset(offset), text(std::move(text)) {}

  Level level = kNote;
  uint64_t offset = kNoOffset;
  std::string text;
};

// "3 more errors like these": the line that sums up the findings of one
// level left out.
inline Finding SumUpLikeThese(Finding::Level level, size_t left_out, size_t) {
  static const char* const kNames[] = {"notes", "warnings", "errors"};
  return {level,
          std::to_string(left_out) + " more " + kNames[level] + " like these"};
}

// How a module keeps its findings to its MaxErrors.
struct FindingLimits {
  static constexpr size_t kNoLimit = SIZE_MAX;
  // Findings reported one by one.
  size_t max_findings = kNoLimit;
  // false: one count for all levels; true: errors and warnings each have
  // max_findings of their own, and notes are never left out.
  bool each_level = false;
  // The line for the findings of one level that were left out.
  Finding (*sum_up)(Finding::Level level, size_t left_out,
                    size_t max_findings) = SumUpLikeThese;
};

// Keeps findings up to the limits and counts the rest per level. A check
// that finds without bound collects through it, so that memory stays
// bounded too; ReportFindings uses it on a list already collected.
class FindingLimit {
 public:
  explicit FindingLimit(const FindingLimits& limits) : limits_(limits) {}
  explicit FindingLimit(size_t max_findings)
      : FindingLimit(FindingLimits{max_findings}) {}

  // True when a finding of this level is kept; false when it is counted as
  // left out.
  bool Keep(Finding::Level level) {
    if (limits_.each_level && level == Finding::kNote) return true;
    size_t& kept = limits_.each_level ? kept_[level] : kept_[0];
    if (kept < limits_.max_findings) {
      ++kept;
      return true;
    }
    ++left_out_[level];
    return false;
  }

  // Counts a finding as left out that the caller could not keep.
  void LeaveOut(Finding::Level level) { ++left_out_[level]; }

  void Add(std::vector<Finding>* findings, Finding finding) {
    if (Keep(finding.level)) findings->push_back(std::move(finding));
  }
  void Add(std::vector<Finding>* findings, Finding::Level level,
           std::string text) {
    Add(findings, Finding(level, std::move(text)));
  }

  // Appends the lines that sum up what was left out, errors first.
  void Finish(std::vector<Finding>* findings) const {
    for (int level = Finding::kError; level >= Finding::kNote; --level) {
      if (left_out_[level] == 0) continue;
      findings->push_back(limits_.sum_up(static_cast<Finding::Level>(level),
                                         left_out_[level],
                                         limits_.max_findings));
    }
  }

 private:
  FindingLimits limits_;
  size_t kept_[3] = {};
  size_t left_out_[3] = {};
};

// Hands one finding to the checker: a note as a message, a warning, an
// error, led by its byte where it has one.
inline void LogFinding(const Finding& finding, TOLogging* log) {
  const char* text = finding.text.c_str();
  const unsigned long long offset = finding.offset;
  const bool placed = finding.offset != Finding::kNoOffset;
  switch (finding.level) {
    case Finding::kError:
      placed ? log->LogError("at byte %llu: %s", offset, text)
             : log->LogError("%s", text);
      break;
    case Finding::kWarning:
      placed ? log->LogWarning("at byte %llu: %s", offset, text)
             : log->LogWarning("%s", text);
      break;
    case Finding::kNote:
      placed ? log->LogMessage("at byte %llu: %s", offset, text)
             : log->LogMessage("%s", text);
      break;
  }
}

// Reports the findings in their order, kept to the limits, then the lines
// that sum up the rest; log may be null (a check run for its count alone).
// kProblemsFound when any finding, kept or not, is a warning or an error,
// kPassed otherwise.
inline int32_t ReportFindings(const std::vector<Finding>& findings,
                              TOLogging* log,
                              const FindingLimits& limits = {}) {
  FindingLimit limit(limits);
  bool problems = false;
  for (const Finding& finding : findings) {
    if (finding.level != Finding::kNote) problems = true;
    if (limit.Keep(finding.level) && log != nullptr) LogFinding(finding, log);
  }
  std::vector<Finding> sums;
  limit.Finish(&sums);
  if (log != nullptr) {
    for (const Finding& sum : sums) LogFinding(sum, log);
  }
  return problems ? kProblemsFound : kPassed;
}

}  // namespace quorvel

#endif  // QUORVEL_MODULE_KIT_H_
