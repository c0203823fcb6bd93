// quorvel show: the last known verdict of each file of a cache, read from
// the database without testing anything.
#ifndef QUORVEL_TOOLS_QUORVEL_SHOW_H_
#define QUORVEL_TOOLS_QUORVEL_SHOW_H_

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace quorvel_cli {

struct ShowOptions {
  std::string cache;
  std::vector<std::string> paths;
  bool only_problems = false;
  std::string format = "text";
};

// Names app "quorvel show" and declares its options, each writing into
// *options: for parsing, and for --help, the manual page and the
// completions of quorvel.
void AddShowOptions(CLI::App& app, ShowOptions* options);

// argv[0] is "show". Exit status 0 when every file listed was clean and is
// still there, 1 when one had errors or is gone, 2 when the cache cannot be
// read.
int ShowMain(int argc, char** argv);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_SHOW_H_
