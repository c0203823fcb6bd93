#include "cluster/merge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <tuple>

#include "cache/cache.h"
#include "checker.h"
#include "cluster/merge_records.h"
#include "messages.h"
#include "moduleless.h"
#include "report/report_formats.h"
#include "report/report_sink.h"
#include "report/summary.h"

namespace quorvel_cli {

namespace {

constexpr int kMergeClean = 0;
constexpr int kMergeFailed = 2;

struct MergeOptions {
  std::vector<std::string> inputs;
  std::string format = "text";
  std::string output;
  std::string config;
  std::string cache;
  bool warnings_as_errors = false;
  bool cache_trust_shared = false;
};

bool IsSqliteDatabase(const std::string& path) {
  static const char kMagic[] = "SQLite format 3";  // and its NUL
  std::ifstream in(path, std::ios::binary);
  char head[sizeof kMagic] = {};
  return in.read(head, sizeof head) &&
         std::memcmp(head, kMagic, sizeof head) == 0;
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

// " of run ID, from START to END": the run the shards name, from the
// earliest shard's start to the latest one's end (not the merge's); what
// the shards do not say is left out.
std::string RunWindow(const std::vector<ShardReport>& reports) {
  std::string started;
  std::string ended;
  for (const ShardReport& report : reports) {
    const std::string start = report.summary.value("started", "");
    const std::string end = report.summary.value("ended", "");
    if (!start.empty() && (started.empty() || start < started)) started = start;
    if (end > ended) ended = end;
  }
  std::string text;
  if (!reports.front().run_id.empty())
    text = " of run " + reports.front().run_id;
  if (!started.empty() && !ended.empty()) {
    text += ", from " + started + " to " + ended + ",";
  }
  return text;
}

// Each input that is not there, named: a folder that does not exist leaves
// the shell's patterns (out/shard-*.jsonl) as they were written.
bool InputsExist(const std::vector<std::string>& inputs) {
  bool all = true;
  for (const std::string& input : inputs) {
    struct stat status {};
    if (::stat(input.c_str(), &status) == 0) continue;
    const int error = errno;
    all = false;
    std::string problem = "cannot read " + input + ": " + std::strerror(error);
    if (input.find_first_of("*?[") != std::string::npos) {
      problem +=
          " (a pattern that matched nothing: is the folder right, and did the "
          "shards run?)";
    }
    PrintProblem(problem);
  }
  return all;
}

int Merge(const MergeOptions& options, const std::string& default_config) {
  if (!InputsExist(options.inputs)) return kMergeFailed;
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

  // The caches are checked before anything is written.
  std::vector<ShardCache> shard_caches;
  std::string problem;
  if (!cache_paths.empty() &&
      !ReadShardCaches(options.cache, cache_paths, reports.front().shard->count,
                       options.cache_trust_shared, &shard_caches, &problem)) {
    PrintProblem(problem);
    return kMergeFailed;
  }

  // The header and footer as the configuration makes them; no module is
  // needed for that, unless the configuration cannot do without.
  const ReportFormat& format = *FindReportFormat(options.format);
  std::unique_ptr<Checker> frame_checker;
  if (format.report_frame) {
    CheckerSettings settings;
    settings.config_path =
        options.config.empty() ? default_config : options.config;
    frame_checker = CreateModulelessChecker(settings);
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
  text_style.display = DisplayFor(report_fd);
  text_style.warnings_as_errors = options.warnings_as_errors;
  SinkSettings sink_settings;
  sink_settings.out = out;
  sink_settings.style = text_style;
  const std::unique_ptr<ReportSink> sink =
      format.make(std::move(sink_settings));
  if (frame_checker != nullptr) {
    sink->ReportFrame(frame_checker->ReportHeader());
  }
  const nlohmann::json shards_summary = CombinedSummary(reports);
  SummaryStyle style;
  style.identify = shards_summary.contains("identified");
  style.warnings_as_errors = options.warnings_as_errors;
  style.cache = !options.cache.empty();
  Totals totals;
  TypeSummary by_type;
  for (const auto& [path, result] : files) {
    totals.Count(result);
    by_type.Add(path, result);
    sink->File(path, result);
    if (!result.message.empty() && echo_to_stderr) {
      std::fflush(out);
      PrintProblem(result.message);
    }
  }
  if (frame_checker != nullptr) {
    sink->ReportFrame(frame_checker->ReportFooter());
  }
  RunSummary summary;
  summary.totals = totals;
  summary.by_type = by_type;
  summary.text = SummaryText(style, totals);
  summary.identify = style.identify;
  // A shard that counted warnings as errors found something, whatever the
  // merge is told.
  summary.exit_status = std::max<int>(ExitStatus(style, totals),
                                      shards_summary.value("exit_status", 0));
  sink->Summary(summary);
  const std::string write_error = ReportWriteError(out);
  if (!write_error.empty()) {
    PrintProblem("cannot write the report: " + write_error);
    return kMergeFailed;
  }

  if (!cache_paths.empty() &&
      !StoreShardCaches(options.cache, std::move(shard_caches), &problem)) {
    PrintProblem(problem);
    return kMergeFailed;
  }
  if (echo_to_stderr) {
    PrintProblem(summary.text + "; " + std::to_string(reports.size()) +
                 " shards" + RunWindow(reports) + " merged");
  }
  return summary.exit_status;
}

}  // namespace

bool ReadShardCaches(const std::string& target,
                     const std::vector<std::string>& shard_caches,
                     uint32_t shard_count, bool trust_shared,
                     std::vector<ShardCache>* caches, std::string* problem) {
  for (const std::string& path : shard_caches) {
    ShardCache cache;
    cache.source = path;
    if (!ReadCacheContents(path, target, &cache.contents, problem)) {
      return false;
    }
    caches->push_back(std::move(cache));
  }
  *problem = ShardCachesProblem(*caches, shard_count);
  if (!problem->empty()) return false;
  const std::string distrust = CacheTrustProblem(target, trust_shared);
  if (!distrust.empty()) {
    *problem = "refusing the cache " + target + ": " + distrust;
    return false;
  }
  return true;
}

bool StoreShardCaches(const std::string& target, std::vector<ShardCache> caches,
                      std::string* problem) {
  std::string error;
  const std::unique_ptr<Cache> cache = Cache::Open(target, false, &error);
  if (cache == nullptr) {
    *problem = "cannot open the cache " + target + ": " + error;
    return false;
  }
  // The shards' rows are spread over the whole B-tree by their paths' hash;
  // stored in key order, in one transaction, each page is written once
  // instead of once per shard.
  CacheContents all;
  size_t rows = 0;
  for (const ShardCache& shard : caches) {
    rows += shard.contents.verdicts.size();
  }
  all.verdicts.reserve(rows);
  for (ShardCache& shard : caches) {
    std::move(shard.contents.verdicts.begin(), shard.contents.verdicts.end(),
              std::back_inserter(all.verdicts));
    std::move(shard.contents.setups.begin(), shard.contents.setups.end(),
              std::back_inserter(all.setups));
    shard.contents = CacheContents();
  }
  std::sort(all.verdicts.begin(), all.verdicts.end(),
            [](const VerdictRow& a, const VerdictRow& b) {
              return std::tie(a.path, a.mode) < std::tie(b.path, b.mode);
            });
  return cache->Store(all, problem);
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
                 "the merged report, in a format of quorvel --format")
      ->check(CLI::IsMember(ReportFormatNames()));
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
  app.add_flag("--cache-trust-shared", options.cache_trust_shared,
               "use a --cache that another user owns or others may write");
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
