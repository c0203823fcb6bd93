// The configuration file in memory: sections of (key, value) entries in file
// order, looked up without regard to ASCII case.
#ifndef QUORVEL_CONFIG_INI_FILE_H_
#define QUORVEL_CONFIG_INI_FILE_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"

namespace qv {

class CIniFile {
 public:
  // Result codes of Read.
  enum ReadResult : int32_t {
    kRead = 0,
    kBadLine = 1,  // bad header, bad name or key, entry without "="
    kEntryBeforeSection = 2,
    kDuplicateKey = 3,
    kCannotOpen = 4,
  };

  // Reads the file at path. On codes 1 to 3 the store is emptied and the
  // thread's code is 13; on code 4 the store is unchanged and the code 110.
  int32_t Read(const std::string& path);
  // Parses file contents exactly as Read does after opening the file.
  int32_t Parse(const std::string& contents);
  // Why the latest Read or Parse failed ("line 12: ..." for a bad line, the
  // system's words for a file that cannot be opened); "" after a success.
  const std::string& failure() const { return failure_; }

  // The stored value, or def itself when the section or key is missing.
  const char* GetValue(const char* section, const char* key,
                       const char* def) const;
  bool HasKey(const char* section, const char* key) const;
  int32_t GetKeyCount(const char* section) const;
  // Key or value of the entry at index in file order; null when out of range.
  const char* GetKeyName(const char* section, int32_t index) const;
  const char* GetKeyValue(const char* section, int32_t index) const;
  void Clear() { sections_.clear(); }

 private:
  using Entry = std::pair<std::string, std::string>;
  struct Section {
    std::vector<Entry> entries;  // in file order
    // Position of each key in entries; keys are unique within a section.
    std::map<std::string, size_t, NoCaseLess> positions;
  };

  const Section* FindSection(const char* section) const;
  const Entry* FindEntry(const char* section, const char* key) const;
  const Entry* EntryAt(const char* section, int32_t index) const;
  int32_t ParseLine(const std::string& line, Section** current,
                    std::string* why);

  std::map<std::string, Section, NoCaseLess> sections_;
  std::string failure_;
};

}  // namespace qv

#endif  // QUORVEL_CONFIG_INI_FILE_H_
