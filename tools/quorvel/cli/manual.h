// The manual page and the shell completions, made from the same option
// table that --help prints, so that they cannot drift apart from it.
#ifndef QUORVEL_TOOLS_QUORVEL_CLI_MANUAL_H_
#define QUORVEL_TOOLS_QUORVEL_CLI_MANUAL_H_

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace quorvel_cli {

// The words of an option's value as --help and the manual show them: its
// type name ("FILE", "N") or its choices ("text|jsonl|csv"); "" for a flag.
std::string ValueWords(const CLI::Option& option);

// --help as prose: each option with the words of its value and its
// description, none of the parser's type, range or dependency tags; after
// the options, the commands (each app's name and the first sentence of its
// description), then the footer.
class ProseFormatter : public CLI::Formatter {
 public:
  explicit ProseFormatter(std::vector<const CLI::App*> commands = {})
      : commands_(std::move(commands)) {}
  std::string make_option_opts(const CLI::Option* option) const override;
  std::string make_footer(const CLI::App* app) const override;

 private:
  std::vector<const CLI::App*> commands_;
};

// what: "man" (roff for man(1)), "bash", "zsh" or "fish", for app and its
// commands (quorvel merge, quorvel show: apps named "quorvel NAME"). Options
// of the hidden group (empty name) are left out.
std::string GenerateManual(const CLI::App& app,
                           const std::vector<const CLI::App*>& commands,
                           const std::string& what);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CLI_MANUAL_H_
