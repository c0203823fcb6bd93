/*
 * Turns the reports and caches written by the shards of a run into one report, one summary, one
 * cache and an exit status. MergeMain parses the command line into MergeOptions and hands it to
 * Merge, which sorts the inputs by content, decodes the reports and only then opens the output.
 * The files then pass one by one through a totals counter and a ReportSink, and the summary is
 * made from those totals. Caches come last: MergeCaches attaches each shard's database to the
 * target and copies its tables in a transaction of its own. Problems go to standard error and end
 * the merge with kMergeFailed.
 */
#include "merge.h"

#include <sqlite3.h>
#include <unistd.h>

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
#include "moduleless.h"
#include "report_sink.h"
#include "summary.h"

namespace quorvel_cli {

namespace {

// Returned from here only when the command line asked for something like the help text. A merge
// that ran returns the status worked out from its totals and its shards.
constexpr int kMergeClean = 0;
constexpr int kMergeFailed = 2;
// Another run may hold the target cache for a moment.
constexpr int kMergeBusyTimeoutMs = 5000;

// What the command line gave. An empty string means that the option was not given.
struct MergeOptions {
  std::vector<std::string> inputs;
  std::string format = "text";
  // Empty for standard output.
  std::string output;
  // Empty for the default_config passed to MergeMain; read only for the text format.
  std::string config;
  std::string cache;
  bool warnings_as_errors = false;
};

// Tells a cache from a report by its first 16 bytes: the 15 characters of the magic and the NUL
// that sizeof counts. A file that is shorter or cannot be opened gives false, so it is taken for a
// report and ReadReports deals with it.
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

// The tables of a database ("main" or an attached one) by name, with the
// statements that made them: a cache's layout, whatever it holds.
using Layout = std::vector<std::pair<std::string, std::string>>;
// A failed query gives the same empty layout as a database without tables. The names come in
// sorted order, so two layouts can be compared with == whatever order their tables were made in.
// The schema name is pasted into the query because SQLite binds values, not identifiers; the
// callers pass fixed names.
Layout Tables(sqlite3* db, const std::string& schema) {
  Layout tables;
  sqlite3_stmt* raw = nullptr;
  const std::string query = "SELECT name, sql FROM " + schema +
                            ".sqlite_master WHERE type = 'table' AND name NOT "
                            "LIKE 'sqlite_%' ORDER BY name";
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    return tables;
  }
  Statement statement(raw);
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    const auto text = [&](int column) {
      const unsigned char* value = sqlite3_column_text(statement.get(), column);
      // sqlite3_column_text gives null for an SQL NULL, which std::string must not be built from.
      return value != nullptr
                 ? std::string(reinterpret_cast<const char*>(value))
                 : std::string();
    };
    tables.emplace_back(text(0), text(1));
  }
  return tables;
}

