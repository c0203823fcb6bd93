/*
 * Turns the parsed options of a check into a run and its exit status. CheckCommand settles the
 * configuration, then the files, the output streams and the cache, and gathers them in one
 * RunSetup that RunChecks works through. A problem found on the way is printed and ends the
 * command with kExitSetup. The cache lookup decides how many engines are made, and the facts of
 * the first engine in turn decide whether that lookup still holds. Listing the modules branches
 * off before any input is collected.
 */
#include "cli/check_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cache/age.h"
#include "cache/cache.h"
#include "cache/digest.h"
#include "checker.h"
#include "cluster/shard.h"
#include "config_facts.h"
#include "inputs.h"
#include "isolate/worker_process.h"
#include "messages.h"
#include "moduleless.h"
#include "platform/host.h"
#include "report/report_formats.h"
#include "report/report_sink.h"
#include "report/summary.h"
#include "run/run.h"

namespace quorvel_cli {

namespace fs = std::filesystem;

std::string ProgramPath() { return host::ProgramPath(); }

std::string DefaultConfigPath(const std::string& program) {
  return host::InstalledConfigPath(program);
}

namespace {

// notes: what to say of the patterns once the run is over.
std::vector<WorkItem> CollectInputs(const Options& options,
                                    const std::optional<Shard>& shard,
                                    std::vector<uint64_t>* positions,
                                    std::vector<std::string>* notes,
                                    std::string* error) {
  // A failure returns an empty list, but an empty list can also be a valid result, so the caller
  // has to look at *error. On failure *positions and *notes are left as they were.
  PathFilter filter;
  filter.exclude = options.exclude;
  filter.include = options.include;
  filter.ignore_files = !options.no_ignore_files;
  for (const std::string& name : options.exclude_from) {
    std::ifstream file(name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // An empty pattern file passes: copying nothing sets the fail bit of the string stream, not of
    // the file. A file that did not open fails here.
    if (!file || file.bad()) {
      *error = "cannot read the patterns of --exclude-from " + name + ": " +
               std::strerror(errno);
      return {};
    }
    filter.exclude_files.emplace_back(name, text.str());
  }
  InputCollector collector(options.follow_symlinks, filter);
  if (!collector.FilterProblem().empty()) {
    *error = collector.FilterProblem();
    return {};
  }
  // Set before the first path is added, so that the predicate is in place for all of them. It
  // holds its own copy of the shard and accepts an item when the number computed from the item's
  // key and the shard count is this run's number.
  if (shard) {
    collector.TakeShare([shard = *shard](const WorkItem& item) {
      return ShardOfKey(ShardKey(item), shard.count) == shard.number;
    });
  }
  for (const std::string& path : options.paths) collector.AddNamed(path);
  // A path cannot contain a NUL, so a list separated by NULs can carry names with line breaks in
  // them.
  const char separator = options.null_separated ? '\0' : '\n';
  if (options.files_from == "-") {
    collector.AddList(std::cin, separator);
  } else if (!options.files_from.empty()) {
    std::ifstream list(options.files_from, std::ios::binary);
    if (!list) {
      *error = "cannot read the list " + options.files_from + ": " +
               std::strerror(errno);
      return {};
    }
    collector.AddList(list, separator);
  }
  *positions = collector.Positions();
  *notes = collector.SelectionNotes();
  return collector.Take();
}

// One engine per job (worker processes started side by side, checkers in
// this process one after the other); fewer when there are fewer files to
// check (readable, not known to be cached clean: cached_clean has a flag
// per item), and one when the report counts files as it goes.
bool CreateEngines(const Options& options, const CheckerSettings& settings,
                   const std::string& program,
                   const std::vector<WorkItem>& items,
                   const std::vector<bool>& cached_clean,
                   std::vector<std::unique_ptr<Engine>>* engines) {
  // cached_clean is indexed without a bounds check and must have a flag for each item.
  size_t checkable = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].problem.empty() && !cached_clean[i]) ++checkable;
  }
  // With 8 jobs, 3 files to check give 3 engines, 100 give 8 and none still gives 1, because the
  // caller reads the facts of engine 0. options.jobs must be at least 1, as clamp requires a lower
  // bound no greater than the upper.
  size_t count = std::clamp<size_t>(checkable, 1, options.jobs);
  std::string error;
  // Workers set up side by side; checkers in this process one after the
  // other.
  if (options.isolate) {
    *engines = StartIsolatedEngines(program, settings, options.timeout_seconds,
                                    count, &error);
    if (engines->empty()) {
      PrintProblem(error);
      return false;
    }
  }
  // With --isolate the engines exist already, and the loop serves just the counter test on its
  // first pass. Otherwise each pass adds one checker.
  for (size_t i = 0; i < count; ++i) {
    if (!options.isolate) {
      std::unique_ptr<Engine> engine = Checker::Create(settings, &error);
      if (engine == nullptr) {
        PrintProblem(error);
        return false;
      }
      engines->push_back(std::move(engine));
    }
    // Whether the formats use running counters is known once one engine has read the
    // configuration, hence the test after the first. Each checker has a library handle of its own,
    // so several would not share one count. The notice is for users who asked for a number of
    // jobs.
    if (i == 0 && count > 1 && !options.identify &&
        (*engines)[0]->Facts().running_counters) {
      if (options.jobs_given) {
        PrintProblem(
            "the report formats show running counters (%e, %w or %n): "
            "testing with one checker");
      }
      count = 1;
      // Ends the extra workers started under --isolate; in this process just one checker exists so
      // far. The lowered count then stops the loop.
      engines->resize(1);
    }
  }
  return true;
}

