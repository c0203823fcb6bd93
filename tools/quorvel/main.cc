// quorvel: checks files with the test modules of a configuration.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "age.h"
#include "cache.h"
#include "checker.h"
#include "config_facts.h"
#include "digest.h"
#include "inputs.h"
#include "manual.h"
#include "merge.h"
#include "messages.h"
#include "moduleless.h"
#include "report_sink.h"
#include "run.h"
#include "shard.h"
#include "show.h"
#include "summary.h"
#include "worker_process.h"

namespace quorvel_cli {

namespace {

namespace fs = std::filesystem;

// The time one file may take with --isolate: long enough for a worker to
// start, short enough for the wait to be measured in milliseconds.
constexpr double kMinTimeoutSeconds = 0.1;
// One week is 604800 seconds; the --timeout check in Main prints both bounds, so the words "(one
// week)" in its message must change with this value.
constexpr double kMaxTimeoutSeconds = 7 * 24 * 3600;

// Main passes this text to the parser as the help's footer. It is the written promise for the exit
// codes that Run, ShowModules and Main return, so a change to those belongs here too.
constexpr char kExitStatusHelp[] =
    "Exit status:\n"
    "  0  nothing was found\n"
    "  1  a file had errors (or warnings, with --warnings-as-errors), could\n"
    "     not be read, or could not be tested\n"
    "  2  usage error, or a checker or the report output could not be set "
    "up,\n"
    "     or a test module ended the program during the run\n"
    "  130, 143  interrupted (SIGINT, SIGTERM): the report ends with what\n"
    "     was done so far\n"
    "\n"
    "Without --config the configuration is ../share/quorvel/quorvel.ini\n"
    "beside the program's directory. --cache skips files that were clean\n"
    "when last checked and have kept their size and modification time, as\n"
    "long as the configuration file and the configured module files (path,\n"
    "size, modification time) are unchanged; a clean full check also\n"
    "serves a quick run. With --verify such a file is read and its digest\n"
    "compared instead: the same, it is verified unchanged; another, it is\n"
    "damaged (its size and time kept) and tested again. A cache that cannot\n"
    "be opened is an error (2); one locked by another run for more than\n"
    "3 s during the run is left alone for the rest of it. When the report "
    "formats show running counters\n"
    "(%e %w %n), one checker tests all files, whatever --jobs says, so\n"
    "that the counts are right.";

// Main binds these fields to the command-line parser by reference, and the initialisers here are
// what holds when an option is absent. An empty string stands for "not given" in the fields that
// name a file, a shard or a configuration.
struct Options {
  std::vector<std::string> paths;
  std::string files_from;
  bool null_separated = false;
  std::string config;
  bool full_test = false;
  bool identify = false;
  std::string output;
  bool append = false;
  std::string format = "text";
  // hardware_concurrency may return 0 when the number is unknown. The floor of 1 matters to
  // CreateEngines, whose clamp needs an upper bound no lower than 1.
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  // The value of jobs cannot tell a default from a request, so Main records it after parsing. It
  // decides whether CreateEngines explains that it lowered the number.
  bool jobs_given = false;
  bool follow_symlinks = false;
  bool warnings_as_errors = false;
  std::string cache;
  bool cache_trust_shared = false;
  bool verify = false;
  std::string recheck_after;
  // Kept apart from the text so that an empty AGE on the command line still reaches ParseAge
  // instead of passing for an absent option.
  bool recheck_given = false;
  std::string write_digests;
  bool isolate = false;
  double timeout_seconds = 60;
  std::string shard;
  // 0 means not given: the parser accepts nothing below 1 for --shard-count.
  uint32_t shard_count = 0;
  pid_t worker_parent = 0;  // --worker-process: the program's process id
  bool plain_messages = false;
  std::vector<std::string> exclude;
  std::vector<std::string> include;
  bool quiet = false;
  bool only_problems = false;
  std::string color = "auto";
  bool list_types = false;
  bool version = false;
  std::string generate;  // --generate: man, bash, zsh or fish
  // --trace FILE
  std::optional<std::string> trace_file;
  bool into_archives = false;
  int archive_depth = 3;
  uint64_t max_member_size = kDefaultMaxMemberSize;
};

// --into-archives and its limits as the checkers take them.
// A cache of runs that looked inside archives is not one of runs that did
// not, nor of runs with other limits.
std::string MembersFingerprint(const std::optional<MemberOptions>& members) {
  // The text is appended to the fingerprint and also selects the stored set-up, so it starts with
  // a space and is empty when archives are not opened. Depth 3 with 1048576 bytes gives "
  // into-archives 3 1048576".
  if (!members) return "";
  return " into-archives " + std::to_string(members->depth) + " " +
         std::to_string(members->max_member_size);
}

// Nullopt, not a set of default limits, is what says that archives stay closed. Both Run and the
// worker branch of Main build their settings through this function, so the two sides read the
// options alike.
std::optional<MemberOptions> MemberSettings(const Options& options) {
  if (!options.into_archives) return std::nullopt;
  MemberOptions members;
  members.depth = options.archive_depth;
  members.max_member_size = options.max_member_size;
  return members;
}

// Descriptors 0 to 2 must be taken before anything is opened, or a report
// file or worker socket could land on one of them.
void KeepStandardDescriptorsOpen() {
  // The order must be upwards: open returns the lowest free descriptor, so with 0 already checked
  // a closed 1 is filled by exactly 1. The descriptors opened here are left open on purpose, as
  // their whole use is to occupy the number.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
  }
}

// Asks the kernel instead of argv[0], which may be a bare name found through PATH. The result is
// empty when the link cannot be read.
std::string ProgramPath() {
  std::error_code error;
  const fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

// Works on the text of the path alone and does not look at the disk: /usr/bin/quorvel becomes
// /usr/bin/../share/quorvel/quorvel.ini and then /usr/share/quorvel/quorvel.ini. Run checks for
// itself whether the file exists.
std::string DefaultConfigPath(const std::string& program) {
  return (fs::path(program).parent_path() / ".." / "share" / "quorvel" /
          "quorvel.ini")
      .lexically_normal()
      .string();
}

// Failure shows in *error, not in an empty result, because a list or directory with nothing in it
// is a valid input. Paths from the command line are added before those of the list.
std::vector<WorkItem> CollectInputs(const Options& options,
                                    std::string* error) {
  // The patterns are passed by position, excludes first. Both are lists of strings, so exchanging
  // them would still compile.
  InputCollector collector(options.follow_symlinks,
                           {options.exclude, options.include});
  for (const std::string& path : options.paths) collector.AddNamed(path);
  const char separator = options.null_separated ? '\0' : '\n';
  // Exactly "-" is standard input; a file of that name can be given as ./- instead.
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
  // Counts the files that will occupy an engine. cached_clean is read by the index of the item, so
  // it must be at least as long as items.
  size_t checkable = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].problem.empty() && !cached_clean[i]) ++checkable;
  }
  // With 8 jobs, 3 checkable files give 3 engines, 20 give 8 and 0 give 1. The lower bound is
  // needed because Run reads the facts of engines[0] whenever this function succeeds.
  size_t count = std::clamp<size_t>(checkable, 1, options.jobs);
  std::string error;
  // Workers set up side by side; checkers in this process one after the
  // other.
  if (options.isolate) {
    *engines = StartIsolatedEngines(program, settings, options.timeout_seconds,
                                    count, &error);
    // An empty vector is the sign of failure here, and error then holds the reason.
    if (engines->empty()) {
      PrintProblem(error);
      return false;
    }
  }
  // With --isolate the engines exist already, and the loop is there only for the test on its first
  // round. The body may lower count, which ends the loop.
  for (size_t i = 0; i < count; ++i) {
    if (!options.isolate) {
      std::unique_ptr<Engine> engine = Checker::Create(settings, &error);
      if (engine == nullptr) {
        PrintProblem(error);
        return false;
      }
      engines->push_back(std::move(engine));
    }
    // Whether the formats count files is known only from a checker that has been set up, so the
    // test waits for the first one. In this process no second checker has been created yet at that
    // point; with --isolate the surplus workers are already running and are dropped below. An
    // --identify run keeps its engines.
    if (i == 0 && count > 1 && !options.identify &&
        (*engines)[0]->Facts().running_counters) {
      // Only a user who asked for a number of jobs is told; the default is lowered silently.
      if (options.jobs_given) {
        PrintProblem(
            "the report formats show running counters (%e, %w or %n): "
            "testing with one checker");
      }
      count = 1;
      // Shrinking the vector destroys the surplus engines. For checkers in this process it changes
      // nothing, as there is just one so far.
      engines->resize(1);
    }
  }
  return true;
}

