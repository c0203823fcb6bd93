// A run whose files are all cached clean, ignored or unreadable needs none
// of the modules, whose libraries take most of a short run to load. A
// checker of the configuration without its modules writes the same report
// header and footer, and ignores the same names, for a fraction of that.
#ifndef QUORVEL_TOOLS_QUORVEL_MODULELESS_H_
#define QUORVEL_TOOLS_QUORVEL_MODULELESS_H_

#include <memory>
#include <string>
#include <vector>

#include "checker.h"
#include "inputs.h"

namespace quorvel_cli {

// A checker of settings.config_path without its modules; null when it
// names no module or cannot be set up (the checker with modules then says
// why).
std::unique_ptr<Checker> CreateModulelessChecker(
    const CheckerSettings& settings);

// Whether a file of the list needs a module: one that is not known to be
// unreadable, not unchanged since a clean check (cached_clean, one flag per
// item) and neither ignored nor unreadable for the checker without modules.
// Stops at the first such file.
bool AnyFileNeedsModules(const std::vector<WorkItem>& items,
                         const std::vector<bool>& cached_clean,
                         Engine& moduleless);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_MODULELESS_H_
