#include "config_facts.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace quorvel_cli {

namespace {

namespace fs = std::filesystem;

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

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool SameIgnoringAsciiCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    const auto fold = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

// The settings of the configuration that the program reads itself. The
// checker judges the file's syntax and says what is wrong with it; this
// reader takes what it can of any text and never fails.
struct Settings {
  std::string mod_path = ".";
  std::vector<std::string> modules;  // the keys of [Quorvel.Modules]
  std::vector<std::string> report_formats;
};

Settings ReadSettings(const std::string& text) {
  Settings settings;
  std::istringstream lines(text);
  std::string line;
  std::string section;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, equals));
    if (SameIgnoringAsciiCase(section, "Quorvel") &&
        SameIgnoringAsciiCase(key, "ModPath")) {
      settings.mod_path = Trim(line.substr(equals + 1));
    } else if (SameIgnoringAsciiCase(section, "Quorvel.Modules")) {
      settings.modules.push_back(key);
    } else if (SameIgnoringAsciiCase(section, "Quorvel.Report")) {
      settings.report_formats.push_back(Trim(line.substr(equals + 1)));
    }
  }
  return settings;
}

// Walks a format as the checker expands it: "%", an optional "-", a width
// as strtol reads it, then the placeholder letter.
bool ShowsCounters(const std::string& format) {
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    size_t j = i + 1;
    if (j < format.size() && format[j] == '-') ++j;
    size_t digits = j;
    while (digits < format.size() &&
           std::isspace(static_cast<unsigned char>(format[digits]))) {
      ++digits;
    }
    if (digits < format.size() &&
        (format[digits] == '+' || format[digits] == '-')) {
      ++digits;
    }
    const size_t first_digit = digits;
    while (digits < format.size() &&
           std::isdigit(static_cast<unsigned char>(format[digits]))) {
      ++digits;
    }
    if (digits > first_digit) j = digits;
    if (j >= format.size()) return false;
    const char letter = format[j];
    if (letter == 'e' || letter == 'w' || letter == 'n') return true;
    i = j;
  }
  return false;
}

}  // namespace

bool ReportShowsCounters(const std::string& config_path) {
  const Settings settings = ReadSettings(ReadWholeFile(config_path));
  for (const std::string& format : settings.report_formats) {
    if (ShowsCounters(format)) return true;
  }
  return false;
}

bool NamesAModule(const std::string& config_path) {
  return !ReadSettings(ReadWholeFile(config_path)).modules.empty();
}

std::string CheckFingerprint(const std::string& config_path) {
  Digest digest;
  digest.Add(QUORVEL_VERSION);
  const std::string text = ReadWholeFile(config_path);
  digest.Add(text);

  const Settings settings = ReadSettings(text);
  const fs::path config_dir = fs::absolute(config_path).parent_path();
  std::vector<fs::path> dirs;
  std::istringstream entries(settings.mod_path);
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    if (!entry.empty()) dirs.push_back(config_dir / entry);
  }
  for (const std::string& module : settings.modules) {
    digest.Add(module);
    for (const fs::path& dir : dirs) {
      const std::string file = (dir / module).lexically_normal().string();
      struct stat st;
      if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      digest.Add(file);
      digest.Add(std::to_string(st.st_size) + ":" +
                 std::to_string(st.st_mtim.tv_sec) + "." +
                 std::to_string(st.st_mtim.tv_nsec));
      break;
    }
  }
  return digest.Hex();
}

}  // namespace quorvel_cli
