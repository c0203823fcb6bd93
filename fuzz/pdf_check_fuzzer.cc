// libFuzzer entry for the PdfCheck checks, embedded JPEGs decoded by
// ImageCheck's checker as the module does: any bytes must give a result
// without a crash, a hang or a sanitizer report. The same bytes also go
// through each stream decoder on its own, which a mutated PDF reaches only
// once its structure parses.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf_check.h"
#include "pdf_structure.h"
#include "stream_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pdf_check::Settings settings;
  settings.max_findings = 8;
  settings.time_budget_seconds = 5;
  // A stream that expands without end stops inside its decode, at a size
  // the fuzzer's memory and time allow.
  settings.max_decoded_bytes = 256 << 20;
  pdf_check::CheckPdf(data, size, settings);
  pdf_check::CheckXrefTables(data, size, 8);
  for (const char* filter :
       {"<< /Filter /FlateDecode >>", "<< /Filter /LZWDecode >>",
        "<< /Filter /LZWDecode /DecodeParms << /EarlyChange 0 >> >>",
        "<< /Filter /ASCII85Decode >>", "<< /Filter /ASCIIHexDecode >>",
        "<< /Filter /RunLengthDecode >>"}) {
    pdf_check::DecodeBudget budget(64 << 20, 5,
                                   std::chrono::steady_clock::now());
    pdf_check::CountingSink sink(&budget);
    pdf_check::DecodeChain chain(QPDFObjectHandle::parse(filter), &sink);
    try {
      chain.head()->write(data, size);
      chain.head()->finish();
    } catch (const pdf_check::BudgetReached&) {
    }
  }
  return 0;
}
