// libFuzzer entry for the FontCheck checks: any bytes must give a result
// without a crash, a hang or a sanitizer report, and every finding a text.
#include <cstddef>
#include <cstdint>

#include "font_check.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  font_check::Settings settings;
  settings.max_findings = 8;
  const font_check::CheckResult result =
      font_check::CheckFont(data, size, settings);
  QV_FUZZ_CHECK(result.findings.size() <= settings.max_findings + 2);
  for (const font_check::Finding& finding : result.findings) {
    QV_FUZZ_CHECK(!finding.text.empty());
  }
  QV_FUZZ_CHECK(result.kind == font_check::KindOf(data, size));
  return 0;
}
