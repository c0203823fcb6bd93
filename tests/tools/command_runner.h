// Runs a program as a child process and collects what it printed and how
// it ended.
#ifndef QUORVEL_TESTS_TOOLS_COMMAND_RUNNER_H_
#define QUORVEL_TESTS_TOOLS_COMMAND_RUNNER_H_

#include <sys/types.h>

#include <functional>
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
// while_running, when given, is called on a thread of its own with the
// child's process id while the output is collected (to signal the child).
// With stdout_on_terminal too, standard output is the same terminal, and
// what it printed is in err.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::string& input = "",
                         bool stderr_on_terminal = false,
                         const std::function<void(pid_t)>& while_running = {},
                         bool stdout_on_terminal = false);

// A file's modification time in UTC as the reports write it
// ("2027-01-02T13:26:16Z"); "?" when the file cannot be looked at.
std::string ModifiedUtc(const std::string& path);

}  // namespace qv::testing

#endif  // QUORVEL_TESTS_TOOLS_COMMAND_RUNNER_H_
