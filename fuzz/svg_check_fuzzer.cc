// libFuzzer entry for the SvgCheck checks of our own: the gzip layer and the
// XML reading. Any bytes must give a result without a crash, a hang or a
// sanitizer report, and every finding a text. The drawing is librsvg's
// (fuzzed by its own project) and keeps fontconfig's caches for the
// process's life, which a leak check cannot tell from a leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "svg_check.h"
#include "svg_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  svg_check::Findings findings;
  const unsigned char* xml = data;
  size_t length = size;
  svg_check::Inflated inflated;
  if (svg_check::IsGzip(data, size)) {
    // A small budget: the fuzzer's inputs are small, its memory limited.
    inflated = svg_check::InflateGzip(data, size, 1 << 24, &findings);
    if (!inflated.complete) {
      // Not read further, and the reason told.
      QV_FUZZ_CHECK(!findings.empty());
      return 0;
    }
    xml = inflated.bytes.data();
    length = inflated.bytes.size();
  }
  const svg_check::XmlReading reading =
      svg_check::ReadXml(xml, length, "the file", &findings);
  QV_FUZZ_CHECK(reading.well_formed || !findings.empty());
  if (reading.well_formed) QV_FUZZ_CHECK(!reading.root.empty());
  for (const svg_check::Finding& finding : findings) {
    QV_FUZZ_CHECK(!finding.text.empty());
  }
  const std::string kind = svg_check::KindOf(data, size);
  QV_FUZZ_CHECK(kind.empty() || kind == "SVG" || kind == "SVGZ");
  return 0;
}
