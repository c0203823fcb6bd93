// The summary by type that ends a report: the files of a run counted per
// module and per file extension, by outcome, with their bytes. The text
// report, the JSON summary record and the HTML report show the same rows.
#ifndef QUORVEL_TOOLS_QUORVEL_REPORT_TYPE_SUMMARY_H_
#define QUORVEL_TOOLS_QUORVEL_REPORT_TYPE_SUMMARY_H_

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "outcome.h"

namespace quorvel_cli {

// One row: the files of one module or one extension.
struct TypeCounts {
  uint64_t files = 0;  // every file of the row, whatever its outcome
  uint64_t clean = 0;
  uint64_t damaged = 0;     // errors found
  uint64_t warnings = 0;    // warnings, no error
  uint64_t failed = 0;      // the test itself failed
  uint64_t unreadable = 0;  // could not be read
  uint64_t skipped = 0;     // unchanged since a clean check (cached)
  uint64_t bytes = 0;       // the sizes of the row's files added up

  void Add(Outcome outcome, uint64_t size);
  bool operator==(const TypeCounts& other) const;
};

// The rows of a run. A file counts under its extension and under each
// module that was to test it, one that could not included (a FLAC file
// that two modules test is in both module rows, once in its extension's).
// Ignored and untyped files, which no module was asked to test, and
// --identify answers are in no row.
class TypeSummary {
 public:
  // The row key for a path's extension: ".mp3" in lower case, "" for a
  // name without one.
  static std::string ExtensionKey(const std::string& path);
  // The modules named by a result's type ("MediaCheck.so, FlacCheck.so"):
  // their own names, "MediaCheck" and "FlacCheck".
  static std::vector<std::string> ModuleNames(const std::string& type);

  // Counts one file of the report. The modules are the module names that
  // tested the file (none for one that could not be read or was skipped).
  void Add(const std::string& path, Outcome outcome,
           const std::vector<std::string>& modules, uint64_t size);
  // The same from a result: its outcome, type and size.
  void Add(const std::string& path, const FileResult& result);

  // Rows in name order (byte order; the extensions are in lower case).
  const std::map<std::string, TypeCounts>& by_module() const {
    return by_module_;
  }
  const std::map<std::string, TypeCounts>& by_extension() const {
    return by_extension_;
  }
  bool empty() const { return by_extension_.empty(); }

 private:
  std::map<std::string, TypeCounts> by_module_;
  std::map<std::string, TypeCounts> by_extension_;
};

// The table at the end of the text report: a heading, then a line per
// module and one per extension with the counts in aligned columns. No
// lines for an empty summary.
std::vector<std::string> TypeSummaryLines(const TypeSummary& summary);

// {"modules": {"MediaCheck": {"files": 3, "clean": 2, ...}, ...},
//  "extensions": {".mp3": {...}, "": {...}}} for the JSON summary record.
nlohmann::json TypeSummaryJson(const TypeSummary& summary);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_REPORT_TYPE_SUMMARY_H_