// --color: auto is on when the report goes to a terminal, unless NO_COLOR
// is set (to anything but nothing) or the terminal is "dumb".
bool UseColor(const std::string& choice, int report_fd) {
  // "always" and "never" are settled here without a look at the terminal or the environment.
  if (choice != "auto") return choice == "always";
  const char* no_color = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  // An unset TERM does not turn colour off. The null tests must come first in both conditions,
  // since getenv returns null for an unset name and neither the index nor std::string may be given
  // that.
  return ::isatty(report_fd) != 0 &&
         (no_color == nullptr || no_color[0] == '\0') &&
         (term == nullptr || std::string(term) != "dumb");
}

// --list-types and --version: the modules of the configuration, with the
// interface revision each was built for and the patterns it takes.
int ShowModules(const Options& options, const std::string& config_path) {
  // Uses plain standard output, which is right only because Run calls it before TakeStandardOutput
  // points descriptor 1 at standard error. The version is printed first, so it appears even when
  // the configuration cannot be loaded.
  if (options.version) {
    std::printf("quorvel %s (built with libquorvel %s)\n", QUORVEL_VERSION,
                QUORVEL_VERSION);
  }
  std::string error;
  CheckerSettings settings;
  settings.config_path = config_path;
  settings.trace_file = options.trace_file;
  std::unique_ptr<Checker> checker = Checker::Create(settings, &error);
  if (checker == nullptr) {
    // Standard output may be buffered; without the flush the version line could appear after the
    // error when both streams go to one place.
    std::fflush(stdout);
    PrintProblem(error);
    return kExitSetup;
  }
  std::printf("modules of %s:\n", config_path.c_str());
  // Splits a list in which each entry ends with a newline: "a\nb\n" gives a and b. Text after the
  // last newline is not returned, so a list whose final entry lacks one would lose that entry;
  // empty text gives no entries.
  const auto lines = [](const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      result.push_back(text.substr(start, end - start));
    }
    return result;
  };
  const ConfigFacts& facts = checker->Facts();
  for (const std::string& module : lines(facts.modules)) {
    // The part before the tab is the key that joins the lists below. Each line must hold a tab:
    // without one the name would be the whole line, and substr(name.size() + 1) in the printf
    // below would start past the end and throw.
    const std::string name = module.substr(0, module.find('\t'));
    // The question mark stays when no entry carries this module's name. The loop does not stop at
    // a match, so the last of several would win.
    std::string revision = "?";
    for (const std::string& entry : lines(facts.module_revisions)) {
      if (entry.substr(0, entry.find('\t')) == name) {
        revision = entry.substr(entry.find('\t') + 1);
      }
    }
    // A module may have several pattern lines, and each adds a space and its text. With the three
    // spaces in the format below, the first pattern is indented by four, level with the version
    // line.
    std::string patterns;
    for (const std::string& entry : lines(facts.module_patterns)) {
      if (entry.substr(0, entry.find('\t')) != name) continue;
      patterns += " " + entry.substr(entry.find('\t') + 1);
    }
    std::printf("  %s (interface revision %s, %s)\n   %s\n", name.c_str(),
                revision.c_str(), module.substr(name.size() + 1).c_str(),
                patterns.c_str());
    // An entry with nothing after its tab prints no version line.
    for (const std::string& entry : lines(facts.module_versions)) {
      const std::string text = entry.substr(entry.find('\t') + 1);
      if (entry.substr(0, entry.find('\t')) == name && !text.empty()) {
        std::printf("    version: %s\n", text.c_str());
      }
    }
  }
  std::string ignored;
  for (const std::string& pattern : lines(facts.ignore_patterns)) {
    ignored += " " + pattern;
  }
  // The leading space belongs to the value, as each pattern brings its own; that is why " nothing"
  // has one too.
  std::printf("ignored:%s\n", ignored.empty() ? " nothing" : ignored.c_str());
  std::printf("trace: %s\n",
              facts.trace_file.empty() ? "off" : facts.trace_file.c_str());
  // The first line of --version gives a number fixed when the program was built, while this one
  // comes from the checker's facts, so the two can be compared.
  if (options.version) {
    std::printf("library in use: libquorvel %s\n",
                facts.library_version.c_str());
  }
  // Output is buffered, so a full disk or closed pipe may show only at the flush; the listing then
  // counts as failed.
  return std::fflush(stdout) == 0 ? kExitClean : kExitSetup;
}

