// libFuzzer entry for the PdfCheck checks: any bytes must give a result
// without a crash, a hang or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdf_check.h"
#include "pdf_structure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pdf_check::Settings settings;
  settings.max_findings = 8;
  settings.time_budget_seconds = 5;
  // The JPEG data handed out must be readable to its last byte.
  settings.jpeg_checker = [](const uint8_t* jpeg, size_t length) {
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += jpeg[i];
    (void)sum;
    return std::vector<pdf_check::ImageFinding>{};
  };
  pdf_check::CheckPdf(data, size, settings);
  pdf_check::CheckXrefTables(data, size, 8);
  return 0;
}
