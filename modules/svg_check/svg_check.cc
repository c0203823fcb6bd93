/*
 * Recognises SVG drawings, plain or gzip-compressed, and checks them in steps that each depend on
 * the one before: inflating, reading the XML, testing the root element, drawing once. KindOf only
 * sniffs the start of the data, while CheckSvg runs the whole sequence. Findings gather in one
 * list along the way and are cut to the configured number at the very end.
 */
#include "svg_check.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "svg_parts.h"

namespace svg_check {
namespace {

// How far into a document its <svg> start tag is looked for: past the XML
// declaration, comments and a DTD with its entities.
constexpr size_t kSniffBytes = 8192;

bool LooksLikeSvgText(const unsigned char* data, size_t length) {
  size_t start = 0;
  if (length >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    start = 3;
  }
  // strchr also matches the string's terminating zero, so without the second test zero bytes would
  // pass as white space.
  while (start < length && std::strchr(" \t\r\n", data[start]) != nullptr &&
         data[start] != 0) {
    ++start;
  }
  if (start >= length || data[start] != '<') return false;
  const std::string head(reinterpret_cast<const char*>(data) + start,
                         std::min(length - start, kSniffBytes));
  const size_t svg = head.find("<svg");
  if (svg == std::string::npos) return false;
  // An <html> ahead of the first <svg> marks a web page with a drawing inside it, which is not
  // taken; an <html> behind it does no harm.
  const size_t html = head.find("<html");
  return html == std::string::npos || html > svg;
}

size_t TrailingZeros(const unsigned char* data, size_t length) {
  size_t zeros = 0;
  while (zeros < length && data[length - 1 - zeros] == 0) ++zeros;
  return zeros;
}

void CheckDocument(const unsigned char* data, size_t length, const char* what,
                   CheckResult* result, Findings* findings) {
  // Zeros after the document: a writer that padded its buffer. libxml2
  // would call them content after the root.
  const size_t zeros = TrailingZeros(data, length);
  // For 1000 bytes ending in 24 zeros, the finding names byte 976 and 976 bytes are read on. Data
  // of nothing but zeros is left whole for ReadXml to judge.
  if (zeros > 0 && zeros < length) {
    findings->push_back(
        {Finding::Level::kWarning,
         std::to_string(zeros) + " zero bytes at the end of " + what +
             " (from byte " + std::to_string(length - zeros) +
             "): padding, a writer's slip; the drawing before them is read"});
    length -= zeros;
  }
  const XmlReading reading = ReadXml(data, length, what, findings);
  if (!reading.well_formed) return;
  if (reading.root != "svg") {
    findings->push_back(
        {Finding::Level::kError, "the root element is <" + reading.root +
                                     ">, not <svg>: no SVG drawing"});
    return;
  }
  // Kept apart because a namespace fault replaces them: the single finding below then stands for
  // whatever Draw reported, as a warning if the drawing succeeded and as an error if not.
  Findings drawing_findings;
  result->size = Draw(data, length, &result->drawn, &drawing_findings);
  if (reading.namespace_fault.empty()) {
    findings->insert(findings->end(), drawing_findings.begin(),
                     drawing_findings.end());
    return;
  }
  // librsvg, as browsers, refuses a prefix without its namespace; the
  // bytes are as their writer meant them.
  findings->push_back(
      {result->drawn ? Finding::Level::kWarning : Finding::Level::kError,
       std::string("a prefix is used without its namespace declared, at ") +
           reading.namespace_fault +
           ": a writer's slip, the bytes are "
           "intact" +
           (result->drawn ? "; readers that check namespaces refuse the file"
                          : ", yet librsvg refuses to draw the file")});
}

}  // namespace

std::string KindOf(const unsigned char* data, size_t length) {
  // Gzip data alone is not enough here: its inflated start must look like SVG too. CheckSvg, in
  // contrast, calls any gzip stream "SVGZ" and leaves the content to CheckDocument.
  if (IsGzip(data, length)) {
    const std::vector<unsigned char> start =
        InflateStart(data, length, kSniffBytes);
    return LooksLikeSvgText(start.data(), start.size()) ? "SVGZ" : "";
  }
  return LooksLikeSvgText(data, length) ? "SVG" : "";
}

CheckResult CheckSvg(const unsigned char* data, size_t length,
                     const Settings& settings) {
  CheckResult result;
  Findings findings;
  if (IsGzip(data, length)) {
    result.kind = "SVGZ";
    const Inflated inflated =
        InflateGzip(data, length, kMaxInflatedBytes, &findings);
    // A stream that did not inflate completely is not parsed, so the findings of InflateGzip stand
    // alone, without XML errors that merely follow from the cut.
    if (inflated.complete) {
      CheckDocument(inflated.bytes.data(), inflated.bytes.size(),
                    "the inflated drawing", &result, &findings);
    }
  } else if (LooksLikeSvgText(data, length)) {
    result.kind = "SVG";
    CheckDocument(data, length, "the file", &result, &findings);
  } else {
    findings.push_back({Finding::Level::kError,
                        "not an SVG drawing: no <svg> start tag in the first " +
                            std::to_string(kSniffBytes) +
                            " bytes, and no gzip stream"});
  }
  // Applied once all findings are known, so one limit covers every step; Finish has to come after
  // the last Add.
  quorvel::FindingLimit limit(settings.max_findings);
  for (Finding& finding : findings) {
    limit.Add(&result.findings, finding.level, std::move(finding.text));
  }
  limit.Finish(&result.findings);
  return result;
}

}  // namespace svg_check