// The checker would read a pipe once per job and find it empty after the
// first; a FIFO without a writer would never answer.
bool ConfigIsARegularFile(const std::string& path) {
  // A path that stat cannot reach passes, leaving the report of a missing or unreadable
  // configuration to the code that opens it. stat follows symbolic links, so a link to a regular
  // file is accepted.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
  PrintProblem("the configuration " + path +
               " is not a regular file: each checker reads it, so a pipe "
               "or a device cannot serve; save it to a file and name that");
  return false;
}

// The report goes to a private copy of standard output, and descriptor 1
// to standard error: what a module writes to standard output itself then
// cannot mix with the report. Null when there is no standard output.
std::FILE* TakeStandardOutput() {
  // The lowest number allowed is 3, so the copy cannot take a standard descriptor's place.
  // Close-on-exec keeps the report out of programs started later, which could otherwise hold a
  // pipe open after this one has ended.
  const int report_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (report_fd < 0) return nullptr;
  // From here the stream owns the descriptor, and fclose closes both; only when fdopen fails must
  // the descriptor be closed by hand.
  std::FILE* report = ::fdopen(report_fd, "wb");
  if (report == nullptr) {
    ::close(report_fd);
    return nullptr;
  }
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  // After the dup2, printf and anything else that writes to descriptor 1 lands on standard error.
  // Report text must go through the returned stream.
  return report;
}

