/*
 * Copies a configuration line by line, emptying the entries under the module section's header
 * until another header follows.
 */
#include "config_text.h"

#include <algorithm>
#include <cctype>

namespace quorvel_cli {

namespace {

// Trimming "\r" too lets a header in a file with CRLF line ends still end in "]".
std::string Trimmed(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

bool IsModuleSection(const std::string& name) {
  static const std::string kModules = "quorvel.modules";
  return name.size() == kModules.size() &&
         std::equal(name.begin(), name.end(), kModules.begin(),
                    [](char a, char b) {
                      // Only the character from the file is lowered, so kModules must stay in
                      // lower case.
                      return std::tolower(static_cast<unsigned char>(a)) == b;
                    });
}

}  // namespace

std::string WithoutModules(std::istream& config, bool* names_a_module) {
  *names_a_module = false;
  std::string text;
  std::string line;
  bool in_modules = false;
  while (std::getline(config, line)) {
    const std::string trimmed = Trimmed(line);
    if (trimmed.size() >= 2 && trimmed.front() == '[' &&
        trimmed.back() == ']') {
      in_modules = IsModuleSection(trimmed.substr(1, trimmed.size() - 2));
    } else if (in_modules && !trimmed.empty() && trimmed[0] != ';') {
      line.clear();
      *names_a_module = true;
    }
    text += line;
    // getline reaches the end of the stream on a last line without a newline, so none is added
    // there.
    if (!config.eof()) text += '\n';
  }
  return text;
}

}  // namespace quorvel_cli