// Makes an SQL identifier of any table name by doubling the quotes inside it: a"b becomes "a""b".
std::string QuotedName(const std::string& name) {
  std::string quoted = "\"";
  for (const char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

// Only success or failure comes back. The reason stays in the connection until its next call, so a
// caller that wants sqlite3_errmsg must read it first.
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
      // An unreadable path still gets an entry that carries its problem, so the list holds one
      // report per path and MergeProblems judges them all together. errno is read before another
      // call can change it.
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

// The order of the steps matters: whatever can be refused by looking at the inputs is refused
// before the output is opened, as opening it empties an existing file.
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
  // A database cannot be both a source and the target of the merge.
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
      // The replace handler puts a replacement character where a string is not valid UTF-8; the
      // default one would throw while the problem is being reported.
      PrintProblem("a file object that the program does not write: " +
                   object.dump(-1, ' ', false,
                               nlohmann::json::error_handler_t::replace));
      return kMergeFailed;
    }
    files.push_back(std::move(file));
  }

  // The header and footer as the configuration makes them; no module is
  // needed for that, unless the configuration cannot do without.
  std::unique_ptr<Checker> frame_checker;
  // Only the text report has a header and footer. For jsonl and csv frame_checker stays null and
  // both ReportFrame calls are passed over.
  if (options.format == "text") {
    CheckerSettings settings;
    settings.config_path =
        options.config.empty() ? default_config : options.config;
    frame_checker = CreateModulelessChecker(settings);
    // Null also means that the configuration names no module or cannot be set up. The full checker
    // then either does the job or gives the reason in error.
    if (frame_checker == nullptr) {
      std::string error;
      frame_checker = Checker::Create(settings, &error);
      if (frame_checker == nullptr) {
        PrintProblem(error);
        return kMergeFailed;
      }
    }
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> output_file(nullptr,
                                                              &std::fclose);
  // stdout is never put into output_file, so only a file opened here gets closed.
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
  const int report_fd = ::fileno(out);
  // As a run does: a report that scrolls by on the terminal already shows
  // every line.
  const bool echo_to_stderr =
      !(::isatty(report_fd) != 0 && ::isatty(STDERR_FILENO) != 0);
  TextStyle text_style;
  // Control characters show as question marks on a terminal and as escapes in a file or pipe.
  text_style.display = DisplayFor(report_fd);
  text_style.warnings_as_errors = options.warnings_as_errors;
  std::unique_ptr<ReportSink> sink;
  if (options.format == "jsonl") {
    sink = MakeJsonLinesSink(out);
  } else if (options.format == "csv") {
    sink = MakeCsvSink(out);
  } else {
    // MergeMain lets only text, jsonl and csv through, so this branch is text.
    sink = MakeTextSink(out, text_style);
  }
  if (frame_checker != nullptr) {
    sink->ReportFrame(frame_checker->ReportHeader());
  }
  const nlohmann::json shards_summary = CombinedSummary(reports);
  SummaryStyle style;
  // The shards' own summary tells whether the run was an identification; the merge has no option
  // for it.
  style.identify = shards_summary.contains("identified");
  style.warnings_as_errors = options.warnings_as_errors;
  style.cache = !options.cache.empty();
  Totals totals;
  for (const auto& [path, result] : files) {
    totals.Count(result);
    sink->File(path, result);
    if (!result.message.empty() && echo_to_stderr) {
      // The report is buffered and standard error is not. Without the flush a message could come
      // out ahead of the report lines it belongs to when both go to the same place.
      std::fflush(out);
      PrintProblem(result.message);
    }
  }
  if (frame_checker != nullptr) {
    sink->ReportFrame(frame_checker->ReportFooter());
  }
  RunSummary summary;
  summary.totals = totals;
  summary.text = SummaryText(style, totals);
  summary.identify = style.identify;
  // A shard that counted warnings as errors found something, whatever the
  // merge is told.
  summary.exit_status = std::max<int>(ExitStatus(style, totals),
                                      shards_summary.value("exit_status", 0));
  sink->Summary(summary);
  // ferror catches a write that failed earlier, which a last successful flush would not show. The
  // check is made here because the result of the closing fclose is not looked at.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    PrintProblem(std::string("cannot write the report: ") +
                 std::strerror(errno));
    return kMergeFailed;
  }

  // The report is complete by now, so a cache that cannot be merged changes the exit status but
  // leaves the report in place.
  if (!cache_paths.empty()) {
    std::string problem;
    if (!MergeCaches(options.cache, cache_paths, &problem)) {
      PrintProblem(problem);
      return kMergeFailed;
    }
  }
  if (echo_to_stderr) {
    PrintProblem(summary.text + "; " + std::to_string(reports.size()) +
                 " shards merged");
  }
  return summary.exit_status;
}

}  // namespace