// --write-digests: a line for each file of the list whose digest is known,
// in the order of the list. False when the file cannot be written.
bool WriteDigests(const std::vector<WorkItem>& items,
                  const std::vector<std::string>& digests,
                  const std::string& name, std::FILE* out) {
  // The two lists run in parallel by index. Stopping at the shorter one means that an empty
  // digests list simply writes no lines.
  for (size_t i = 0; i < items.size() && i < digests.size(); ++i) {
    if (digests[i].empty()) continue;
    const std::string line = DigestLine(digests[i], items[i].path);
    if (line.empty()) {
      PrintProblem("no digest line for " + items[i].path + " in " + name +
                   ": its name holds a line break, which "
                   "the lines of xxh128sum cannot carry");
      // A name that cannot be written is announced and skipped, but does not make the function
      // fail, so the exit status stays as it was.
      continue;
    }
    std::fputs(line.c_str(), out);
  }
  // The results of the fputs calls are not looked at one by one: a stream's error flag stays set,
  // so one test after the flush finds an earlier failure as well.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    PrintProblem("cannot write the digests file " + name + ": " +
                 std::strerror(errno));
    return false;
  }
  return true;
}

// The order is settings, inputs, report stream, digests file, cache, engines, then the checks.
// Set-up failures are thus met before RunChecks tests anything, and each returns kExitSetup. What
// is left after the checks can still replace their status, when an output could not be written.
int Run(const Options& options) {
  // Taken before anything else, so a time measured from it includes collecting the inputs and
  // starting the engines.
  const auto start = std::chrono::steady_clock::now();
  // Comes before the first thread or worker is started, because a new thread inherits the signal
  // mask of the one that creates it.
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
  // Derived from the report's form here. options.plain_messages is not consulted, as that hidden
  // flag is read only in the worker branch of Main.
  settings.plain_messages = options.quiet || options.format == "csv";
  settings.members = MemberSettings(options);
  settings.trace_file = options.trace_file;
  settings.config_path = options.config;
  if (settings.config_path.empty()) {
    settings.config_path = DefaultConfigPath(program);
    // Only the default is tested for existence, to explain where it was looked for. A missing file
    // named with --config is left to the steps that read it.
    if (!fs::exists(settings.config_path)) {
      PrintProblem(
          "no configuration given with --config, and the default "
          "configuration " +
          settings.config_path + " does not exist");
      return kExitSetup;
    }
  }
  if (!ConfigIsARegularFile(settings.config_path)) return kExitSetup;
  // Returns before any input is collected or any report file is opened, so --list-types and
  // --version leave an existing report as it is.
  if (show_modules) return ShowModules(options, settings.config_path);

  std::string error;
  RunSetup setup;
  setup.start = start;
  // The list is complete before the report and digests files are opened, so one that this run
  // newly creates inside a named directory is not among its own inputs. A bad list also ends the
  // run before an old report is emptied.
  setup.items = CollectInputs(options, &error);
  if (!error.empty()) {
    PrintProblem(error);
    return kExitSetup;
  }
  // Stays empty without --shard. Only the JSON Lines sink receives it.
  std::vector<uint64_t> list_indices;
  if (!options.shard.empty()) {
    Shard shard;
    if (!ResolveShard(options.shard, options.shard_count, &shard, &error)) {
      PrintProblem(error);
      return kExitSetup;
    }
    // Shortens setup.items in place. The cache verdicts and digests are matched to items by index,
    // so the shard must be settled before they are made.
    list_indices = KeepShard(shard, &setup.items);
    setup.shard = ShardName(shard);
  }

  // Declared before the sink, which is given the raw stream: locals are destroyed in reverse
  // order, so the stream is closed after the sink is gone. A null pointer is not passed to fclose.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> report_file(nullptr,
                                                              &std::fclose);
  if (!options.output.empty()) {
    report_file.reset(
        std::fopen(options.output.c_str(), options.append ? "ab" : "wb"));
    if (report_file == nullptr) {
      PrintProblem("cannot open the report file " + options.output + ": " +
                   std::strerror(errno));
      return kExitSetup;
    }
  }
  // Done even when the report goes to a file, since what modules print themselves must still be
  // diverted to standard error.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> report_copy(
      TakeStandardOutput(), &std::fclose);
  setup.report_stream =
      report_file != nullptr ? report_file.get() : report_copy.get();
  // Reached only without --output, when standard output could not be copied; with a report file a
  // missing copy does not matter.
  if (setup.report_stream == nullptr) {
    PrintProblem(std::string("cannot write the report to standard output: ") +
                 std::strerror(errno));
    return kExitSetup;
  }
  const int report_fd = ::fileno(setup.report_stream);
  // A report that scrolls by on the terminal already shows every line.
  setup.echo_to_stderr =
      !(::isatty(report_fd) != 0 && ::isatty(STDERR_FILENO) != 0);
  // Decided by the descriptor the report really goes to. Descriptor 1 would give the wrong answer,
  // as it now leads to standard error.
  TextStyle style;
  style.display = DisplayFor(report_fd);
  style.color = UseColor(options.color, report_fd);
  style.warnings_as_errors = options.warnings_as_errors;
  // jsonl and csv take precedence over --quiet, which chooses the sink for the text format only.
  std::unique_ptr<ReportSink> sink;
  if (options.format == "jsonl") {
    sink = MakeJsonLinesSink(setup.report_stream, std::move(list_indices));
  } else if (options.format == "csv") {
    sink = MakeCsvSink(setup.report_stream);
  } else if (options.quiet) {
    sink = MakeQuietSink(setup.report_stream, style);
  } else {
    sink = MakeTextSink(setup.report_stream, style);
  }
  // The filter takes over the sink it wraps, so the raw pointer for setup is fetched only
  // afterwards. The parser refuses this option together with --quiet.
  if (options.only_problems) {
    sink = OnlyProblems(std::move(sink), options.warnings_as_errors);
  }
  setup.sink = sink.get();
  setup.report_frame = sink->WantsReportFrame() && !options.identify;
  setup.summary_style.identify = options.identify;
  setup.summary_style.warnings_as_errors = options.warnings_as_errors;

  // What the digests file is written to, opened before any file is tested.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> digests_file(nullptr,
                                                               &std::fclose);
  if (!options.write_digests.empty()) {
    digests_file.reset(std::fopen(options.write_digests.c_str(), "wb"));
    if (digests_file == nullptr) {
      PrintProblem("cannot open the digests file " + options.write_digests +
                   ": " + std::strerror(errno));
      return kExitSetup;
    }
  }
  CacheLookup lookup;
  lookup.verify = options.verify;
  lookup.jobs = options.jobs;
  // Files skipped as clean are not read by a checker, so the lookup must hand on the digests the
  // cache knows, or those files would have no line in the digests file.
  lookup.keep_digests = !options.write_digests.empty();
  if (options.recheck_given) {
    const int64_t age = ParseAge(options.recheck_after, &error);
    if (age < 0) {
      PrintProblem("--recheck-after: " + error);
      return kExitSetup;
    }
    // Turns an age into a moment: at time 1000000, an age of 12h (43200 s) gives 956800. The wall
    // clock is needed because the moment is compared with earlier runs, across which a steady
    // clock has no common origin.
    lookup.checked_since = static_cast<int64_t>(std::time(nullptr)) - age;
  }

  std::unique_ptr<Cache> cache;
  // An --identify run works without the cache, even when one is named.
  if (!options.cache.empty() && !options.identify) {
    // Asked before Cache::Open, so a refused database is not opened at all.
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
  const std::string run_options = MembersFingerprint(settings.members);
  std::error_code cwd_error;
  // Made absolute so that a run from another folder finds the same stored set-up. If the current
  // folder cannot be determined, cwd_error is set, and the set-up is neither looked up nor
  // remembered.
  const std::string config_key =
      fs::absolute(settings.config_path, cwd_error).string();
  // The cache's fingerprint names the module files a checker loads; the
  // set-up stored by an earlier run may show it without loading them.
  std::string fingerprint;
  // An empty fingerprint means "not known yet" from here on: there is no cache, nothing was stored
  // for this key, or the stored set-up was not confirmed.
  if (cache != nullptr && !cwd_error) {
    const std::optional<CheckSetup> stored =
        cache->StoredSetup(config_key, run_options);
    if (stored)
      fingerprint = ConfirmedFingerprint(*stored, settings.config_path);
  }
  // Must come before the lookup, whose verdicts hold for one fingerprint only. While it is unknown
  // the lookup gets no cache, yet it still has to run, because CreateEngines reads a clean flag
  // for each item.
  if (!fingerprint.empty()) cache->UseFingerprint(fingerprint);
  setup.cache_verdicts = LookUpCache(
      setup.items, fingerprint.empty() ? nullptr : cache.get(), lookup);

  // A run that leaves nothing for the modules to test loads none.
  std::unique_ptr<Checker> moduleless =
      options.identify || (cache != nullptr && fingerprint.empty())
          ? nullptr
          : CreateModulelessChecker(settings);
  // With a cache but no fingerprint there is no such checker, because the modules have to be
  // loaded to learn what the fingerprint is. An --identify run also takes the other branch.
  if (moduleless != nullptr &&
      !AnyFileNeedsModules(setup.items, setup.cache_verdicts.clean,
                           *moduleless)) {
    setup.engines.push_back(std::move(moduleless));
  } else {
    if (!CreateEngines(options, settings, program, setup.items,
                       setup.cache_verdicts.clean, &setup.engines)) {
      return kExitSetup;
    }
    // CreateEngines leaves at least one engine when it succeeds, so index 0 exists.
    const ConfigFacts& facts = setup.engines[0]->Facts();
    if (facts.modules.empty()) {
      PrintProblem("the configuration " + settings.config_path +
                   " names no test module: add them under [Quorvel.Modules]");
      return kExitSetup;
    }
    if (cache != nullptr) {
      cache->UseModuleVersions(facts.module_versions);
      // Filled by position, from the modules that were really loaded: the key and run options that
      // find the set-up again, the fingerprint, then the module folders and modules. run_options
      // is part of the fingerprint as well, so runs with other archive limits do not share
      // verdicts.
      const CheckSetup found{
          config_key, run_options,
          CheckFingerprint(settings.config_path, facts.modules) + run_options,
          facts.module_dirs, facts.modules};
      if (!cwd_error) cache->RememberSetup(found);
      // A difference means the first lookup had no fingerprint or an outdated one, so its verdicts
      // are replaced. When both agree they stand, which spares a second pass that with --verify
      // would read the files again.
      if (found.fingerprint != fingerprint) {
        cache->UseFingerprint(found.fingerprint);
        setup.cache_verdicts = LookUpCache(setup.items, cache.get(), lookup);
      }
    }
  }

  setup.cache = cache.get();
  setup.summary_style.cache = cache != nullptr;
  setup.summary_style.verify = cache != nullptr && options.verify;
  // Digests are needed by either consumer, so --write-digests works without a cache too.
  setup.take_digests = cache != nullptr || digests_file != nullptr;
  setup.show_progress = ::isatty(STDERR_FILENO) != 0;

  // The status is held back until the outputs are known to be written: a failed digests file or
  // report turns even a clean result into kExitSetup.
  const int status = RunChecks(setup);
  // Workers end, modules are released. Each worker takes a while to wind
  // down, so they do it side by side.
  if (options.isolate) {
    // Each thread holds a reference to its own element of the vector, so the vector must not
    // change size until all have been joined. The clear below then removes the emptied pointers;
    // without --isolate it is what releases the checkers, one after the other.
    std::vector<std::thread> releases;
    for (std::unique_ptr<Engine>& engine : setup.engines) {
      releases.emplace_back([&engine] { engine.reset(); });
    }
    for (std::thread& release : releases) release.join();
  }
  setup.engines.clear();
  if (digests_file != nullptr &&
      !WriteDigests(setup.items, setup.digests, options.write_digests,
                    digests_file.get())) {
    return kExitSetup;
  }
  // Asked last, when nothing more is written to the report, because a buffered stream may hide a
  // failed write until it is flushed.
  const std::string write_error = ReportWriteError(setup.report_stream);
  if (!write_error.empty()) {
    PrintProblem("cannot write the report: " + write_error);
    return kExitSetup;
  }
  return status;
}

}  // namespace

