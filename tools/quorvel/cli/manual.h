// The manual page and the shell completions, made from the same option
// table that --help prints, so that they cannot drift apart from it.
#ifndef QUORVEL_TOOLS_QUORVEL_CLI_MANUAL_H_
#define QUORVEL_TOOLS_QUORVEL_CLI_MANUAL_H_

#include <CLI/CLI.hpp>
#include <string>

namespace quorvel_cli {

// what: "man" (roff for man(1)), "bash", "zsh" or "fish". Options of the
// hidden group (empty name) are left out.
std::string GenerateManual(const CLI::App& app, const std::string& what);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CLI_MANUAL_H_
