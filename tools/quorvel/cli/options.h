// The program's options: what the command line sets, and the one table that
// declares them (for parsing, --help, the manual page and the completions).
#ifndef QUORVEL_TOOLS_QUORVEL_CLI_OPTIONS_H_
#define QUORVEL_TOOLS_QUORVEL_CLI_OPTIONS_H_

#include <sys/types.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive_members.h"

namespace quorvel_cli {

struct Options {
  std::vector<std::string> paths;
  std::string files_from;
  bool null_separated = false;
  std::string config;
  bool full_test = false;
  bool identify = false;
  bool by_content = false;
  std::string output;
  bool append = false;
  std::string format = "text";
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  bool jobs_given = false;
  bool follow_symlinks = false;
  bool warnings_as_errors = false;
  std::string cache;
  bool cache_trust_shared = false;
  bool verify = false;
  std::string recheck_after;
  bool recheck_given = false;
  std::string write_digests;
  bool isolate = false;
  double timeout_seconds = 60;
  std::string shard;
  uint32_t shard_count = 0;
  std::string run_id;
  bool exit_zero_when_complete = false;
  pid_t worker_parent = 0;  // --worker-process: the program's process id
  std::vector<std::string> exclude;
  std::vector<std::string> include;
  std::vector<std::string> exclude_from;
  bool no_ignore_files = false;
  bool quiet = false;
  bool only_problems = false;
  bool hide_warnings = false;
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

// Declares every option of quorvel on app, each writing into *options.
void AddOptions(CLI::App& app, Options* options);

// --into-archives and its limits as the checkers take them.
std::optional<MemberOptions> MemberSettings(const Options& options);
// A cache of runs that looked inside archives is not one of runs that did
// not, nor of runs with other limits.
std::string MembersFingerprint(const std::optional<MemberOptions>& members);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CLI_OPTIONS_H_
