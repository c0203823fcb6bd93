// Runs a program as a child process and collects what it printed and how
// it ended.
#ifndef QUORVEL_TESTS_TOOLS_COMMAND_RUNNER_H_
#define QUORVEL_TESTS_TOOLS_COMMAND_RUNNER_H_

#include <string>
#include <vector>

namespace qv::testing {

struct CommandResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 plus the signal that ended it
};

// argv[0] is the program's path. input is the child's standard input.
// With stderr_on_terminal the child's standard error is a pseudo-terminal.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::string& input = "",
                         bool stderr_on_terminal = false);

}  // namespace qv::testing

#endif  // QUORVEL_TESTS_TOOLS_COMMAND_RUNNER_H_
