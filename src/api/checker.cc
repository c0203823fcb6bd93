#include "api/checker.h"

namespace qv {

CQuorveler::CQuorveler() = default;

CQuorveler::~CQuorveler() {
  if (OutputMode == 3) platform::CloseFile(OutputHandle);
  // The members go in reverse order of declaration; the modules must go in
  // descending name order, which the map's own destruction does not promise.
  ReleaseModules();
}

bool CQuorveler::dump_flag(const char* key) const {
  if (EqualsNoCase(key, "DumpSuccessful")) return DumpSuccessful;
  if (EqualsNoCase(key, "DumpWarnings")) return DumpWarnings;
  if (EqualsNoCase(key, "DumpErrors")) return DumpErrors;
  if (EqualsNoCase(key, "DumpUnknown")) return DumpUnknown;
  return DumpDiagnostic;
}

}  // namespace qv
