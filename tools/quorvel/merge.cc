#include "merge.h"

#include <sqlite3.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "checker.h"
#include "merge_records.h"
#include "messages.h"
#include "report_sink.h"

namespace quorvel_cli {

namespace {

constexpr int kMergeClean = 0;
constexpr int kMergeFound = 1;
constexpr int kMergeFailed = 2;
// Another run may hold the target cache for a moment.
constexpr int kMergeBusyTimeoutMs = 5000;

struct MergeOptions {
  std::vector<std::string> inputs;
  std::string format = "text";
  std::string output;
  std::string config;
  std::string cache;
  bool warnings_as_errors = false;
};

bool IsSqliteDatabase(const std::string& path) {
  static const char kMagic[] = "SQLite format 3";  // and its NUL
  std::ifstream in(path, std::ios::binary);
  char head[sizeof kMagic] = {};
  return in.read(head, sizeof head) &&
         std::memcmp(head, kMagic, sizeof head) == 0;
}

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, SqliteCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
  }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The CREATE statement of the cache table in the schema given ("main" or
// an attached one); empty when there is no such table.
std::string CacheTableSql(sqlite3* db, const std::string& schema) {
  sqlite3_stmt* raw = nullptr;
  const std::string query = "SELECT sql FROM " + schema +
                            ".sqlite_master WHERE type = 'table' AND "
                            "name = 'checked'";
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    return "";
  }
  Statement statement(raw);
  if (sqlite3_step(statement.get()) != SQLITE_ROW) return "";
  const unsigned char* sql = sqlite3_column_text(statement.get(), 0);
  return sql != nullptr ? reinterpret_cast<const char*>(sql) : "";
}

bool Execute(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A shard's report, each file object read back; false, with the problems
// printed, when the shards are not one complete run.
bool ReadReports(const std::vector<std::string>& paths,
                 std::vector<ShardReport>* reports) {
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      ShardReport report;
      report.source = path;
      report.problem = "cannot read " + path + ": " + std::strerror(errno);
      reports->push_back(std::move(report));
      continue;
    }
    reports->push_back(ReadShardReport(in, path));
  }
  const std::vector<std::string> problems = MergeProblems(*reports);
  for (const std::string& problem : problems) PrintProblem(problem);
  return problems.empty();
}

// Counts as a run counts; the summary line of the merged report.
struct MergedTotals {
  uint64_t tested = 0, ignored = 0, skipped = 0, unreadable = 0, failed = 0,
           identified = 0, unrecognised = 0, errors = 0, warnings = 0;

  void Count(const FileResult& result) {
    errors += result.errors;
    warnings += result.warnings;
    switch (result.outcome) {
      case Outcome::kClean:
      case Outcome::kWarnings:
      case Outcome::kErrors:
        ++tested;
        break;
      case Outcome::kIgnored:
        ++ignored;
        break;
      case Outcome::kSkipped:
        ++skipped;
        break;
      case Outcome::kUnreadable:
        ++unreadable;
        break;
      case Outcome::kFailed:
        ++failed;
        break;
      case Outcome::kIdentified:
        ++identified;
        break;
      case Outcome::kUnrecognised:
        ++unrecognised;
        break;
    }
  }
  bool Found(bool warnings_as_errors) const {
    return errors > 0 || unreadable > 0 || failed > 0 ||
           (warnings_as_errors && warnings > 0);
  }
};

