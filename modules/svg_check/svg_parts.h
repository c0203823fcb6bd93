// The three stages of SvgCheck: the gzip layer of an SVGZ, the XML, and
// the drawing.
#ifndef QUORVEL_MODULES_SVG_CHECK_SVG_PARTS_H_
#define QUORVEL_MODULES_SVG_CHECK_SVG_PARTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "svg_check.h"

namespace svg_check {

using Findings = std::vector<Finding>;

// The whole of a gzip stream (members one after another), at most limit
// bytes of it. Damage, a cut and the limit are errors in findings (the
// bytes are then not to be read further); bytes after the last member a
// warning.
struct Inflated {
  std::vector<unsigned char> bytes;
  bool complete = false;
};
Inflated InflateGzip(const unsigned char* data, size_t length, uint64_t limit,
                     Findings* findings);

// The first bytes of a gzip stream, for telling an SVGZ by its contents.
std::vector<unsigned char> InflateStart(const unsigned char* data,
                                        size_t length, size_t want);

bool IsGzip(const unsigned char* data, size_t length);

// What the XML reading found: where offsets are given, they count bytes of
// the XML (after inflating, for an SVGZ).
struct XmlReading {
  bool well_formed = false;
  // The root element's local name, "" when none was read.
  std::string root;
  // Where a prefix is first used without its namespace declared, "" when
  // none is.
  std::string namespace_fault;
};
// Reads the document with libxml2's push parser as a stream of events
// (no tree), nothing fetched: no network, no external entity or DTD,
// entities not substituted, libxml2's bounds on entity expansion kept.
// what names the bytes in messages ("the file", "the inflated drawing").
XmlReading ReadXml(const unsigned char* data, size_t length, const char* what,
                   Findings* findings);

// Draws a well-formed document once with librsvg into a small surface,
// with no base file: librsvg then resolves no reference outside the
// document. Returns the size librsvg gives the drawing, "" when it could
// not load or draw it (an error in findings).
std::string Draw(const unsigned char* data, size_t length, bool* drawn,
                 Findings* findings);

}  // namespace svg_check

#endif  // QUORVEL_MODULES_SVG_CHECK_SVG_PARTS_H_