// --color: auto is on when the report goes to a terminal, unless NO_COLOR
// is set (to anything but nothing) or the terminal is "dumb".
bool UseColor(const std::string& choice, int report_fd) {
  // An explicit choice wins over the environment and the terminal; a value other than "always" or
  // "auto" means no color.
  if (choice != "auto") return choice == "always";
  const char* no_color = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  // An unset TERM does not turn color off, and neither does a NO_COLOR that is set but empty.
  return host::ShowsColors(report_fd) &&
         (no_color == nullptr || no_color[0] == '\0') &&
         (term == nullptr || std::string(term) != "dumb");
}

// --list-types and --version: the modules of the configuration, with the
// interface revision each was built for and the patterns it takes.
int ShowModules(const Options& options, const std::string& config_path) {
  // Printed before the checker is set up, so the program's version appears even when the
  // configuration cannot be used.
  if (options.version) {
    std::printf("quorvel %s (built with libquorvel %s)\n", QUORVEL_VERSION,
                QUORVEL_VERSION);
  }
  std::string error;
  // without_modules keeps its default of false: the modules are really loaded here, unlike in a
  // run that the cache can answer.
  CheckerSettings settings;
  settings.config_path = config_path;
  settings.trace_file = options.trace_file;
  std::unique_ptr<Checker> checker = Checker::Create(settings, &error);
  if (checker == nullptr) {
    // Pushes out the version line that stdout may still buffer, so that it comes before the
    // problem where both go to the same place.
    std::fflush(stdout);
    PrintProblem(error);
    return kExitSetup;
  }
  std::printf("modules of %s:\n", config_path.c_str());
  const ConfigFacts& facts = checker->Facts();
  for (const ModuleFacts& module : facts.modules) {
    std::string patterns;
    for (const std::string& pattern : module.patterns)
      patterns += " " + pattern;
    std::printf("  %s (interface revision %u, %s)\n   %s\n",
                module.name.c_str(), static_cast<unsigned>(module.revision),
                module.path.c_str(), patterns.c_str());
    if (!module.version.empty()) {
      std::printf("    version: %s\n", module.version.c_str());
    }
  }
  std::string ignored;
  for (const std::string& pattern : ListItems(facts.ignore_patterns)) {
    ignored += " " + pattern;
  }
  std::printf("ignored:%s\n", ignored.empty() ? " nothing" : ignored.c_str());
  std::printf("trace: %s\n",
              facts.trace_file.empty() ? "off" : facts.trace_file.c_str());
  if (options.version) {
    std::printf("library in use: libquorvel %s\n",
                facts.library_version.c_str());
  }
  // Buffered output may fail only when it is flushed, for instance on a full disk, so the exit
  // status waits for the result.
  return std::fflush(stdout) == 0 ? kExitClean : kExitSetup;
}

