// libFuzzer entry for the IconCheck checks: any bytes must give a result
// without a crash, a hang or a sanitizer report, and every finding a text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "icon_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  icon_check::Settings settings;
  settings.max_findings = 8;
  const icon_check::CheckResult result =
      icon_check::CheckIcon(data, size, settings);
  QV_FUZZ_CHECK(result.findings.size() <= settings.max_findings + 2);
  // Only a cursor's entries hold a hot spot; an icon's hold bit depths.
  const bool cursor = result.kind == "CUR";
  for (const icon_check::Finding& finding : result.findings) {
    QV_FUZZ_CHECK(!finding.text.empty());
    QV_FUZZ_CHECK(cursor || finding.text.find("hot spot") == std::string::npos);
  }
  QV_FUZZ_CHECK(result.kind == icon_check::KindOf(data, size));
  return 0;
}
