/*
 * Turns the outputs of the shards of one run into one report, cache and exit status, reading them
 * twice: once to check that they form one complete run, once to write. MergeMain parses the
 * arguments for Merge, which tells reports from caches by content, checks the reports and then the
 * caches, and after that opens the output. The second reading streams the files in list order into
 * a report sink, counts the totals and is compared with the first. The target cache is stored
 * last, once the report is known to be written. ReportFiles keeps the report streams open between
 * the passes.
 */
#include "cluster/merge.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "cache/cache.h"
#include "checker.h"
#include "cli/manual.h"
#include "cluster/merge_records.h"
#include "cluster/shared_paths.h"
#include "messages.h"
#include "moduleless.h"
#include "platform/host.h"
#include "report/report_formats.h"
#include "report/report_sink.h"
#include "report/summary.h"
#include "run/run.h"

namespace quorvel_cli {

namespace {

// Merge returns the run's own status when it succeeds; this one is for a parse that ended without
// an error, such as --help.
constexpr int kMergeClean = 0;
// Kept apart from 1, which says that files had problems, so that a caller can tell a failed merge
// from a merged run with findings.
constexpr int kMergeFailed = 2;

// A SQLite database begins with 15 characters and a NUL, and sizeof counts that NUL, so 16 bytes
// are compared. A file that is shorter or cannot be read counts as no database; Merge then takes
// it for a report, and ReadReports names what is wrong with it.
bool IsSqliteDatabase(const std::string& path) {
  static const char kMagic[] = "SQLite format 3";  // and its NUL
  std::ifstream in(path, std::ios::binary);
  char head[sizeof kMagic] = {};
  return in.read(head, sizeof head) &&
         std::memcmp(head, kMagic, sizeof head) == 0;
}

// The shards' reports, open for reading from their start.
struct ReportFiles {
  // Parallel to sources: an input that did not open is in neither, so one index means the same
  // report here, in sources and in the ShardReport list. The unique_ptr keeps a stream's address
  // fixed while the vector grows.
  std::vector<std::unique_ptr<std::ifstream>> files;
  std::vector<std::string> sources;

  // The pointers stay owned by files, so a ListOrderMerge built on them must not outlive this
  // object.
  std::vector<std::istream*> FromTheStart() {
    std::vector<std::istream*> streams;
    for (const std::unique_ptr<std::ifstream>& file : files) {
      // seekg does nothing on a stream in a failed state, so the flags are cleared before the
      // rewind.
      file->clear();
      file->seekg(0);
      streams.push_back(file.get());
    }
    return streams;
  }
};

// The shards' reports read through once and checked; false, with the
// problems printed, when they are not one complete run. Each stays open
// for the merge to read it again.
bool ReadReports(const std::vector<std::string>& paths, ReportFiles* files,
                 std::vector<ShardReport>* reports) {
  // Gathered rather than returned one by one, so that a single call names the inputs that do not
  // open as well as what is wrong with the others.
  std::vector<std::string> problems;
  for (const std::string& path : paths) {
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!*file) {
      problems.push_back("cannot read " + path + ": " + std::strerror(errno));
      continue;
    }
    files->files.push_back(std::move(file));
    files->sources.push_back(path);
  }
  // With no paths at all there is no problem yet, and the check still runs so that it can say
  // there is nothing to merge. When paths were given but none opened, that message would add
  // nothing, and the check is skipped.
  if (problems.empty() || !files->files.empty()) {
    std::string problem;
    // If the ledger cannot be opened, its problem takes the place of the check's findings and
    // *reports is left as it was.
    const std::unique_ptr<DiskPathLedger> ledger =
        DiskPathLedger::Open(&problem);
    const std::vector<std::string> found =
        ledger == nullptr
            ? std::vector<std::string>{problem}
            : CheckShardReports(files->FromTheStart(), files->sources,
                                ledger.get(), reports);
    problems.insert(problems.end(), found.begin(), found.end());
  }
  for (const std::string& problem : problems) PrintProblem(problem);
  return problems.empty();
}

// Whether two readings of the reports found the same.
bool SameReports(const std::vector<ShardReport>& a,
                 const std::vector<ShardReport>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The shard, the run id and "complete" need no comparison of their own: ShardReportReader
    // takes them from the summary, which is compared whole.
    if (a[i].files != b[i].files || a[i].summary != b[i].summary ||
        a[i].problem != b[i].problem) {
      return false;
    }
  }
  return true;
}

