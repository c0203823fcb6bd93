#include "api/checker.h"

namespace qv {

CQuorveler::CQuorveler() = default;

CQuorveler::~CQuorveler() {
  Output.Close();
  // The members go in reverse order of declaration: the modules next to
  // last, in descending name order (CModuleSet), the configuration last.
}

int32_t CQuorveler::GetPartialTestMode() { return PartialTestMode; }

int32_t CQuorveler::HasKey(const char* key) { return Section().HasKey(key); }

int32_t CQuorveler::GetBool(const char* key, int32_t def) {
  return Section().GetBool(key, def);
}

int32_t CQuorveler::GetInteger(const char* key, uint32_t def) {
  return Section().GetInteger(key, def);
}

double CQuorveler::GetFloat(const char* key, float def) {
  return Section().GetFloat(key, def);
}

const char* CQuorveler::GetString(const char* key, const char* def) {
  return Section().GetString(key, def);
}

FILETIME CQuorveler::GetDateTime(const char* key, const FILETIME* def) {
  return Section().GetDateTime(key, def);
}

int32_t CQuorveler::GetKeyCount() { return Section().GetKeyCount(); }

int32_t CQuorveler::GetKeyAt(uint32_t index, const char** key,
                             const char** value) {
  return Section().GetKeyAt(index, key, value);
}

const _TO_FILE_INFORMATION* CQuorveler::GetFileInfo() {
  return &CurrentFileInfo;
}

const char* CQuorveler::GetFileName() { return CurrentFile.c_str(); }

int CQuorveler::WriteReportHeader() {
  const std::string& format = Format(QV_FORMAT_REPORT_HEADER);
  if (format.empty()) return 1;
  return WriteLine(QV_FORMAT_REPORT_HEADER,
                   ExpandFormat(format, "", nullptr).c_str());
}

int CQuorveler::WriteReportFooter() {
  const std::string& format = Format(QV_FORMAT_REPORT_FOOTER);
  if (format.empty()) return 1;
  return WriteLine(QV_FORMAT_REPORT_FOOTER,
                   ExpandFormat(format, "", nullptr).c_str());
}

}  // namespace qv
