// The configured test modules: the registry of modules and file patterns,
// their loading in name order and their release in the reverse order.
#ifndef QUORVEL_LOADER_MODULE_SET_H_
#define QUORVEL_LOADER_MODULE_SET_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "loader/test_module.h"
#include "quorvel.h"
#include "report/trace_log.h"

namespace qv {

// Where loading finds the module file name: the first of directories that
// holds a plain file of that name; false when none does.
bool FindModuleFile(const std::string& name,
                    const std::vector<std::string>& directories,
                    std::string* full_path);

class CModuleSet {
 public:
  using ModuleMap = std::map<std::string, CTestModule, NoCaseLess>;
  using PatternMap =
      std::map<std::string, std::set<std::string, NoCaseLess>, NoCaseLess>;

  CModuleSet() = default;
  // Releases the modules in descending name order, which the map's own
  // destruction does not promise.
  ~CModuleSet();
  CModuleSet(const CModuleSet&) = delete;
  CModuleSet& operator=(const CModuleSet&) = delete;

  void Register(const std::string& name,
                const std::vector<std::string>& patterns,
                const TraceWriter& trace);
  // Finds, loads, creates and initialises every registered module, in name
  // order, searching directories. Before each Init, *section becomes the
  // module's section name, which config's lookups read. 0, or the platform
  // code of the first failure (with the last error saved).
  int32_t Load(const std::vector<std::string>& directories, TOConfig* config,
               std::string* section, const TraceWriter& trace);

  const ModuleMap& modules() const { return modules_; }
  const PatternMap& pattern_modules() const { return pattern_modules_; }

 private:
  ModuleMap modules_;
  PatternMap pattern_modules_;
};

}  // namespace qv

#endif  // QUORVEL_LOADER_MODULE_SET_H_
