/*
 * Counts files per module and per extension and renders the rows as an aligned text table or as
 * JSON. TypeSummary::Add drops outcomes that belong in no row, then updates one extension row and
 * a row for each module. The kColumns table drives the text, the JSON and the comparison of rows,
 * so the three cover the same counters. The maps keep the rows sorted by name.
 */
#include "report/type_summary.h"

#include <algorithm>
#include <cstdio>

#include "common/path_text.h"

namespace quorvel_cli {

namespace {

// The columns of a row, in the order the text table and JSON show them.
struct Column {
  const char* name;
  // A pointer to member, so one loop can read any counter of a row as counts.*column.count.
  uint64_t TypeCounts::*count;
};
// A counter added to TypeCounts needs an entry here too, or operator== ignores it and neither
// output shows it.
constexpr Column kColumns[] = {
    {"files", &TypeCounts::files},     {"clean", &TypeCounts::clean},
    {"damaged", &TypeCounts::damaged}, {"warnings", &TypeCounts::warnings},
    {"failed", &TypeCounts::failed},   {"unreadable", &TypeCounts::unreadable},
    {"skipped", &TypeCounts::skipped}, {"bytes", &TypeCounts::bytes},
};

// Whether a file belongs in the rows: one a module was to test.
bool InRows(Outcome outcome) {
  // Has no default label, so a compiler that warns about unhandled enumerators can point here when
  // Outcome gains a value.
  switch (outcome) {
    case Outcome::kClean:
    case Outcome::kWarnings:
    case Outcome::kErrors:
    case Outcome::kFailed:
    case Outcome::kUnreadable:
    case Outcome::kSkipped:
    case Outcome::kVerified:
      return true;
    case Outcome::kIgnored:
    case Outcome::kUntyped:
    case Outcome::kIdentified:
    case Outcome::kUnrecognised:
    case Outcome::kNotFollowed:
      return false;
  }
  return false;
}

nlohmann::json RowsJson(const std::map<std::string, TypeCounts>& rows) {
  // Made an object explicitly: a default json value is null, and a run without rows would then
  // give null instead of {}.
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, counts] : rows) {
    nlohmann::json row = nlohmann::json::object();
    for (const Column& column : kColumns)
      row[column.name] = counts.*column.count;
    object[name] = std::move(row);
  }
  return object;
}

}  // namespace

void TypeCounts::Add(Outcome outcome, uint64_t size) {
  // Files and bytes rise for any outcome. For those InRows accepts, exactly one counter below
  // rises too, so the outcome columns add up to files.
  ++files;
  bytes += size;
  switch (outcome) {
    case Outcome::kClean:
      ++clean;
      break;
    case Outcome::kWarnings:
      ++warnings;
      break;
    case Outcome::kErrors:
      ++damaged;
      break;
    case Outcome::kFailed:
      ++failed;
      break;
    case Outcome::kUnreadable:
      ++unreadable;
      break;
    case Outcome::kSkipped:
    // Verified files share the skipped column; only Totals counts them apart.
    case Outcome::kVerified:
      ++skipped;
      break;
    default:
      break;
  }
}

bool TypeCounts::operator==(const TypeCounts& other) const {
  return std::all_of(std::begin(kColumns), std::end(kColumns),
                     [&](const Column& column) {
                       return this->*column.count == other.*column.count;
                     });
}

std::string TypeSummary::ExtensionKey(const std::string& path) {
  std::string extension = qv::ExtensionOf(qv::FileNameOf(path, '/'), '/');
  for (char& c : extension) {
    // Changes ASCII letters only, whatever the locale; other bytes stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

std::vector<std::string> TypeSummary::ModuleNames(const std::string& type) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < type.size()) {
    size_t end = type.find(", ", start);
    if (end == std::string::npos) end = type.size();
    const std::string name =
        qv::SectionNameOf(type.substr(start, end - start), '/');
    if (!name.empty() &&
        std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
    // Steps over the ", ". For "MediaCheck.so, FlacCheck.so" the first end is 13 and the next
    // start 15; after the last name start passes the size and the loop ends.
    start = end + 2;
  }
  return names;
}

void TypeSummary::Add(const std::string& path, Outcome outcome,
                      const std::vector<std::string>& modules, uint64_t size) {
  if (!InRows(outcome)) return;
  // Each counted file gets an extension row, "" included, which is why empty() need look only at
  // this map.
  by_extension_[ExtensionKey(path)].Add(outcome, size);
  for (const std::string& module : modules) {
    by_module_[module].Add(outcome, size);
  }
}

void TypeSummary::Add(const std::string& path, const FileResult& result) {
  Add(path, result.outcome, ModuleNames(result.type), result.size);
}

std::vector<std::string> TypeSummaryLines(const TypeSummary& summary) {
  std::vector<std::string> lines;
  if (summary.empty()) return lines;
  // Each column as wide as its widest figure or its name.
  size_t name_width = 9;  // "extension"
  std::vector<size_t> widths;
  for (const Column& column : kColumns) {
    // Starts from the heading's length: with counts 7 and 1200 the "files" column stays 5 wide,
    // while 1234567 widens "bytes" to 7.
    size_t width = std::char_traits<char>::length(column.name);
    for (const auto* rows : {&summary.by_module(), &summary.by_extension()}) {
      for (const auto& [name, counts] : *rows) {
        name_width = std::max(name_width, name.size());
        width = std::max(width, std::to_string(counts.*column.count).size());
      }
    }
    widths.push_back(width);
  }
  const auto line = [&](const std::string& name,
                        const std::vector<std::string>& cells) {
    std::string text = "  " + name + std::string(name_width - name.size(), ' ');
    for (size_t i = 0; i < cells.size(); ++i) {
      // Figures are aligned to the right. The subtraction is unsigned and relies on widths having
      // been measured over these same rows.
      text += "  " + std::string(widths[i] - cells[i].size(), ' ') + cells[i];
    }
    return text;
  };
  const auto table = [&](const char* heading,
                         const std::map<std::string, TypeCounts>& rows) {
    std::vector<std::string> names;
    for (const Column& column : kColumns) names.emplace_back(column.name);
    lines.push_back(line(heading, names));
    for (const auto& [name, counts] : rows) {
      std::vector<std::string> cells;
      for (const Column& column : kColumns) {
        cells.push_back(std::to_string(counts.*column.count));
      }
      lines.push_back(line(name.empty() ? "(none)" : name, cells));
    }
  };
  lines.emplace_back("by type:");
  // Left out when no counted file named a module; the extension table has at least one row here.
  if (!summary.by_module().empty()) table("module", summary.by_module());
  table("extension", summary.by_extension());
  return lines;
}

nlohmann::json TypeSummaryJson(const TypeSummary& summary) {
  // The library reads a braced list of pairs that start with a string as an object, not an array.
  return {{"modules", RowsJson(summary.by_module())},
          {"extensions", RowsJson(summary.by_extension())}};
}

}  // namespace quorvel_cli
