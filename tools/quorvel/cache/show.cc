/*
 * Lists what a cache last recorded about each file, without testing the files again. ShowMain
 * parses the command line into ShowOptions and hands them to Show, which reads the whole cache,
 * keeps one verdict per path, looks on the disk whether the file is still there and prints it in
 * the format asked for. The verdicts kept are pointers into the contents Show has read, so those
 * must stay in place until the last one is printed. The same loop counts the files, and the counts
 * decide the exit status.
 */
#include "cache/show.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "cli/manual.h"
#include "messages.h"
#include "platform/host.h"
#include "report/report_sink.h"
#include "report/summary.h"

namespace quorvel_cli {

namespace {

namespace fs = std::filesystem;

// "2027-01-02T13:15:19Z"; "" for a verdict stored before the cache kept
// dates.
std::string DateText(int64_t seconds) {
  // Zero is the value of a date never recorded, so it must not come out as 1970; callers put their
  // own words in place of the empty text.
  if (seconds <= 0) return std::string();
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  char text[32] = "";
  if (::gmtime_r(&time, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    return std::string();
  }
  return text;
}

// Gone from the disk: neither the file nor, for a member (ARCHIVE/MEMBER),
// its archive is there.
bool IsMissing(const std::string& path) {
  // Climbs from the path to the nearest ancestor that exists. For "/d/a.zip/in/x" with the archive
  // present, the climb stops at "/d/a.zip", a regular file, so the member counts as there; with
  // the archive gone it stops at the folder "/d" and the member is missing. A path that exists
  // itself is never missing, whatever its kind.
  host::FileFacts st;
  for (fs::path at = path; !at.empty() && at != at.parent_path();
       at = at.parent_path()) {
    if (host::PathFacts(at.string(), &st) == 0) {
      return at != fs::path(path) && st.kind != host::FileKind::kRegular;
    }
  }
  return true;
}

// Whether the cache's path is at or below one of the paths asked for (all
// of them when none is).
bool IsAsked(const std::string& path, const std::vector<std::string>& asked) {
  if (asked.empty()) return true;
  for (const std::string& prefix : asked) {
    if (path == prefix) return true;
    // Compared with its slash, so that "/data/a" takes in "/data/a/x" but not "/data/ab".
    const std::string folder = prefix.back() == '/' ? prefix : prefix + "/";
    if (path.compare(0, folder.size(), folder) == 0) return true;
  }
  return false;
}

// A last line counts with or without its line break: "a\nb" and "a\nb\n" both give two lines, and
// an empty text gives none. Empty lines in between are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A verdict together with what the disk says now; row is borrowed from the cache contents read by
// Show.
struct Known {
  const VerdictRow* row;
  bool missing;
};

void PrintText(const Known& known, ControlDisplay display) {
  const VerdictRow& row = *known.row;
  const std::string date = DateText(row.checked_at);
  const std::string when =
      date.empty() ? "at a date not recorded" : "of " + date;
  std::string line = row.path + ": ";
  if (known.missing) {
    line += "missing since the check " + when + " (then " + row.outcome + ")";
  } else {
    line += row.outcome + " (" + row.mode + " test, checked " +
            (date.empty() ? "at a date not recorded" : date) + ", " +
            (row.digest.empty() ? "no digest" : "xxh128 " + row.digest) + ")";
  }
  std::printf("%s\n", ShowControls(line, display).c_str());
  for (const std::string& problem : Lines(row.problems)) {
    std::printf("  %s\n", ShowControls(problem, display).c_str());
  }
}

void PrintJson(const Known& known) {
  const VerdictRow& row = *known.row;
  nlohmann::json object = {{"path", row.path}};
  // JSON text must be UTF-8, so dump below replaces the invalid bytes of such a path; its exact
  // bytes are kept here in Base64.
  if (!IsUtf8(row.path)) object["path_bytes"] = Base64(row.path);
  object["outcome"] = row.outcome;
  object["mode"] = row.mode;
  object["errors"] = row.errors;
  object["warnings"] = row.warnings;
  object["checked"] = DateText(row.checked_at);
  object["digest"] = row.digest;
  object["missing"] = known.missing;
  object["problems"] = Lines(row.problems);
  std::printf(
      "%s\n",
      object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
          .c_str());
}

void PrintCsv(const Known& known) {
  const VerdictRow& row = *known.row;
  const std::vector<std::string> problems = Lines(row.problems);
  // The order must match the header line that Show prints.
  const std::string fields[] = {row.path,
                                row.outcome,
                                row.mode,
                                DateText(row.checked_at),
                                row.digest,
                                known.missing ? "missing" : "",
                                problems.empty() ? "" : problems.front()};
  std::string line;
  for (const std::string& field : fields) {
    // The comma is left out while line is still empty, which works because the first field, the
    // path, is not empty.
    line += (line.empty() ? "" : ",") + CsvField(field);
  }
  std::printf("%s\r\n", line.c_str());
}

// A verdict as the result of a file of a run, for the HTML report: a file
// gone from the disk is one that cannot be read. The stored problem lines
// are the report's, of no level the cache records.
FileResult AsResult(const Known& known) {
  const VerdictRow& row = *known.row;
  FileResult result;
  // An outcome whose name is not known is shown as failed rather than dropped.
  result.outcome = OutcomeFromName(row.outcome).value_or(Outcome::kFailed);
  result.errors = static_cast<uint32_t>(row.errors);
  result.warnings = static_cast<uint32_t>(row.warnings);
  // A negative size would turn into a huge one in the unsigned type, so it is raised to 0 first.
  result.size = static_cast<uint64_t>(std::max<int64_t>(row.size, 0));
  result.modified = DateText(row.mtime_ns / 1'000'000'000);
  for (const std::string& problem : Lines(row.problems)) {
    result.problems.push_back({0, "", problem});
  }
  if (known.missing) {
    const std::string date = DateText(row.checked_at);
    // Replaces the outcome set above, so the message takes the earlier one from the row. The error
    // and warning numbers and the problem lines stay those of the last check.
    result.outcome = Outcome::kUnreadable;
    result.message = row.path + ": missing since the check " +
                     (date.empty() ? "at a date not recorded" : "of " + date) +
                     " (then " + row.outcome + ")";
  }
  return result;
}

int Show(const ShowOptions& options) {
  CacheContents contents;
  std::string problem;
  if (!ReadCacheContents(options.cache, "this version of quorvel", &contents,
                         &problem)) {
    PrintProblem("cannot show the cache: " + problem);
    return kExitSetup;
  }
  std::vector<std::string> asked;
  for (const std::string& path : options.paths) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    // Brought to the form of the cache's keys, absolute and lexically normal, because IsAsked
    // compares bytes. Links are not resolved, and the path need not exist, so a deleted file can
    // still be asked for.
    asked.push_back(error ? path : absolute.lexically_normal().string());
  }
  // The latest verdict of each file, whichever the mode.
  std::map<std::string, const VerdictRow*> latest;
  for (const VerdictRow& row : contents.verdicts) {
    if (!IsAsked(row.path, asked)) continue;
    // A reference to the map's own slot, null when the path is new, so assigning to it below
    // records the choice. The map also puts the output in path order.
    const VerdictRow*& known = latest[row.path];
    // A quick test at 200 replaces a full one at 100; when both were checked in the same second
    // the full test wins, in whichever order the rows come.
    if (known == nullptr || row.checked_at > known->checked_at ||
        (row.checked_at == known->checked_at && row.mode == "full")) {
      known = &row;
    }
  }
  const ControlDisplay display = DisplayFor(host::kStandardOutput);
  if (options.format == "csv") {
    std::printf("path,outcome,mode,checked,digest,missing,first problem\r\n");
  }
  // Counted as the program counts files: each once, by outcome; a missing
  // file apart from the verdict it had.
  uint64_t shown = 0, clean = 0, with_errors = 0, with_warnings = 0,
           missing = 0;
  std::unique_ptr<ReportSink> page;
  RunSummary summary;
  if (options.format == "html") page = MakeHtmlSink(stdout);
  for (const auto& [path, row] : latest) {
    const Known known{row, IsMissing(path)};
    const bool problem_found =
        row->outcome == "errors" || row->outcome == "warnings" || known.missing;
    // Files left out here are not counted either, so the counts and the page's totals cover only
    // what is listed.
    if (options.only_problems && !problem_found) continue;
    ++shown;
    if (known.missing) {
      ++missing;
    } else if (row->outcome == "errors") {
      ++with_errors;
    } else if (row->outcome == "warnings") {
      ++with_warnings;
    } else {
      ++clean;
    }
    if (page != nullptr) {
      // One result feeds the page, the totals and the table by type, so that a missing file is
      // unreadable in all three.
      const FileResult result = AsResult(known);
      page->File(path, result);
      summary.totals.Count(result);
      summary.by_type.Add(path, result);
    } else if (options.format == "jsonl") {
      PrintJson(known);
    } else if (options.format == "csv") {
      PrintCsv(known);
    } else {
      PrintText(known, display);
    }
  }
  const std::string counts =
      std::to_string(shown) +
      " files known to the cache: " + std::to_string(clean) + " clean, " +
      std::to_string(with_errors) + " damaged, " +
      std::to_string(with_warnings) + " with warnings, " +
      std::to_string(missing) + " missing";
  // Warnings alone leave the status clean; a single damaged or missing file among those listed
  // changes it.
  const int status = with_errors > 0 || missing > 0 ? kExitFound : kExitClean;
  // The jsonl and csv outputs get no closing line, so that a program reading them finds nothing
  // but records.
  if (options.format == "text") {
    std::printf("quorvel: %s\n", counts.c_str());
  } else if (page != nullptr) {
    summary.text = counts;
    summary.exit_status = status;
    page->Summary(summary);
  }
  // Buffered output may fail to be written only here, for instance on a full disk; the status then
  // reports that instead of the verdicts.
  if (std::fflush(stdout) != 0) return kExitSetup;
  return status;
}

}  // namespace

// The app keeps pointers into options and fills them while parsing, so options must outlive the
// parse.
void AddShowOptions(CLI::App& app, ShowOptions* options) {
  app.name("quorvel show");
  app.description(
      "Prints the last known verdict of each file of a cache: outcome, "
      "problems, date checked and digest, read from the database without "
      "testing anything. Files in the cache that are gone from the disk are "
      "named as missing.");
  app.allow_windows_style_options(false);  // as the check command
  app.footer(
      "Exit status: 0 every file listed was clean (or had warnings) and is "
      "there, 1 a file listed had errors or is missing, 2 the cache cannot "
      "be read.");
  app.add_option("PATH", options->paths,
                 "only the files at or below these paths");
  app.add_option("--cache", options->cache, "the cache database, read only")
      ->type_name("FILE")
      ->required();
  app.add_flag("--only-problems", options->only_problems,
               "only the files with errors or warnings and the missing ones");
  app.add_option("--format", options->format,
                 "text, jsonl (one object per file), csv (one row per "
                 "file, with a header) or html (the page of quorvel --format "
                 "html: the missing files as unreadable)")
      ->check(CLI::IsMember({"text", "jsonl", "csv", "html"}));
}

int ShowMain(int argc, char** argv) {
  ShowOptions options;
  CLI::App app;
  AddShowOptions(app, &options);
  // Set before parsing, since the help text is printed from the handler below.
  app.formatter(std::make_shared<ProseFormatter>());
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 also throws for --help, with status 0; exit prints the help or the error. The
    // library's other codes become kExitSetup, so that a wrong option is not taken for a damaged
    // file.
    const int status = app.exit(error);
    return status == 0 ? kExitClean : kExitSetup;
  }
  return Show(options);
}

}  // namespace quorvel_cli
