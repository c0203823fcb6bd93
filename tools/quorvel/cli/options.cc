/*
 * Declares the main command's options on a CLI11 app, binds them to the fields of an Options, and
 * derives the archive-member settings from the result. AddOptions must run before the parse, which
 * then fills the fields and applies the checks and dependencies declared here; a breach is a
 * ParseError, which Main turns into the set-up exit status. MemberSettings is meant for the time
 * after the parse, and MembersFingerprint puts its result into words. The names, type names and
 * descriptions also feed --help, the manual page and the completions.
 */
#include "cli/options.h"

#include "report/report_formats.h"

namespace quorvel_cli {

namespace {

// The time one file may take with --isolate: long enough for a worker to
// start, short enough for the wait to be measured in milliseconds.
constexpr double kMinTimeoutSeconds = 0.1;
// 604800 seconds; the message of the --timeout check calls this limit one week, so change both
// together.
constexpr double kMaxTimeoutSeconds = 7 * 24 * 3600;

// Shown as the footer of --help and, unfilled, under NOTES in the manual page, so the line breaks
// and the indentation here are what the reader sees.
constexpr char kExitStatusHelp[] =
    "Exit status:\n"
    "  0  nothing was found\n"
    "  1  a file had errors (or warnings, with --warnings-as-errors), could\n"
    "     not be read, or could not be tested\n"
    "  2  a name given is not there (no such file or folder), a usage\n"
    "     error, a checker or the report output could not be set up, or a\n"
    "     test module ended the program during the run\n"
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

}  // namespace

// The app keeps references to the fields of options_out, so that object must outlive the parse. A
// field whose option is not given keeps its initial value; the defaults named in the descriptions
// are just words and must be kept equal to those values.
void AddOptions(CLI::App& app, Options* options_out) {
  Options& options = *options_out;
  app.footer(kExitStatusHelp);
  // Options are written as on every system: "/Music" is a path, on Windows
  // too.
  app.allow_windows_style_options(false);
  // A name without dashes makes a positional, and the vector lets it repeat. It is not marked as
  // required, so the parser accepts a line without it, such as one with --files-from or --version.
  app.add_option("PATH", options.paths,
                 "files to test, and directories whose files are tested "
                 "(recursively, in name order)");
  // The type name FILE is also what makes the completion scripts offer file names; another word
  // would lose that. The pointer is kept for needs() below.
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
  app.add_option("--archive-depth", options.archive_depth,
                 "with --into-archives, the levels of archives inside "
                 "archives opened (default 3)")
      ->type_name("N")
      ->check(CLI::Range(1, 64))
      ->needs(into_archives);
  // The false makes KB count 1024 bytes like KiB, so 256MB and 256MiB both give 268435456. As a
  // transform it replaces the text with the number before the field is filled.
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
  app.add_flag("--by-content", options.by_content,
               "test a file whose name no module's patterns claim with the "
               "module that recognises its content (as --identify does); "
               "the report names the module and what it took the file for");
  CLI::Option* output =
      app.add_option("-o,--output", options.output, "write the report to FILE")
          ->type_name("FILE");
  app.add_flag("--append", options.append,
               "add to the report file instead of replacing it")
      ->needs(output);
  // IsMember describes its set as "{a,b}" in the type name, and from there manual.cc takes the
  // choices for the page and the completions.
  app.add_option("--format", options.format, ReportFormatHelp())
      ->check(CLI::IsMember(ReportFormatNames()));
  // Main looks up "--jobs" by name to set jobs_given, and "--recheck-after" likewise. Rename them
  // in both places, since CLI11 throws when asked to count an unknown option.
  app.add_option("-j,--jobs", options.jobs,
                 "files tested at once (default: the number of processors)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1024u));
  app.add_flag("--follow-symlinks", options.follow_symlinks,
               "follow symbolic links found inside directories");
  app.add_flag("--warnings-as-errors", options.warnings_as_errors,
               "count warnings as errors for the exit status and summary");
  // A callback instead of a bound field, as the value is changed on the way in. The capture refers
  // to the caller's Options, so it stays valid after this function returns.
  app.add_option(
         "--trace",
         [&options](const CLI::results_t& values) {
           // Taken from the current folder now, so that workers agree; the
           // library forms the path itself when this cannot.
           std::error_code ignored;
           // An empty value skips absolute() and stays empty. The overload with an error code
           // reports a failure as an empty path and not as an exception in the middle of the
           // parse.
           const std::filesystem::path full =
               values.back().empty()
                   ? std::filesystem::path()
                   : std::filesystem::absolute(values.back(), ignored);
           // An empty path means that there was nothing to make absolute or that it failed, and
           // the text is kept as given. From /data, "trace.log" becomes "/data/trace.log".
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
  // needs() with a name looks the option up at once, so --cache must be declared before this.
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
            // The whole text must be a number: "" and "abc" leave end at the start, and "60s"
            // leaves it at the s. NaN fails both comparisons. The point is the decimal sign
            // whatever the user's locale, since main sets LC_CTYPE alone. An empty return accepts
            // the value.
            if (end != text.c_str() && *end == '\0' &&
                value >= kMinTimeoutSeconds && value <= kMaxTimeoutSeconds) {
              return "";
            }
            char range[96];
            // Gives "from 0.1 to 604800 seconds (one week)", well within the 96 bytes. %g has six
            // digits, so a limit of a million or more would print in exponent form.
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
  // needs() asks for --shard with any value, not for auto in particular.
  app.add_option("--shard-count", options.shard_count,
                 "with --shard auto, the number of shards when the engine "
                 "does not say (Kubernetes, GNU parallel)")
      ->type_name("N")
      ->check(CLI::Range(1u, 1000000u))
      ->needs(shard);
  app.add_option("--run-id", options.run_id,
                 "with --shard, the run the shard belongs to, recorded in "
                 "its summary so that the merge refuses shards of other "
                 "runs (default: QUORVEL_RUN_ID, else Slurm's "
                 "SLURM_ARRAY_JOB_ID); give the first run's id to a re-run")
      ->type_name("ID")
      ->needs(shard);
  app.add_flag("--exit-zero-when-complete", options.exit_zero_when_complete,
               "exit 0 when every file was checked, damage found or not "
               "(the verdict stays in the report's summary), so that a "
               "cluster engine marks only a shard that did not finish as "
               "failed");
  // One pattern for each use of the option. Without allow_extra_args(false) the vector would go on
  // taking words, and in "--exclude Podcasts ~/Music" the folder would become a second pattern.
  app.add_option("--exclude", options.exclude,
                 "leave out the files and folders below a named folder that "
                 "PATTERN matches, in the syntax of .gitignore: a bare name "
                 "at any depth, one with a / from the named folder, a "
                 "trailing / for folders only, * ? [a-z] ** {a,b} and ! to "
                 "take back; any letter case; repeatable")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  app.add_option("--exclude-from", options.exclude_from,
                 "leave out what the patterns of FILE match, one a line as "
                 "in a .quorvelignore file; repeatable")
      ->type_name("FILE")
      ->allow_extra_args(false);
  app.add_option("--include", options.include,
                 "take only the files below a named folder that PATTERN "
                 "matches (or a folder they are in), in the syntax of "
                 "--exclude; repeatable")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  app.add_flag("--no-ignore-files", options.no_ignore_files,
               "read no .quorvelignore file: each one otherwise leaves out "
               "what its patterns match below its own folder, the nearest "
               "file having the last word");
  CLI::Option* quiet =
      app.add_flag("-q,--quiet", options.quiet,
                   "one line per damaged, warned, unreadable or untested "
                   "file (path, verdict, first problem), then the summary");
  // The exclusion works both ways: giving this with -q is a usage error in either order.
  app.add_flag("--only-problems", options.only_problems,
               "the report of the damaged, warned, unreadable and untested "
               "files only")
      ->excludes(quiet);
  app.add_flag("--hide-warnings", options.hide_warnings,
               "leave the files with warnings only out of what -q and "
               "--only-problems list");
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
  // The empty group hides these two from --help, and Entries leaves them out of the manual page
  // and the completions. Main tests for --worker-process first, so it wins over --generate.
  app.add_option("--worker-process", options.worker_parent)->group("");
  app.add_option("--generate", options.generate)
      ->group("")
      ->check(CLI::IsMember({"man", "bash", "zsh", "fish"}));
}

std::string MembersFingerprint(const std::optional<MemberOptions>& members) {
  if (!members) return "";
  // Depth 3 and 268435456 bytes give " into-archives 3 268435456". Both numbers are in the text,
  // so settings that differ in either one give different texts.
  return " into-archives " + std::to_string(members->depth) + " " +
         std::to_string(members->max_member_size);
}

std::optional<MemberOptions> MemberSettings(const Options& options) {
  // No value means that archives are not opened. Depth and size count just with --into-archives,
  // which the parser also demands when either is given.
  if (!options.into_archives) return std::nullopt;
  MemberOptions members;
  members.depth = options.archive_depth;
  members.max_member_size = options.max_member_size;
  return members;
}

}  // namespace quorvel_cli