// The checker would read a pipe once per job and find it empty after the
// first; a FIFO without a writer would never answer.
bool ConfigIsARegularFile(const std::string& path) {
  // A path whose facts cannot be read passes too: setting up the checker then fails with the
  // library's own reason.
  host::FileFacts facts;
  if (host::PathFacts(path, &facts) != 0 ||
      facts.kind == host::FileKind::kRegular) {
    return true;
  }
  PrintProblem("the configuration " + path +
               " is not a regular file: each checker reads it, so a pipe "
               "or a device cannot serve; save it to a file and name that");
  return false;
}

// --write-digests: a line for each file of the list whose digest is known,
// in the order of the list. False when the file cannot be written.
bool WriteDigests(const std::vector<WorkItem>& items,
                  const std::vector<std::string>& digests,
                  const std::string& name, std::FILE* out) {
  // Bounded by both lists, so a digest list shorter than the items is accepted; an empty digest
  // means that none is known.
  for (size_t i = 0; i < items.size() && i < digests.size(); ++i) {
    if (digests[i].empty()) continue;
    const std::string line = DigestLine(digests[i], items[i].path);
    // Such a name costs its own line and a message; the other lines are still written and the
    // result stays true.
    if (line.empty()) {
      PrintProblem("no digest line for " + items[i].path + " in " + name +
                   ": its name holds a line break, which "
                   "the lines of xxh128sum cannot carry");
      continue;
    }
    std::fputs(line.c_str(), out);
  }
  // The results of fputs are not looked at one by one: the stream's error flag remembers an
  // earlier failure, and the flush brings out one still waiting in the buffer.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    PrintProblem("cannot write the digests file " + name + ": " +
                 std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

// The set-up steps run from cheap checks to costly ones, and modules are loaded last, if at all.
// After RunChecks, a digests file or report that could not be written replaces the run's status
// with kExitSetup.
int CheckCommand(const Options& options) {
  const auto start = std::chrono::steady_clock::now();
  BlockStopSignals();
  const bool show_modules = options.list_types || options.version;
  if (!show_modules && options.paths.empty() && options.files_from.empty()) {
    PrintProblem("no files named; see --help");
    return kExitSetup;
  }
  const std::string program = ProgramPath();
  CheckerSettings settings;
  settings.full_test = options.full_test;
  settings.identify = options.identify;
  settings.by_content = options.by_content;
  // options.format must name a known format by now, as the pointer is dereferenced at once.
  const ReportFormat& format = *FindReportFormat(options.format);
  settings.members = MemberSettings(options);
  settings.trace_file = options.trace_file;
  settings.config_path = options.config;
  if (settings.config_path.empty()) {
    settings.config_path = DefaultConfigPath(program);
    if (!fs::exists(settings.config_path)) {
      PrintProblem(
          "no configuration given with --config, and the default "
          "configuration " +
          settings.config_path + " does not exist");
      return kExitSetup;
    }
  }
  // Comes before both the listing and the run, since each of them has a checker read the
  // configuration.
  if (!ConfigIsARegularFile(settings.config_path)) return kExitSetup;
  if (show_modules) return ShowModules(options, settings.config_path);

  std::string error;
  RunSetup setup;
  setup.start = start;
  std::optional<Shard> shard;
  if (!options.shard.empty()) {
    shard.emplace();
    if (!ResolveShard(options.shard, options.shard_count, &*shard, &error)) {
      PrintProblem(error);
      return kExitSetup;
    }
    if (!ResolveRunId([](const char* name) { return std::getenv(name); },
                      options.run_id, &setup.run_id, &error)) {
      PrintProblem(error);
      return kExitSetup;
    }
    setup.shard = ShardName(*shard);
    setup.started = UtcTimestamp(std::chrono::system_clock::now());
  }
  std::vector<uint64_t> list_indices;
  std::vector<std::string> selection_notes;
  setup.items =
      CollectInputs(options, shard, &list_indices, &selection_notes, &error);
  // The error text decides, not the number of items: exclusions or a shard may leave no file, and
  // the run then goes on with an empty list.
  if (!error.empty()) {
    PrintProblem(error);
    return kExitSetup;
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> report_file(nullptr,
                                                              &std::fclose);
  if (!options.output.empty()) {
    report_file.reset(
        host::OpenStream(options.output, options.append ? "ab" : "wb"));
    if (report_file == nullptr) {
      PrintProblem("cannot open the report file " + options.output + ": " +
                   std::strerror(errno));
      return kExitSetup;
    }
  }
  // Standard output is taken even when the report goes to a file. A failure to take it matters
  // only if the report needs it, so the test below looks at the stream chosen.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> report_copy(
      host::TakeStandardOutput(), &std::fclose);
  setup.report_stream =
      report_file != nullptr ? report_file.get() : report_copy.get();
  if (setup.report_stream == nullptr) {
    PrintProblem(std::string("cannot write the report to standard output: ") +
                 std::strerror(errno));
    return kExitSetup;
  }
  const int report_fd = ::fileno(setup.report_stream);
  // A report that scrolls by on the terminal already shows every line.
  setup.echo_to_stderr =
      !(host::IsTerminal(report_fd) && host::IsTerminal(host::kStandardError));
  setup.elapsed_in_report = host::IsTerminal(report_fd);
  TextStyle style;
  style.display = DisplayFor(report_fd);
  style.color = UseColor(options.color, report_fd);
  style.warnings_as_errors = options.warnings_as_errors;
  style.hide_warnings = options.hide_warnings;
  // list_indices is moved into the sink and must not be used after this.
  std::unique_ptr<ReportSink> sink =
      format.make({setup.report_stream, style, options.quiet,
                   std::move(list_indices), shard.has_value()});
  if (options.only_problems) {
    sink = OnlyProblems(std::move(sink), style);
  }
  // A plain pointer, taken after the wrapping above so that it names the outermost sink. The local
  // variable keeps ownership and has to outlive RunChecks; being declared after the streams, it is
  // destroyed before they are closed.
  setup.sink = sink.get();
  setup.report_frame =
      format.report_frame && !options.quiet && !options.identify;
  setup.summary_style.identify = options.identify;
  setup.summary_style.warnings_as_errors = options.warnings_as_errors;

  // What the digests file is written to, opened before any file is tested.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> digests_file(nullptr,
                                                               &std::fclose);
  if (!options.write_digests.empty()) {
    digests_file.reset(host::OpenStream(options.write_digests, "wb"));
    if (digests_file == nullptr) {
      PrintProblem("cannot open the digests file " + options.write_digests +
                   ": " + std::strerror(errno));
      return kExitSetup;
    }
  }
  CacheLookup lookup;
  lookup.verify = options.verify;
  lookup.jobs = options.jobs;
  lookup.keep_digests = !options.write_digests.empty();
  if (options.recheck_given) {
    // A negative age signals text that could not be parsed, with the reason in error.
    const int64_t age = ParseAge(options.recheck_after, &error);
    if (age < 0) {
      PrintProblem("--recheck-after: " + error);
      return kExitSetup;
    }
    // Turned into a fixed moment once, so that both lookups below use the same limit: at time
    // 1000000, an age of 3600 seconds gives 996400.
    lookup.checked_since = static_cast<int64_t>(std::time(nullptr)) - age;
  }

  std::unique_ptr<Cache> cache;
  // Identifying yields no verdict to store, so --cache has no effect there and cache stays null,
  // which the code below tests for.
  if (!options.cache.empty() && !options.identify) {
    const std::string distrust =
        CacheTrustProblem(options.cache, options.cache_trust_shared);
    if (!distrust.empty()) {
      PrintProblem("refusing the cache " + options.cache + ": " + distrust);
      return kExitSetup;
    }
    cache = Cache::Open(options.cache, options.full_test, &error);
    if (cache == nullptr) {
      PrintProblem("cannot use the cache " + options.cache + ": " + error);
      return kExitSetup;
    }
    if (!options.shard.empty()) {
      cache->StoreShardKeys();
    }
  }
  // Goes into the key of the stored set-up and into the fingerprint, so verdicts reached with
  // other settings for archive members are not taken for this run's.
  const std::string run_options = MembersFingerprint(settings.members);
  std::error_code cwd_error;
  // The absolute path keeps the key the same from whichever directory the run starts. If the
  // current directory cannot be determined, the set-up is neither looked up nor stored.
  const std::string config_key =
      fs::absolute(settings.config_path, cwd_error).string();
  // A run that leaves nothing for the modules to test loads none.
  std::unique_ptr<Checker> moduleless =
      options.identify ? nullptr : CreateModulelessChecker(settings);
  // The cache's fingerprint names the module files a checker loads; the
  // set-up stored by an earlier run may show it without loading them.
  std::string fingerprint;
  // An empty fingerprint after this block means that no stored set-up was confirmed, and the
  // modules must be loaded to compute it.
  if (cache != nullptr && !cwd_error && moduleless != nullptr) {
    const std::optional<CheckSetup> stored =
        cache->StoredSetup(config_key, run_options);
    if (stored) {
      fingerprint = ConfirmedFingerprint(*stored, settings.config_path,
                                         FoundModuleLines(moduleless->Facts()));
    }
  }
  if (!fingerprint.empty()) cache->UseFingerprint(fingerprint);
  setup.cache_verdicts = LookUpCache(
      setup.items, fingerprint.empty() ? nullptr : cache.get(), lookup);
  // Without the fingerprint the cache cannot tell what is clean.
  if (cache != nullptr && fingerprint.empty()) moduleless.reset();
  // This also applies without a cache, when no file needs a module for other reasons. The one
  // engine then works in this process, even with --isolate.
  if (moduleless != nullptr &&
      !AnyFileNeedsModules(setup.items, setup.cache_verdicts.clean,
                           *moduleless)) {
    setup.engines.push_back(std::move(moduleless));
  } else {
    // The number of engines follows the first lookup; a second lookup below does not change it.
    if (!CreateEngines(options, settings, program, setup.items,
                       setup.cache_verdicts.clean, &setup.engines)) {
      return kExitSetup;
    }
    const ConfigFacts& facts = setup.engines[0]->Facts();
    const std::string modules = LoadedModuleLines(facts);
    if (modules.empty()) {
      PrintProblem("the configuration " + settings.config_path +
                   " names no test module: add them under [Quorvel.Modules]");
      return kExitSetup;
    }
    if (cache != nullptr) {
      cache->UseModuleVersions(ModuleVersionLines(facts));
      // Initialized by position, so the order has to match the fields of CheckSetup. The
      // fingerprint is computed from the modules actually loaded, with the member options
      // appended.
      const CheckSetup found{
          config_key, run_options,
          CheckFingerprint(settings.config_path, modules) + run_options,
          facts.module_dirs, modules};
      if (!cwd_error) cache->RememberSetup(found);
      // If the stored fingerprint was confirmed and still matches, the first lookup stands. If it
      // was empty or the loaded modules give another, the earlier verdicts do not apply and the
      // lookup is repeated with the new one.
      if (found.fingerprint != fingerprint) {
        cache->UseFingerprint(found.fingerprint);
        setup.cache_verdicts = LookUpCache(setup.items, cache.get(), lookup);
      }
    }
  }

  setup.cache = cache.get();
  setup.summary_style.cache = cache != nullptr;
  setup.summary_style.verify = cache != nullptr && options.verify;
  // The cache and the digests file both need digests, so either one is enough to have them taken.
  setup.take_digests = cache != nullptr || digests_file != nullptr;
  setup.show_progress = host::IsTerminal(host::kStandardError);

  const int status = RunChecks(setup);
  // Workers end, modules are released. Each worker takes a while to wind
  // down, so they do it side by side.
  if (options.isolate) {
    // Each thread resets a different element through a reference, so the vector must not change
    // size until all of them are joined.
    std::vector<std::thread> releases;
    for (std::unique_ptr<Engine>& engine : setup.engines) {
      releases.emplace_back([&engine] { engine.reset(); });
    }
    for (std::thread& release : releases) release.join();
  }
  // Removes the pointers emptied above or, without --isolate, deletes the checkers here, while the
  // sink, the streams and the cache still exist.
  setup.engines.clear();
  for (const std::string& note : selection_notes) PrintProblem(note);
  if (digests_file != nullptr &&
      !WriteDigests(setup.items, setup.digests, options.write_digests,
                    digests_file.get())) {
    return kExitSetup;
  }
  // Asked after the run, when the report has been written, so that a truncated report does not end
  // with the status of a complete one.
  const std::string write_error = ReportWriteError(setup.report_stream);
  if (!write_error.empty()) {
    PrintProblem("cannot write the report: " + write_error);
    return kExitSetup;
  }
  // Damage found is in the report; the engine is told the shard finished.
  if (options.exit_zero_when_complete && status == kExitFound) {
    return kExitClean;
  }
  return status;
}

}  // namespace quorvel_cli
