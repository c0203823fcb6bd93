#include "moduleless.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "config_text.h"

namespace quorvel_cli {

std::unique_ptr<Checker> CreateModulelessChecker(
    const CheckerSettings& settings) {
  std::ifstream config(settings.config_path, std::ios::binary);
  if (!config) return nullptr;
  bool names_a_module = false;
  const std::string text = WithoutModules(config, &names_a_module);
  // Without modules the checker with them says what is wrong.
  if (!names_a_module) return nullptr;
  const char* tmpdir = std::getenv("TMPDIR");
  std::string path =
      std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") +
      "/quorvel-config-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return nullptr;
  const bool written = ::write(fd, text.data(), text.size()) ==
                       static_cast<ssize_t>(text.size());
  ::close(fd);
  std::unique_ptr<Checker> checker;
  if (written) {
    CheckerSettings moduleless = settings;
    moduleless.config_path = path;
    // The copy's folder is not the configuration's: a relative TraceFile
    // would name a file there, beside other users' files. The copy only
    // answers what needs no module, and leaves no trace.
    moduleless.trace_file = std::string();
    std::string ignored;
    checker = Checker::Create(moduleless, &ignored);
  }
  ::unlink(path.c_str());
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
