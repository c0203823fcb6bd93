// libFuzzer entry for the SvgCheck checks: any bytes must give a result
// without a crash, a hang or a sanitizer report, and every finding a text.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "svg_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  svg_check::Settings settings;
  settings.max_findings = 8;
  const svg_check::CheckResult result =
      svg_check::CheckSvg(data, size, settings);
  QV_FUZZ_CHECK(result.findings.size() <= settings.max_findings + 2);
  for (const svg_check::Finding& finding : result.findings) {
    QV_FUZZ_CHECK(!finding.text.empty());
  }
  // Drawn means read through: a drawing has its kind and no error.
  if (result.drawn) QV_FUZZ_CHECK(!result.kind.empty());
  return 0;
}