int Merge(const MergeOptions& options, const std::string& default_config) {
  std::vector<std::string> report_paths;
  std::vector<std::string> cache_paths;
  for (const std::string& input : options.inputs) {
    (IsSqliteDatabase(input) ? cache_paths : report_paths).push_back(input);
  }
  if (!cache_paths.empty() && options.cache.empty()) {
    PrintProblem("shard caches (" + cache_paths.front() +
                 ", ...) given without --cache FILE to merge them into");
    return kMergeFailed;
  }
  if (cache_paths.empty() && !options.cache.empty()) {
    PrintProblem("--cache " + options.cache +
                 " given, but none of the inputs is a shard's cache");
    return kMergeFailed;
  }
  if (std::find(options.inputs.begin(), options.inputs.end(), options.cache) !=
      options.inputs.end()) {
    PrintProblem("--cache " + options.cache + " is also one of the inputs");
    return kMergeFailed;
  }

  std::vector<ShardReport> reports;
  if (!ReadReports(report_paths, &reports)) return kMergeFailed;
  std::vector<std::pair<std::string, FileResult>> files;
  for (const nlohmann::json& object : FilesInListOrder(reports)) {
    std::pair<std::string, FileResult> file;
    if (!ResultFromJson(object, &file.first, &file.second)) {
      PrintProblem("a file object that the program does not write: " +
                   object.dump(-1, ' ', false,
                               nlohmann::json::error_handler_t::replace));
      return kMergeFailed;
    }
    files.push_back(std::move(file));
  }

  std::unique_ptr<Checker> frame_checker;
  if (options.format == "text") {
    CheckerSettings settings;
    settings.config_path =
        options.config.empty() ? default_config : options.config;
    std::string error;
    frame_checker = Checker::Create(settings, &error);
    if (frame_checker == nullptr) {
      PrintProblem(error);
      return kMergeFailed;
    }
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> output_file(nullptr,
                                                              &std::fclose);
  std::FILE* out = stdout;
  if (!options.output.empty()) {
    output_file.reset(std::fopen(options.output.c_str(), "wb"));
    if (output_file == nullptr) {
      PrintProblem("cannot open the report file " + options.output + ": " +
                   std::strerror(errno));
      return kMergeFailed;
    }
    out = output_file.get();
  }
  std::unique_ptr<ReportSink> sink =
      options.format == "jsonl" ? MakeJsonLinesSink(out) : MakeTextSink(out);
  if (frame_checker != nullptr) {
    sink->ReportFrame(frame_checker->ReportHeader());
  }
  MergedTotals totals;
  for (const auto& [path, result] : files) {
    totals.Count(result);
    sink->File(path, result);
    if (!result.message.empty()) {
      std::fflush(out);
      PrintProblem(result.message);
    }
  }
  if (frame_checker != nullptr) {
    sink->ReportFrame(frame_checker->ReportFooter());
  }
  const nlohmann::json summary = CombinedSummary(reports);
  if (options.format == "jsonl") {
    const std::string record =
        nlohmann::json({{"summary", summary}}).dump() + "\n";
    std::fwrite(record.data(), 1, record.size(), out);
  }
  if (std::fflush(out) != 0 || std::ferror(out)) {
    PrintProblem(std::string("cannot write the report: ") +
                 std::strerror(errno));
    return kMergeFailed;
  }

  if (!cache_paths.empty()) {
    std::string problem;
    if (!MergeCaches(options.cache, cache_paths, &problem)) {
      PrintProblem(problem);
      return kMergeFailed;
    }
  }
  std::fprintf(stderr,
               "quorvel: %zu shards merged: %llu files tested, %llu ignored, "
               "%llu errors, %llu warnings, %llu could not be read, %llu "
               "failed\n",
               reports.size(), static_cast<unsigned long long>(totals.tested),
               static_cast<unsigned long long>(totals.ignored),
               static_cast<unsigned long long>(totals.errors),
               static_cast<unsigned long long>(totals.warnings),
               static_cast<unsigned long long>(totals.unreadable),
               static_cast<unsigned long long>(totals.failed));
  const int found =
      totals.Found(options.warnings_as_errors) ? kMergeFound : kMergeClean;
  return std::max<int>(found, summary.value("exit_status", 0));
}

}  // namespace