// The run's start and end: the earliest shard's start and the latest one's
// end (not the merge's), as UtcTimestamp writes them; "" where the shards
// do not say.
struct RunTimes {
  std::string started;
  std::string ended;
};

RunTimes TimesOfRun(const std::vector<ShardReport>& reports) {
  RunTimes times;
  for (const ShardReport& report : reports) {
    const std::string start = report.summary.value("started", "");
    const std::string end = report.summary.value("ended", "");
    // An empty text sorts before every other, so without the first test a shard that gives no
    // start would win. Times are compared as text, which relies on a form that sorts in time
    // order.
    if (!start.empty() && (times.started.empty() || start < times.started)) {
      times.started = start;
    }
    // No test for an empty end is needed: "" is never greater than what is already there.
    if (end > times.ended) times.ended = end;
  }
  return times;
}

// " of run ID, from START to END": what the shards do not say is left out.
std::string RunWindow(const std::vector<ShardReport>& reports,
                      const RunTimes& times) {
  std::string text;
  // front() needs at least one report, which holds once ReadReports has succeeded. The first id
  // stands for all of them, since reports with different ids are refused there.
  if (!reports.front().run_id.empty())
    text = " of run " + reports.front().run_id;
  if (!times.started.empty() && !times.ended.empty()) {
    // The closing comma ends the aside in Merge's last message, as in "3 shards of run 7, from A
    // to B, merged".
    text += ", from " + times.started + " to " + times.ended + ",";
  }
  return text;
}