bool MergeCaches(const std::string& target,
                 const std::vector<std::string>& shard_caches,
                 std::string* problem) {
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(target.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Owned before opened is checked, because SQLite usually gives a handle even when opening fails:
  // it holds the error text and must be closed. It is null only when there was no memory for it,
  // which failure allows for.
  Database db(raw);
  const auto failure = [&](const std::string& what) {
    return what + ": " + (db ? sqlite3_errmsg(db.get()) : "out of memory");
  };
  if (opened != SQLITE_OK) {
    *problem = failure("cannot open the cache " + target);
    return false;
  }
  sqlite3_busy_timeout(db.get(), kMergeBusyTimeoutMs);
  // SQLite opens files lazily, so a target that is not a database is first noticed here.
  if (!Execute(db.get(), "PRAGMA journal_mode=WAL")) {
    *problem = failure("cannot use the cache " + target);
    return false;
  }
  // Empty for a target just created; the first shard then sets the layout.
  Layout layout = Tables(db.get(), "main");
  std::string layout_source = target;
  for (const std::string& shard : shard_caches) {
    sqlite3_stmt* attach_raw = nullptr;
    // The path is bound as a parameter, so a quote in it needs no escaping.
    sqlite3_prepare_v2(db.get(), "ATTACH DATABASE ?1 AS shard", -1, &attach_raw,
                       nullptr);
    Statement attach(attach_raw);
    sqlite3_bind_text(attach.get(), 1, shard.c_str(), -1, SQLITE_TRANSIENT);
    if (attach == nullptr || sqlite3_step(attach.get()) != SQLITE_DONE) {
      *problem = failure("cannot open the shard cache " + shard);
      return false;
    }
    attach.reset();
    // One layout for all, that of the target or of the first shard. A
    // target written by an earlier version, whose tables the shard has as
    // they are, gains the shard's newer tables.
    const Layout shard_layout = Tables(db.get(), "shard");
    // Tables are compared by name and CREATE statement together. With a target of A and a shard of
    // A and B this is true and B gets added; with a target of A and B and a shard of A it is
    // false, and the shard is refused.
    const bool target_older =
        !layout.empty() && layout != shard_layout &&
        std::all_of(layout.begin(), layout.end(), [&](const auto& table) {
          return std::find(shard_layout.begin(), shard_layout.end(), table) !=
                 shard_layout.end();
        });
    std::string error;
    const auto merge = [&] {
      // IMMEDIATE takes the write lock at once, so any wait for another run comes before the first
      // row is copied.
      if (!Execute(db.get(), "BEGIN IMMEDIATE")) return false;
      // SELECT * matches columns by position, which holds only because the layouts agreed. Where a
      // key exists already, the row of the later shard replaces it.
      for (const auto& [name, sql] : shard_layout) {
        const bool missing = std::find(layout.begin(), layout.end(),
                                       std::pair{name, sql}) == layout.end();
        if ((missing && !Execute(db.get(), sql)) ||
            !Execute(db.get(), "INSERT OR REPLACE INTO main." +
                                   QuotedName(name) + " SELECT * FROM shard." +
                                   QuotedName(name))) {
          return false;
        }
      }
      return Execute(db.get(), "COMMIT");
    };
    if (shard_layout.empty()) {
      error = shard + " is not a cache of quorvel (it holds no tables)";
    } else if (!layout.empty() && layout != shard_layout && !target_older) {
      error = shard + " is not a cache of the layout of " + layout_source +
              " (not a cache of quorvel, or one of another version)";
    } else if (!merge()) {
      // The error text is taken before the ROLLBACK, which would overwrite it.
      error = failure("cannot merge " + shard + " into " + target);
      Execute(db.get(), "ROLLBACK");
    } else if (layout.empty() || target_older) {
      // Later shards are measured against the layout that the target has now.
      layout = shard_layout;
      layout_source = shard;
    }
    // Done after a failure too; the next shard needs the name again.
    Execute(db.get(), "DETACH DATABASE shard");
    // Shards committed earlier in the loop stay in the target.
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
                 "jsonl or csv")
      ->check(CLI::IsMember({"text", "jsonl", "csv"}));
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
    // CLI11 reports a request for help as a ParseError too, with status 0. Its codes for real
    // errors are turned into 2, the status the footer promises.
    const int status = app.exit(error);
    return status == 0 ? kMergeClean : kMergeFailed;
  }
  return Merge(options, default_config);
}

}  // namespace quorvel_cli
