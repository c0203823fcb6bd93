#include "moduleless.h"

namespace quorvel_cli {

std::unique_ptr<Checker> CreateModulelessChecker(
    const CheckerSettings& settings) {
  CheckerSettings moduleless = settings;
  moduleless.without_modules = true;
  // It only answers what needs no module, and leaves no trace.
  moduleless.trace_file = std::string();
  std::string ignored;
  std::unique_ptr<Checker> checker = Checker::Create(moduleless, &ignored);
  // Without modules the checker with them says what is wrong.
  if (checker != nullptr && FoundModuleLines(checker->Facts()).empty()) {
    return nullptr;
  }
  return checker;
}

bool AnyFileNeedsModules(const std::vector<WorkItem>& items,
                         const std::vector<bool>& cached_clean,
                         Engine& moduleless) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].problem.empty() || cached_clean[i]) continue;
    const Outcome outcome = moduleless.Check(items[i].path).outcome;
    if (outcome != Outcome::kIgnored && outcome != Outcome::kUnreadable) {
      return true;
    }
  }
  return false;
}

}  // namespace quorvel_cli
