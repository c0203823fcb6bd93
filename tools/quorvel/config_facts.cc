#include "config_facts.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/host.h"

namespace quorvel_cli {

namespace {

// FNV-1a, 64 bits: a change detector, not a defence against forgery.
class Digest {
 public:
  void Add(const std::string& bytes) {
    for (const unsigned char c : bytes) {
      value_ = (value_ ^ c) * 0x100000001b3ULL;
    }
    value_ = (value_ ^ 0xff) * 0x100000001b3ULL;  // ends the field
  }
  std::string Hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(value_));
    return text;
  }

 private:
  uint64_t value_ = 0xcbf29ce484222325ULL;
};

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::string> ListItems(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    items.push_back(text.substr(start, end - start));
  }
  return items;
}

std::vector<ModuleFacts> ModulesOf(const ConfigFacts& facts) {
  // NAME<tab>TEXT: the name, and the text after the first tab.
  const auto name_of = [](const std::string& entry) {
    return entry.substr(0, entry.find('\t'));
  };
  const auto text_of = [](const std::string& entry) {
    return entry.substr(entry.find('\t') + 1);
  };
  std::vector<ModuleFacts> modules;
  for (const std::string& line : ListItems(facts.modules)) {
    ModuleFacts module;
    module.name = name_of(line);
    module.path = line.substr(std::min(line.size(), module.name.size() + 1));
    module.revision = "?";
    for (const std::string& entry : ListItems(facts.module_revisions)) {
      if (name_of(entry) == module.name) module.revision = text_of(entry);
    }
    for (const std::string& entry : ListItems(facts.module_patterns)) {
      if (name_of(entry) == module.name) {
        module.patterns.push_back(text_of(entry));
      }
    }
    for (const std::string& entry : ListItems(facts.module_versions)) {
      if (name_of(entry) == module.name) module.version = text_of(entry);
    }
    modules.push_back(std::move(module));
  }
  return modules;
}

std::string CheckFingerprint(const std::string& config_path,
                             const std::string& modules) {
  Digest digest;
  digest.Add(QUORVEL_VERSION);
  digest.Add(ReadWholeFile(config_path));
  std::istringstream lines(modules);
  std::string line;
  while (std::getline(lines, line)) {
    digest.Add(line);
    const std::string path = line.substr(line.find('\t') + 1);
    host::FileFacts st;
    if (host::PathFacts(path, &st) != 0) continue;
    digest.Add(std::to_string(st.size) + ":" +
               std::to_string(host::WholeSeconds(st.mtime_ns)) + "." +
               std::to_string(host::NanosecondsPart(st.mtime_ns)));
  }
  return digest.Hex();
}

bool SameModulesWouldBeFound(const CheckSetup& setup,
                             const std::string& module_files) {
  return !setup.modules.empty() && setup.modules == module_files;
}

std::string ConfirmedFingerprint(const CheckSetup& stored,
                                 const std::string& config_path,
                                 const std::string& module_files) {
  if (!SameModulesWouldBeFound(stored, module_files)) return "";
  const std::string fingerprint =
      CheckFingerprint(config_path, stored.modules) + stored.options;
  return fingerprint == stored.fingerprint ? fingerprint : "";
}

}  // namespace quorvel_cli