// Each input that is not there, named: a folder that does not exist leaves
// the shell's patterns (out/shard-*.jsonl) as they were written.
bool InputsExist(const std::vector<std::string>& inputs) {
  bool all = true;
  for (const std::string& input : inputs) {
    host::FileFacts facts;
    const int error = host::PathFacts(input, &facts);
    // The loop goes on after a missing input, so that one call names them all.
    if (error == 0) continue;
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
  // A mismatch between --cache and the inputs is refused in either direction, before any report is
  // read: caches with nowhere to go here, a target with nothing to store in it below.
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
  // StoreShardCaches writes to the target while it reads the shards' caches again, so the target
  // cannot be one of them.
  if (std::find(options.inputs.begin(), options.inputs.end(), options.cache) !=
      options.inputs.end()) {
    PrintProblem("--cache " + options.cache + " is also one of the inputs");
    return kMergeFailed;
  }

  // The reports and the shards' caches stay open from their check to their second reading, so the
  // number of open files grows with the number of shards. This comes before the first of them is
  // kept open.
  host::AllowManyOpenFiles();
  ReportFiles report_files;
  std::vector<ShardReport> reports;
  if (!ReadReports(report_paths, &report_files, &reports)) return kMergeFailed;

  // The caches are checked before anything is written.
  std::vector<ShardCache> shard_caches;
  std::string problem;
  // reports.front() and its shard can be used without a test: ReadReports fails for an empty list,
  // for a report without a shard and for shards of different counts, so the first count is
  // everyone's.
  if (!cache_paths.empty() &&
      !ReadShardCaches(options.cache, cache_paths, reports.front().shard->count,
                       options.cache_trust_shared, &shard_caches, &problem)) {
    PrintProblem(problem);
    return kMergeFailed;
  }

  // The header and footer as the configuration makes them; no module is
  // needed for that, unless the configuration cannot do without.
  const ReportFormat& format = *FindReportFormat(options.format);
  // Stays null for a format without a report frame; the configuration is then not loaded, and both
  // ReportFrame calls below are skipped.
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

  // Closes the report file on every return below. It stays empty when the report goes to stdout,
  // and a unique_ptr does not call its deleter for a null pointer, so stdout is not closed here.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> output_file(nullptr,
                                                              &std::fclose);
  std::FILE* out = stdout;
  if (!options.output.empty()) {
    // Opened only after the reports, the caches and the configuration have passed, so a merge
    // refused for one of them does not touch the output file.
    output_file.reset(host::OpenStream(options.output, "wb"));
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
      !(host::IsTerminal(report_fd) && host::IsTerminal(host::kStandardError));
  TextStyle text_style;
  text_style.display = DisplayFor(report_fd);
  text_style.warnings_as_errors = options.warnings_as_errors;
  SinkSettings sink_settings;
  sink_settings.out = out;
  sink_settings.style = text_style;
  const std::unique_ptr<ReportSink> sink =
      format.make(std::move(sink_settings));
  // The header and footer show the run's start and end where a run's show
  // the clock.
  const RunTimes run_times = TimesOfRun(reports);
  if (frame_checker != nullptr) {
    // The time is set before the header is made, and set again to the run's end before the footer
    // is, because one checker makes both.
    frame_checker->ShowReportTime(FileTimeOfUtcTimestamp(run_times.started));
    sink->ReportFrame(frame_checker->ReportHeader());
  }
  const nlohmann::json shards_summary = CombinedSummary(reports);
  SummaryStyle style;
  // CombinedSummary keeps a key that any shard has, so one shard that counted identified files is
  // enough to give the summary that form.
  style.identify = shards_summary.contains("identified");
  style.warnings_as_errors = options.warnings_as_errors;
  style.cache = !options.cache.empty();
  Totals totals;
  TypeSummary by_type;
  // FromTheStart rewinds the same streams that ReadReports has read to their end. Only one file's
  // result per shard is held at a time, so memory does not grow with the length of the list.
  ListOrderMerge files(report_files.FromTheStart(), report_files.sources);
  while (files.Next()) {
    // The result belongs to the reader and is replaced as the merge goes on, so it is used up
    // within this round of the loop.
    const FileResult& result = files.reader().result();
    totals.Count(result);
    by_type.Add(files.reader().path(), result);
    sink->File(files.reader().path(), result);
    if (!result.message.empty() && echo_to_stderr) {
      // The report is buffered and the problem goes elsewhere; flushing first keeps the two in
      // order where both end up in the same place.
      std::fflush(out);
      PrintProblem(result.message);
    }
  }
  // Read as when checked, unless a report changed in between.
  if (!SameReports(files.Reports(), reports) || !files.PlaceTwice().empty() ||
      !files.PlaceMissing().empty()) {
    // Part of the merged report may be written by now and cannot be taken back, hence the message
    // and the failing status. The target cache has not been touched yet.
    std::fflush(out);
    PrintProblem(
        "a shard's report changed while it was merged: the merged report is "
        "not to be trusted; merge again");
    return kMergeFailed;
  }
  if (frame_checker != nullptr) {
    frame_checker->ShowReportTime(FileTimeOfUtcTimestamp(run_times.ended));
    sink->ReportFrame(frame_checker->ReportFooter());
  }
  // Of the merged totals' status and the shards' highest one, the larger counts: 0 from the totals
  // and 1 from a shard give 1.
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
  // Asked before the caches are stored, so a report that could not be written leaves the target
  // cache as it was.
  const std::string write_error = ReportWriteError(out);
  if (!write_error.empty()) {
    PrintProblem("cannot write the report: " + write_error);
    return kMergeFailed;
  }

  if (!cache_paths.empty() &&
      !StoreShardCaches(options.cache, shard_caches,
                        reports.front().shard->count, &problem)) {
    PrintProblem(problem);
    return kMergeFailed;
  }
  if (echo_to_stderr) {
    PrintProblem(summary.text + "; " + std::to_string(reports.size()) +
                 " shards" + RunWindow(reports, run_times) + " merged");
  }
  return summary.exit_status;
}

}  // namespace

bool ReadShardCaches(const std::string& target,
                     const std::vector<std::string>& shard_caches,
                     uint32_t shard_count, bool trust_shared,
                     std::vector<ShardCache>* caches, std::string* problem) {
  // The caches are read side by side: their page caches share a budget.
  constexpr size_t kPageCachesKib = 32 * 1024;
  // The floor for one cache when many share the budget. Of 32768 KiB, 4 caches get 8192 each; 200
  // would get 163 and are raised to 256, so the total then goes beyond the budget.
  constexpr size_t kLeastPageCacheKib = 256;
  const size_t page_cache_kib =
      std::max(kLeastPageCacheKib,
               kPageCachesKib / std::max<size_t>(shard_caches.size(), 1));
  for (const std::string& path : shard_caches) {
    ShardCache cache;
    cache.source = path;
    cache.reader =
        ShardCacheReader::Open(path, target, page_cache_kib, problem);
    // On this and the later failures, *caches still holds the readers opened so far.
    if (cache.reader == nullptr) return false;
    caches->push_back(std::move(cache));
  }
  *problem = MergeShardCaches(*caches, shard_count);
  if (!problem->empty()) return false;
  // The target is checked here, before Merge writes its report, and not first when it is opened
  // for storing.
  const std::string distrust = CacheTrustProblem(target, trust_shared);
  if (!distrust.empty()) {
    *problem = "refusing the cache " + target + ": " + distrust;
    return false;
  }
  return true;
}

