// The named facts that hosts read with QVGetValue.
#include <string>
#include <vector>

#include "api/checker.h"
#include "loader/module_set.h"
#include "platform/platform.h"

namespace qv {

namespace {

constexpr char kConfigPrefix[] = "config.";

std::string Lines(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += item + "\n";
  return text;
}

}  // namespace

bool CQuorveler::ConfigValue(const std::string& name, std::string* text) const {
  text->clear();
  if (name == "config.modules") {
    for (const auto& [module_name, module] : ModuleSet.modules()) {
      *text += module_name + "\t" + module.path() + "\n";
    }
  } else if (name == "config.module-patterns") {
    for (const auto& [module_name, module] : ModuleSet.modules()) {
      for (const auto& [pattern, module_names] : ModuleSet.pattern_modules()) {
        if (module_names.count(module_name) != 0) {
          *text += module_name + "\t" + pattern + "\n";
        }
      }
    }
  } else if (name == "config.module-revisions") {
    for (const auto& [module_name, module] : ModuleSet.modules()) {
      *text += module_name + "\t" + std::to_string(module.revision()) + "\n";
    }
  } else if (name == "config.module-versions") {
    for (const auto& [module_name, module] : ModuleSet.modules()) {
      *text += module_name + "\t" + module.version() + "\n";
    }
  } else if (name == "config.module-files") {
    for (const std::string& module_name : NamedModules) {
      std::string path;
      FindModuleFile(module_name, ModuleDirs, &path);
      *text += module_name + "\t" + path + "\n";
    }
  } else if (name == "config.module-dirs") {
    *text = Lines(ModuleDirs);
  } else if (name == "config.ignore-patterns") {
    *text = Lines(IgnorePatterns);
  } else if (name == "config.trace-file") {
    *text = Trace.path();
  } else {
    return false;
  }
  return true;
}

bool CQuorveler::FileValue(const std::string& name, std::string* text) const {
  if (name == "file.passed") {
    *text = Lines(Run.file_status().passed);
  } else if (name == "file.with-problems") {
    *text = Lines(Run.file_status().with_problems);
  } else if (name == "file.failed") {
    *text = Lines(Run.file_status().failed);
  } else if (name == "file.not-called") {
    *text = Lines(Run.file_status().not_called);
  } else if (name == "file.chosen-by-content") {
    const FileStatus& status = Run.file_status();
    *text = status.chosen_by_content.empty()
                ? ""
                : status.chosen_by_content + "\t" + status.content_type + "\n";
  } else {
    return false;
  }
  return true;
}

const char* CQuorveler::Value(const std::string& name) {
  // The formats may change until QVDelete; both answers are constants.
  if (name == "config.running-counters") {
    return UsesRunningCounters() ? "1" : "0";
  }
  if (name == "library.version") return QUORVEL_LIBRARY_VERSION;
  const bool config_value =
      name.compare(0, sizeof kConfigPrefix - 1, kConfigPrefix) == 0;
  std::map<std::string, std::string>& cache =
      config_value ? ConfigValues : FileValues;
  const auto cached = cache.find(name);
  if (cached != cache.end()) return cached->second.c_str();
  std::string text;
  const bool known =
      config_value ? ConfigValue(name, &text) : FileValue(name, &text);
  if (!known) return nullptr;
  return cache.emplace(name, std::move(text)).first->second.c_str();
}

}  // namespace qv
