// libFuzzer entry for the PdfCheck checks, embedded JPEGs decoded by
// ImageCheck's checker as the module does: any bytes must give a result
// without a crash, a hang or a sanitizer report.
#include <cstddef>
#include <cstdint>

#include "pdf_check.h"
#include "pdf_structure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pdf_check::Settings settings;
  settings.max_findings = 8;
  settings.time_budget_seconds = 5;
  // A stream that expands without end stops inside its decode, at a size
  // the fuzzer's memory and time allow.
  settings.max_decoded_bytes = 256 << 20;
  pdf_check::CheckPdf(data, size, settings);
  pdf_check::CheckXrefTables(data, size, 8);
  return 0;
}
