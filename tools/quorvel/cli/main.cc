// quorvel: checks files with the test modules of a configuration: the
// process set-up, and the dispatch to the command asked for.
#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cache/show.h"
#include "cli/check_command.h"
#include "cli/manual.h"
#include "cli/options.h"
#include "cluster/merge.h"
#include "isolate/worker_process.h"
#include "platform/host.h"
#include "report/summary.h"

namespace quorvel_cli {

int Main(int argc, char** argv) {
  host::PrepareProcess();
  if (argc > 1 && std::strcmp(argv[1], "merge") == 0) {
    return MergeMain(argc - 1, argv + 1, DefaultConfigPath(ProgramPath()));
  }
  if (argc > 1 && std::strcmp(argv[1], "show") == 0) {
    return ShowMain(argc - 1, argv + 1);
  }
  Options options;
  CLI::App app(
      "Checks files with the test modules of a Quorvel "
      "configuration and reports what they find.",
      "quorvel");
  AddOptions(app, &options);
  // The commands, declared for --help, the manual page and the completions.
  MergeOptions merge_options;
  CLI::App merge;
  AddMergeOptions(merge, &merge_options);
  ShowOptions show_options;
  CLI::App show;
  AddShowOptions(show, &show_options);
  const std::vector<const CLI::App*> commands = {&merge, &show};
  app.formatter(std::make_shared<ProseFormatter>(commands));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? kExitClean : kExitSetup;
  }
  options.jobs_given = app.count("--jobs") > 0;
  options.recheck_given = app.count("--recheck-after") > 0;
  if (app.count("--worker-process") > 0) {
    CheckerSettings settings{options.config, options.full_test,
                             options.identify, MemberSettings(options),
                             options.trace_file};
    settings.by_content = options.by_content;
    return RunWorkerProcess(settings, options.worker_parent);
  }
  if (!options.generate.empty()) {
    std::fputs(GenerateManual(app, commands, options.generate).c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitClean : kExitSetup;
  }
  return CheckCommand(options);
}

}  // namespace quorvel_cli

// An exception that reaches here is a fault of the program: the runtime's
// report of it, and the abort, are the right end.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  // Names print in the user's character set; numbers stay in the C locale.
  setlocale(LC_CTYPE, "");
  std::vector<std::string> arguments = quorvel_cli::host::Arguments(argc, argv);
  std::vector<char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return quorvel_cli::Main(static_cast<int>(arguments.size()), pointers.data());
}
