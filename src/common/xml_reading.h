// The one way Quorvel reads XML from outside: libxml2's push parser as a
// stream of events (no tree is built, so a large document costs no more
// memory than the parser's buffers). Nothing outside the bytes is ever read
// (no network, no external entity, no external DTD), entities are not
// substituted, and libxml2's bound on entity expansion stands, so a nest of
// entities that would expand a billion times is an error instead of a hang.
// libxml2 prints nothing while it reads: its faults come back here, for the
// caller to word.
#ifndef QUORVEL_COMMON_XML_READING_H_
#define QUORVEL_COMMON_XML_READING_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

struct XmlElement {
  // The local name, without its namespace prefix.
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  // 0 for the root element.
  int depth = 0;

  // The value of the attribute with that local name, "" when there is none.
  std::string Attribute(const std::string& attribute) const;
};

using XmlElementVisitor = std::function<void(const XmlElement& element)>;

// The first fault of well-formedness, where libxml2 met it.
struct XmlFault {
  int code = 0;  // libxml2's xmlParserErrors
  int line = 0;
  int column = 0;
  // libxml2's text, without its trailing line end; it may hold a second
  // line (the bytes it could not decode).
  std::string message;
};

struct XmlReading {
  // False when libxml2 could not set up its parser (out of memory): then
  // nothing was read.
  bool set_up = false;
  // libxml2's verdict on the whole of the bytes.
  bool well_formed = false;
  bool has_fault = false;
  XmlFault fault;
  // Entities declared to expand past libxml2's bound (an entity bomb).
  bool entity_bomb = false;
  // The root element's local name, "" when none was read.
  std::string root;
  // The elements still open where the reading stopped, outermost first,
  // with the line of each start tag.
  std::vector<std::pair<std::string, int>> open;
  // The first prefix used without its namespace declared: well-formed XML
  // still, yet not to namespace-aware readers.
  bool has_namespace_fault = false;
  XmlFault namespace_fault;
};

// Reads the bytes to their end or to the first fault, handing every start
// tag to the visitor when there is one.
XmlReading ReadXml(const uint8_t* data, size_t length,
                   const XmlElementVisitor& visitor = {});

}  // namespace qv

#endif  // QUORVEL_COMMON_XML_READING_H_
