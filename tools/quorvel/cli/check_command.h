// The check command: the files named checked (or identified) by the
// engines of a configuration and reported; --list-types and --version.
#ifndef QUORVEL_TOOLS_QUORVEL_CLI_CHECK_COMMAND_H_
#define QUORVEL_TOOLS_QUORVEL_CLI_CHECK_COMMAND_H_

#include <string>

#include "cli/options.h"

namespace quorvel_cli {

// The exit status of the run that options describe.
int CheckCommand(const Options& options);

// This program's file, "" when the system does not tell.
std::string ProgramPath();
// The default configuration, ../share/quorvel/quorvel.ini beside program's
// folder.
std::string DefaultConfigPath(const std::string& program);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CLI_CHECK_COMMAND_H_
