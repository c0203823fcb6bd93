// The XML of a drawing, read with the project's one XML reader
// (common/xml_reading.h: nothing fetched, entities not substituted,
// libxml2's bound on entity expansion kept), in SvgCheck's words.
#include <libxml/xmlerror.h>

#include <algorithm>

#include "common/xml_reading.h"
#include "svg_parts.h"

namespace svg_check {
namespace {

// The offset of a line and column (both from 1) in the bytes; the end when
// the line lies past them.
size_t OffsetOf(const unsigned char* data, size_t length, int line,
                int column) {
  size_t offset = 0;
  for (int current = 1; current < line && offset < length; ++offset) {
    if (data[offset] == '\n') ++current;
  }
  if (column > 1) offset += static_cast<size_t>(column - 1);
  return std::min(offset, length);
}

bool OnlySpaceFrom(const unsigned char* data, size_t length, size_t from) {
  return std::all_of(data + from, data + length, [](unsigned char b) {
    return b == ' ' || b == '\t' || b == '\r' || b == '\n';
  });
}

}  // namespace

XmlReading ReadXml(const unsigned char* data, size_t length, const char* what,
                   Findings* findings) {
  XmlReading reading;
  const auto error = [&](std::string text) {
    findings->push_back({Finding::Level::kError, std::move(text)});
    return reading;
  };
  if (length == 0) return error(std::string(what) + " is empty");

  const qv::XmlReading xml = qv::ReadXml(data, length);
  if (!xml.set_up) return error("the XML reader could not be set up");
  if (xml.entity_bomb) {
    return error(std::string(what) +
                 " declares entities that expand past libxml2's bound (an "
                 "entity bomb): not read further");
  }
  if (xml.has_fault) {
    const qv::XmlFault& fault = xml.fault;
    const size_t offset = OffsetOf(data, length, fault.line, fault.column);
    const std::string where = "line " + std::to_string(fault.line) + ", byte " +
                              std::to_string(offset);
    if (fault.code == XML_ERR_DOCUMENT_END && !xml.root.empty() &&
        xml.open.empty()) {
      return error(std::string(what) + " goes on after its root element <" +
                   xml.root + "> has ended (" + where +
                   "): the drawing is whole, the bytes after it are no part "
                   "of it, and readers refuse the file");
    }
    // A fault at the end of the bytes while elements are open: the end is
    // missing, whatever libxml2 calls the place it stopped at.
    if (!xml.open.empty() && OnlySpaceFrom(data, length, offset)) {
      return error(std::string(what) + " ends (byte " + std::to_string(length) +
                   ") inside <" + xml.open.back().first + "> of line " +
                   std::to_string(xml.open.back().second) + ", with " +
                   std::to_string(xml.open.size()) +
                   (xml.open.size() == 1 ? " element" : " elements") +
                   " open: the file is cut short");
    }
    // One line: libxml2 puts the bytes it could not decode on a second.
    std::string message = fault.message;
    std::replace(message.begin(), message.end(), '\n', ' ');
    return error(std::string(what) + " is not well-formed XML at " + where +
                 " (libxml2: " + message + ")");
  }
  if (!xml.well_formed || xml.root.empty()) {
    return error(std::string(what) + " holds no XML element");
  }
  reading.root = xml.root;
  if (xml.has_namespace_fault) {
    reading.namespace_fault = "line " +
                              std::to_string(xml.namespace_fault.line) +
                              " (libxml2: " + xml.namespace_fault.message + ")";
  }
  reading.well_formed = true;
  return reading;
}

}  // namespace svg_check