bool StoreShardCaches(const std::string& target,
                      const std::vector<ShardCache>& caches,
                      uint32_t shard_count, std::string* problem) {
  std::string error;
  // The order matters: open, BeginStore, the verdicts, the setups, CommitStore. The rows are put
  // in while MergeShardCaches checks them again, so a problem may turn up after some are stored;
  // nothing is committed until the end.
  const std::unique_ptr<Cache> cache = Cache::Open(target, false, &error);
  if (cache == nullptr) {
    *problem = "cannot open the cache " + target + ": " + error;
    return false;
  }
  if (!cache->BeginStore(problem)) return false;
  // The shards' rows are spread over the whole B-tree by their paths' hash;
  // stored in key order, in one transaction, each page is written once
  // instead of once per shard.
  const std::string changed = MergeShardCaches(
      caches, shard_count, [&](const VerdictRow& row, std::string* failure) {
        return cache->StoreVerdict(row, failure);
      });
  if (!changed.empty()) {
    // StoreVerdict rolled back already when it failed.
    cache->AbandonStore();
    *problem = changed;
    return false;
  }
  // A setup that several shards recorded is handed to StoreSetup once for each of them.
  for (const ShardCache& shard : caches) {
    for (const CheckSetup& setup : shard.reader->setups()) {
      if (!cache->StoreSetup(setup, problem)) return false;
    }
  }
  return cache->CommitStore(problem);
}

// CLI11 writes through these references while it parses, so *options must outlive the parsing.
// What it holds beforehand stays as the default for options not given.
void AddMergeOptions(CLI::App& app, MergeOptions* options) {
  app.name("quorvel merge");
  app.description(
      "Merges the JSON lines reports (and the caches) of the shards of one "
      "run (--shard K/N --format jsonl) into one report, summary, cache and "
      "exit status. A shard missing or unfinished is named, and nothing is "
      "written.");
  app.allow_windows_style_options(false);  // as the check command
  app.footer(
      "Exit status: 0 nothing was found, 1 a file had problems (as a run "
      "over all the files would say), 2 the shards do not make one complete "
      "run, or the report or cache could not be written.");
  app.add_option("INPUT", options->inputs,
                 "the shards' reports (--format jsonl) and caches (--cache), "
                 "told apart by their contents")
      ->required();
  // Merge dereferences the result of FindReportFormat without a test and relies on this check to
  // turn away unknown names.
  app.add_option("--format", options->format,
                 "the merged report, in a format of quorvel --format")
      ->check(CLI::IsMember(ReportFormatNames()));
  app.add_option("-o,--output", options->output, "write the report to FILE")
      ->type_name("FILE");
  app.add_option("-c,--config", options->config,
                 "the configuration whose report header and footer the text "
                 "report gets")
      ->type_name("FILE");
  app.add_option("--cache", options->cache,
                 "the cache database to merge the shards' caches into "
                 "(created when missing)")
      ->type_name("FILE");
  app.add_flag("--cache-trust-shared", options->cache_trust_shared,
               "use a --cache that another user owns or others may write");
  app.add_flag("--warnings-as-errors", options->warnings_as_errors,
               "count warnings as errors for the exit status");
}

int MergeMain(int argc, char** argv, const std::string& default_config) {
  // Declared before app, so it outlives the app that holds references to it.
  MergeOptions options;
  CLI::App app;
  AddMergeOptions(app, &options);
  app.formatter(std::make_shared<ProseFormatter>());
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 throws for --help too, with status 0, and exit prints the text. Its other codes are
    // all turned into 2, the status that the footer documents for a merge that failed.
    const int status = app.exit(error);
    return status == 0 ? kMergeClean : kMergeFailed;
  }
  return Merge(options, default_config);
}

}  // namespace quorvel_cli
