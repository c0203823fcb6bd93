// A module's typed view of its own configuration section: the lookups of
// TOConfig, with their defaults and number texts.
#ifndef QUORVEL_CONFIG_SECTION_VIEW_H_
#define QUORVEL_CONFIG_SECTION_VIEW_H_

#include <cstdint>
#include <string>

#include "config/ini_file.h"
#include "quorvel.h"

namespace qv {

class CSectionView {
 public:
  CSectionView(const CIniFile& ini, const std::string& section)
      : ini_(ini), section_(section) {}

  int32_t HasKey(const char* key) const;
  int32_t GetBool(const char* key, int32_t def) const;
  int32_t GetInteger(const char* key, uint32_t def) const;
  double GetFloat(const char* key, float def) const;
  const char* GetString(const char* key, const char* def) const;
  FILETIME GetDateTime(const char* key, const FILETIME* def) const;
  int32_t GetKeyCount() const;
  int32_t GetKeyAt(uint32_t index, const char** key, const char** value) const;

 private:
  const CIniFile& ini_;
  const std::string& section_;
};

}  // namespace qv

#endif  // QUORVEL_CONFIG_SECTION_VIEW_H_
