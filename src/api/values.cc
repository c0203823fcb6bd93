// The named facts that hosts read with QVGetValue.
#include <string>
#include <vector>

#include "api/checker.h"
#include "loader/module_set.h"
#include "platform/platform.h"

namespace qv {

namespace {

// An array, not a pointer, so that sizeof less the terminating null gives the prefix length, 7.
constexpr char kConfigPrefix[] = "config.";

// Ends every item with a newline, the last one too; an empty list gives an empty text.
std::string Lines(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += item + "\n";
  return text;
}

}  // namespace

// Follows the order of NamedModules, not that of the map. A named module absent from
// ModuleSet.modules() still gets its entry, with path, revision and version left as ModuleFacts
// initialises them.
std::vector<ModuleFacts> CQuorveler::ModulesInLoadOrder() const {
  std::vector<ModuleFacts> facts;
  for (const std::string& name : NamedModules) {
    ModuleFacts module;
    module.name = name;
    FindModuleFile(name, ModuleDirs, &module.found_path);
    const auto loaded = ModuleSet.modules().find(name);
    if (loaded != ModuleSet.modules().end()) {
      module.path = loaded->second.path();
      module.revision = loaded->second.revision();
      module.version = loaded->second.version();
    }
    // Turns the pattern-to-modules relation round for this one module; its patterns come in the
    // order of pattern_modules().
    for (const auto& [pattern, module_names] : ModuleSet.pattern_modules()) {
      if (module_names.count(name) != 0) module.patterns.push_back(pattern);
    }
    facts.push_back(std::move(module));
  }
  return facts;
}

// A known name returns true even when its text comes out empty. False is kept for unknown names,
// which Value answers with a null pointer.
bool CQuorveler::ConfigValue(const std::string& name, std::string* text) const {
  text->clear();
  // NAME<tab>TEXT lines of the modules, from their facts.
  const auto module_lines = [this](auto line_of) {
    for (const ModuleFacts& module : ModulesInLoadOrder()) {
      line_of(module);
    }
  };
  if (name == "config.modules") {
    module_lines([text](const ModuleFacts& module) {
      if (!module.path.empty())
        *text += module.name + "\t" + module.path + "\n";
    });
  } else if (name == "config.module-patterns") {
    // One line per pattern, so a module's name may repeat, and a module without patterns has no
    // line.
    module_lines([text](const ModuleFacts& module) {
      for (const std::string& pattern : module.patterns) {
        *text += module.name + "\t" + pattern + "\n";
      }
    });
  } else if (name == "config.module-revisions") {
    module_lines([text](const ModuleFacts& module) {
      if (module.revision != 0) {
        *text += module.name + "\t" + std::to_string(module.revision) + "\n";
      }
    });
  } else if (name == "config.module-versions") {
    module_lines([text](const ModuleFacts& module) {
      if (!module.path.empty()) {
        *text += module.name + "\t" + module.version + "\n";
      }
    });
  } else if (name == "config.module-files") {
    // Unlike config.modules, this has a line for each named module, loaded or not, with the path
    // from the file search.
    module_lines([text](const ModuleFacts& module) {
      *text += module.name + "\t" + module.found_path + "\n";
    });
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
    // At most one line: the chosen entry and its content type, parted by a tab.
    const FileStatus& status = Run.file_status();
    *text = status.chosen_by_content.empty()
                ? ""
                : status.chosen_by_content + "\t" + status.content_type + "\n";
  } else {
    return false;
  }
  return true;
}

// The cached texts keep the returned pointers valid: a std::map does not move its nodes when
// others are added, so a pointer lasts until its own entry is erased or changed. A cached text is
// not worked out again, so changed facts show only after the entry is dropped.
const char* CQuorveler::Value(const std::string& name) {
  // The formats may change until QVDelete; both answers are constants.
  if (name == "config.running-counters") {
    return UsesRunningCounters() ? "1" : "0";
  }
  if (name == "library.version") return QUORVEL_LIBRARY_VERSION;
  // Only while the writer takes a line: the entry's own texts.
  if (name == "line.message" || name == "line.module") {
    const ReportEntry* line = Run.line_in_writing();
    if (line == nullptr) return nullptr;
    // Both branches are lvalues, so no temporary string is made and the pointer refers to the
    // entry's own text.
    return (name == "line.message" ? line->Message : line->Module).c_str();
  }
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
