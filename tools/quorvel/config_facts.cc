/*
 * Writes a configuration's modules as lines of text, digests them with the configuration file, and
 * decides from both whether a stored set-up still holds. ConfirmedFingerprint first compares the
 * stored lines with those found now, and only when they match does CheckFingerprint read the
 * configuration and look up each module file. The line format is shared by all of these, so
 * changing it in ModuleLines changes the fingerprints and the comparison too.
 */
#include "config_facts.h"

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
  // Without the byte added after each field, "ab" then "c" would feed the same bytes as "a" then
  // "bc".
  void Add(const std::string& bytes) {
    for (const unsigned char c : bytes) {
      value_ = (value_ ^ c) * 0x100000001b3ULL;
    }
    value_ = (value_ ^ 0xff) * 0x100000001b3ULL;  // ends the field
  }
  std::string Hex() const {
    // Sixteen hex digits, zero-padded, and the terminating null.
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

// Empty lines count as items: "a\n\nb\n" gives "a", "" and "b". Text after the last "\n" is not
// returned.
std::vector<std::string> ListItems(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    items.push_back(text.substr(start, end - start));
  }
  return items;
}

namespace {

// NAME<tab>TEXT lines of the modules that text_of gives a line for.
template <typename TextOf>
std::string ModuleLines(const ConfigFacts& facts, TextOf text_of) {
  std::string lines;
  for (const ModuleFacts& module : facts.modules) {
    // Null leaves the module out, while a pointer to an empty string still gives a line, with
    // nothing after the tab.
    const std::string* text = text_of(module);
    if (text != nullptr) lines += module.name + "\t" + *text + "\n";
  }
  return lines;
}

}  // namespace

std::string LoadedModuleLines(const ConfigFacts& facts) {
  return ModuleLines(facts, [](const ModuleFacts& module) {
    return module.path.empty() ? nullptr : &module.path;
  });
}

// A module found nowhere keeps its line, so the text then differs from the loaded lines of a
// set-up that had it.
std::string FoundModuleLines(const ConfigFacts& facts) {
  return ModuleLines(
      facts, [](const ModuleFacts& module) { return &module.found_path; });
}

std::string ModuleVersionLines(const ConfigFacts& facts) {
  return ModuleLines(facts, [](const ModuleFacts& module) {
    return module.path.empty() ? nullptr : &module.version;
  });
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
    // Splits at the first tab, so a path may hold tabs itself. Without a tab, npos + 1 wraps to 0
    // and the whole line is the path.
    const std::string path = line.substr(line.find('\t') + 1);
    host::FileFacts st;
    // A file that cannot be looked up adds only its line, so its size and time appearing later
    // change the digest.
    if (host::PathFacts(path, &st) != 0) continue;
    digest.Add(std::to_string(st.size) + ":" +
               std::to_string(host::WholeSeconds(st.mtime_ns)) + "." +
               std::to_string(host::NanosecondsPart(st.mtime_ns)));
  }
  return digest.Hex();
}

// Compares the whole text, so the order of the modules counts as well. A stored set-up without
// modules never matches, even when module_files is empty too.
bool SameModulesWouldBeFound(const CheckSetup& setup,
                             const std::string& module_files) {
  return !setup.modules.empty() && setup.modules == module_files;
}

std::string ConfirmedFingerprint(const CheckSetup& stored,
                                 const std::string& config_path,
                                 const std::string& module_files) {
  if (!SameModulesWouldBeFound(stored, module_files)) return "";
  // The options come from the stored set-up itself, so a match says nothing about whether the
  // present run's options are the same.
  const std::string fingerprint =
      CheckFingerprint(config_path, stored.modules) + stored.options;
  return fingerprint == stored.fingerprint ? fingerprint : "";
}

}  // namespace quorvel_cli