// glibc raises its threshold for serving an allocation from fresh pages each
// time such a block is freed, so that after one file's large decoder buffers
// the next file's come from the heap and stay there when freed: a checker's
// memory would then grow with the largest files it has met. A fixed
// threshold gives every large buffer back when it is freed.
void KeepLargeBlocksReturnable() {
#ifdef M_MMAP_THRESHOLD
  // 1 MiB, or 1048576 bytes. Setting any value also switches off glibc's own adjustment, and it
  // should happen before the large allocations begin, which is why Main calls this early.
  constexpr int kLargeBlockBytes = 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
}

// The standard descriptors are secured before anything else can open a file. Then the subcommands
// are tried, the parser runs, and a worker or generator request branches off before Run.
int Main(int argc, char** argv) {
  KeepStandardDescriptorsOpen();
  KeepLargeBlocksReturnable();
  // Subcommands are recognised only as the first argument, before the parser exists; a file called
  // merge can be tested as ./merge. The shifted argv makes the subcommand's name its argv[0].
  if (argc > 1 && std::strcmp(argv[1], "merge") == 0) {
    return MergeMain(argc - 1, argv + 1, DefaultConfigPath(ProgramPath()));
  }
  if (argc > 1 && std::strcmp(argv[1], "show") == 0) {
    return ShowMain(argc - 1, argv + 1);
  }
  // Must outlive app, which keeps references to these fields and is still used after parsing for
  // the counts and the generated manual.
  Options options;
  CLI::App app(
      "Checks files with the test modules of a Quorvel "
      "configuration and reports what they find.",
      "quorvel");
  app.footer(kExitStatusHelp);
  app.add_option("PATH", options.paths,
                 "files to test, and directories whose files are tested "
                 "(recursively, in name order)");
  CLI::Option* files_from =
      app.add_option("--files-from", options.files_from,
                     "also test the files and directories listed in FILE, "
                     "one a line ('-' for standard input)")
          ->type_name("FILE");
  app.add_flag("-0,--null", options.null_separated,
               "names in the --files-from list end with NUL, not newline")
      ->needs(files_from);
  app.add_option("-c,--config", options.config, "the configuration file")
      ->type_name("FILE");
  CLI::Option* into_archives = app.add_flag(
      "--into-archives", options.into_archives,
      "also test each member of the archives that a module reads with the "
      "other modules, as a file named ARCHIVE/MEMBER");
  // The default in the help text repeats the initialiser of Options::archive_depth; change the two
  // together.
  app.add_option("--archive-depth", options.archive_depth,
                 "with --into-archives, the levels of archives inside "
                 "archives opened (default 3)")
      ->type_name("N")
      ->check(CLI::Range(1, 64))
      ->needs(into_archives);
  // With false, the size suffixes count in 1024s with or without the "i": both 256KB and 256KiB
  // mean 262144 bytes. The transform rewrites the text before it is converted to a number.
  app.add_option("--max-member-size", options.max_member_size,
                 "with --into-archives, the bytes of members held in memory "
                 "at a time by one job, nested members included (default "
                 "256MiB); larger ones are checked by the module that reads "
                 "their archive only")
      ->type_name("BYTES")
      ->transform(CLI::AsSizeValue(false))
      ->needs(into_archives);
  app.add_flag("--full", options.full_test,
               "ask the modules for a full test instead of a partial one "
               "(MediaCheck's partial test reads every packet and decodes "
               "the first and last PartialSeconds of each stream; the full "
               "one decodes everything)");
  app.add_flag("--identify", options.identify,
               "print each file's type instead of testing it");
  CLI::Option* output =
      app.add_option("-o,--output", options.output, "write the report to FILE")
          ->type_name("FILE");
  app.add_flag("--append", options.append,
               "add to the report file instead of replacing it")
      ->needs(output);
  app.add_option("--format", options.format,
                 "text: the report as the configuration formats it; jsonl: "
                 "one JSON object per file, then a summary record; csv: "
                 "one row per file (path, outcome, errors, warnings, type, "
                 "first problem, size, modified)")
      ->check(CLI::IsMember({"text", "jsonl", "csv"}));
  // The range is applied only to a value that was given, not to the default taken from the
  // processor count.
  app.add_option("-j,--jobs", options.jobs,
                 "files tested at once (default: the number of processors)")
      ->check(CLI::Range(1u, 1024u));
  app.add_flag("--follow-symlinks", options.follow_symlinks,
               "follow symbolic links found inside directories");
  app.add_flag("--warnings-as-errors", options.warnings_as_errors,
               "count warnings as errors for the exit status and summary");
  // A callback in place of a bound string keeps three cases apart: no option leaves trace_file
  // unset, "" sets it to empty, and a name sets it to a path.
  app.add_option(
         "--trace",
         [&options](const CLI::results_t& values) {
           // Taken from the current folder now, so that workers agree; the
           // library forms the path itself when this cannot.
           std::error_code ignored;
           const std::filesystem::path full =
               values.back().empty()
                   ? std::filesystem::path()
                   : std::filesystem::absolute(values.back(), ignored);
           // full is empty both for "" and when the path could not be made absolute; either way
           // the text is passed on as the user wrote it.
           options.trace_file = full.empty() ? values.back() : full.string();
           return true;
         },
         "write the library's trace of every step to FILE for this run "
         "(\"\" for none), instead of the configuration's TraceFile")
      ->type_name("FILE")
      ->expected(1);
  app.add_option("--cache", options.cache,
                 "remember outcomes in the SQLite database FILE and skip "
                 "files unchanged since a clean check")
      ->type_name("FILE");
  app.add_flag("--cache-trust-shared", options.cache_trust_shared,
               "use a --cache that another user owns or others may write "
               "(whoever can write it decides what is skipped)");
  // needs() looks the name up at once and throws if it is unknown, so --cache must be registered
  // above this line.
  app.add_flag("--verify", options.verify,
               "with --cache, read each file unchanged since a clean check "
               "and compare its content's digest instead of skipping it: "
               "another digest is reported as damage and the file is "
               "tested again")
      ->needs("--cache");
  app.add_option("--recheck-after", options.recheck_after,
                 "with --cache, test again the files whose last clean check "
                 "is older than AGE (90d, 12h, 30m, 45s), whatever the cache "
                 "says")
      ->type_name("AGE")
      ->needs("--cache");
  app.add_option("--write-digests", options.write_digests,
                 "write the XXH3-128 digest of each file tested or known to "
                 "the cache to FILE, as xxh128sum lines (xxh128sum -c FILE "
                 "checks them)")
      ->type_name("FILE");
  CLI::Option* isolate =
      app.add_flag("--isolate", options.isolate,
                   "run the checkers in worker processes: a module that "
                   "crashes or hangs fails one file, not the run");
  app.add_option("--timeout", options.timeout_seconds,
                 "with --isolate, the time allowed for one file "
                 "(default 60)")
      ->type_name("SECONDS")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // The first two tests refuse text without a number and text with something after it,
            // such as "60s". NaN fails the comparisons and infinity exceeds the upper bound. An
            // empty result accepts the value; other text is the error shown.
            if (end != text.c_str() && *end == '\0' &&
                value >= kMinTimeoutSeconds && value <= kMaxTimeoutSeconds) {
              return "";
            }
            char range[96];
            std::snprintf(range, sizeof range,
                          "from %g to %g seconds (one week)",
                          kMinTimeoutSeconds, kMaxTimeoutSeconds);
            return "the time allowed for one file is " + std::string(range) +
                   ", not " + text;
          },
          ""))
      ->needs(isolate);
  CLI::Option* shard =
      app.add_option("--shard", options.shard,
                     "test only the K-th of N shares of the files (by a "
                     "hash of each path below its named directory), or "
                     "the share a Slurm array, Kubernetes Indexed Job or "
                     "GNU parallel task was given: auto")
          ->type_name("K/N|auto");
  app.add_option("--shard-count", options.shard_count,
                 "with --shard auto, the number of shards when the engine "
                 "does not say (Kubernetes, GNU parallel)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1000000u))
      ->needs(shard);
  // Without allow_extra_args(false) a list option goes on taking arguments, so in "--exclude *.tmp
  // photos" the folder would become a second pattern instead of an input.
  app.add_option("--exclude", options.exclude,
                 "leave out the files and folders whose path below a named "
                 "folder matches PATTERN (* and ?, any letter case); "
                 "repeatable")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  app.add_option("--include", options.include,
                 "take only the files whose path below a named folder "
                 "matches PATTERN; repeatable")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  CLI::Option* quiet =
      app.add_flag("-q,--quiet", options.quiet,
                   "one line per damaged, unreadable or untested file "
                   "(path, verdict, first problem), then the summary");
  app.add_flag("--only-problems", options.only_problems,
               "the report of the damaged, unreadable and untested files "
               "only")
      ->excludes(quiet);
  app.add_option("--color", options.color,
                 "verdicts in colour: auto (on a terminal, unless NO_COLOR "
                 "is set), always or never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  app.add_flag("--list-types", options.list_types,
               "list the modules of the configuration, the file patterns "
               "each one tests and the files ignored");
  app.add_flag("--version", options.version,
               "print the program's version and the modules of the "
               "configuration");
  // The empty group keeps this and the next two options out of the help: they are interfaces for
  // programs, not for a user's checks.
  app.add_option("--worker-process", options.worker_parent)->group("");
  app.add_flag("--plain-messages", options.plain_messages)->group("");
  app.add_option("--generate", options.generate)
      ->group("")
      ->check(CLI::IsMember({"man", "bash", "zsh", "fish"}));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help arrives here as an exception too, and app.exit prints its text and returns 0. The
    // parser's other codes are folded into kExitSetup, so they cannot be mistaken for the statuses
    // that the help describes.
    const int status = app.exit(error);
    return status == 0 ? kExitClean : kExitSetup;
  }
  options.jobs_given = app.count("--jobs") > 0;
  options.recheck_given = app.count("--recheck-after") > 0;
  // Tested by the option's presence, not by its value. The settings are filled by position, with
  // three booleans side by side, so a changed order of fields would compile and give the worker
  // another kind of test. The configuration is used as given, without Run's fallback to the
  // default path.
  if (app.count("--worker-process") > 0) {
    return RunWorkerProcess(
        {options.config, options.full_test, options.identify,
         options.plain_messages, MemberSettings(options), options.trace_file},
        options.worker_parent);
  }
  if (!options.generate.empty()) {
    // Stands after all options have been registered, because the text is made from the finished
    // parser.
    std::fputs(GenerateManual(app, options.generate).c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitClean : kExitSetup;
  }
  return Run(options);
}

}  // namespace quorvel_cli

// Only the character type is taken from the environment. With the whole locale, a decimal comma
// would make strtod stop at the point in "--timeout 0.5", and the value would be refused.
int main(int argc, char** argv) {
  // Names print in the user's character set; numbers stay in the C locale.
  setlocale(LC_CTYPE, "");
  return quorvel_cli::Main(argc, argv);
}