bool MergeCaches(const std::string& target,
                 const std::vector<std::string>& shard_caches,
                 std::string* problem) {
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(target.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Database db(raw);
  const auto failure = [&](const std::string& what) {
    return what + ": " + (db ? sqlite3_errmsg(db.get()) : "out of memory");
  };
  if (opened != SQLITE_OK) {
    *problem = failure("cannot open the cache " + target);
    return false;
  }
  sqlite3_busy_timeout(db.get(), kMergeBusyTimeoutMs);
  if (!Execute(db.get(), "PRAGMA journal_mode=WAL")) {
    *problem = failure("cannot use the cache " + target);
    return false;
  }
  std::string layout = CacheTableSql(db.get(), "main");
  std::string layout_source = target;
  for (const std::string& shard : shard_caches) {
    sqlite3_stmt* attach_raw = nullptr;
    sqlite3_prepare_v2(db.get(), "ATTACH DATABASE ?1 AS shard", -1, &attach_raw,
                       nullptr);
    Statement attach(attach_raw);
    sqlite3_bind_text(attach.get(), 1, shard.c_str(), -1, SQLITE_TRANSIENT);
    if (attach == nullptr || sqlite3_step(attach.get()) != SQLITE_DONE) {
      *problem = failure("cannot open the shard cache " + shard);
      return false;
    }
    attach.reset();
    // One layout for all, that of the target or of the first shard.
    const std::string shard_layout = CacheTableSql(db.get(), "shard");
    std::string error;
    if (shard_layout.empty()) {
      error = shard + " is not a cache of quorvel (no table of checked files)";
    } else if (!layout.empty() && layout != shard_layout) {
      error = shard + " is a cache of another layout than " + layout_source +
              " (made by another version of quorvel)";
    } else if (!Execute(db.get(), "BEGIN IMMEDIATE") ||
               (layout.empty() && !Execute(db.get(), shard_layout)) ||
               !Execute(db.get(),
                        "INSERT OR REPLACE INTO main.checked SELECT * FROM "
                        "shard.checked") ||
               !Execute(db.get(), "COMMIT")) {
      error = failure("cannot merge " + shard + " into " + target);
      Execute(db.get(), "ROLLBACK");
    } else if (layout.empty()) {
      layout = shard_layout;
      layout_source = shard;
    }
    Execute(db.get(), "DETACH DATABASE shard");
    if (!error.empty()) {
      *problem = error;
      return false;
    }
  }
  return true;
}

int MergeMain(int argc, char** argv, const std::string& default_config) {
  MergeOptions options;
  CLI::App app(
      "Merges the JSON lines reports (and the caches) of the shards of one "
      "run (--shard K/N --format jsonl) into one report, summary, cache and "
      "exit status. A shard missing or unfinished is named, and nothing is "
      "written.",
      "quorvel merge");
  app.footer(
      "Exit status: 0 nothing was found, 1 a file had problems (as a run "
      "over all the files would say), 2 the shards do not make one complete "
      "run, or the report or cache could not be written.");
  app.add_option("INPUT", options.inputs,
                 "the shards' reports (--format jsonl) and caches (--cache), "
                 "told apart by their contents")
      ->required();
  app.add_option("--format", options.format,
                 "the merged report: text, as the configuration formats it, "
                 "or jsonl")
      ->check(CLI::IsMember({"text", "jsonl"}));
  app.add_option("-o,--output", options.output, "write the report to FILE")
      ->type_name("FILE");
  app.add_option("-c,--config", options.config,
                 "the configuration whose report header and footer the text "
                 "report gets")
      ->type_name("FILE");
  app.add_option("--cache", options.cache,
                 "the cache database to merge the shards' caches into "
                 "(created when missing)")
      ->type_name("FILE");
  app.add_flag("--warnings-as-errors", options.warnings_as_errors,
               "count warnings as errors for the exit status");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? kMergeClean : kMergeFailed;
  }
  return Merge(options, default_config);
}

}  // namespace quorvel_cli
