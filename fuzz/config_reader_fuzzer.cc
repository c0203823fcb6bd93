// The configuration reader on arbitrary file contents: parsing, then the
// lookups a checker and its modules make. Every stored entry must be found
// again by its own key, and a refused file must leave nothing stored.
#include <cstdint>
#include <string>

#include "config/ini_file.h"
#include "fuzz_input.h"

namespace {

constexpr const char* kSections[] = {"Quorvel", "Quorvel.Modules",
                                     "Quorvel.Report", "quorvel", ""};

void CheckSection(const qv::CIniFile& ini, const char* section) {
  const int32_t count = ini.GetKeyCount(section);
  QV_FUZZ_CHECK(count >= 0);
  for (int32_t i = 0; i < count; ++i) {
    const char* key = ini.GetKeyName(section, i);
    const char* value = ini.GetKeyValue(section, i);
    QV_FUZZ_CHECK(key != nullptr && value != nullptr);
    QV_FUZZ_CHECK(ini.HasKey(section, key));
    // Keys are unique within a section, so the lookup finds this entry.
    QV_FUZZ_CHECK(ini.GetValue(section, key, nullptr) == value);
  }
  QV_FUZZ_CHECK(ini.GetKeyName(section, count) == nullptr);
  QV_FUZZ_CHECK(ini.GetKeyValue(section, -1) == nullptr);
  const char* fallback = "fallback";
  if (!ini.HasKey(section, "ModPath")) {
    QV_FUZZ_CHECK(ini.GetValue(section, "ModPath", fallback) == fallback);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string contents(reinterpret_cast<const char*>(data), size);
  qv::CIniFile ini;
  const int32_t result = ini.Parse(contents);
  QV_FUZZ_CHECK(result >= qv::CIniFile::kRead &&
                result <= qv::CIniFile::kDuplicateKey);
  for (const char* section : kSections) {
    if (result != qv::CIniFile::kRead) {
      QV_FUZZ_CHECK(ini.GetKeyCount(section) == 0);
    }
    CheckSection(ini, section);
  }
  // The section named on the first line, whatever it holds.
  const std::string first_line = contents.substr(0, contents.find('\n'));
  if (first_line.size() > 2) {
    const std::string name = first_line.substr(1, first_line.size() - 2);
    CheckSection(ini, name.c_str());
  }
  return 0;
}
