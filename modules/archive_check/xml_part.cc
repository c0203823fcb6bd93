/*
 * Turns the outcome of qv::ReadXml into one text; the empty part is tested before the reader's
 * fault, so that it gets its own message without a line number.
 */
#include "xml_part.h"

namespace archive_check {

std::string ReadXmlPart(const uint8_t* data, size_t length,
                        const XmlElementVisitor& visitor) {
  const qv::XmlReading reading = qv::ReadXml(data, length, visitor);
  if (!reading.set_up) return "out of memory";
  if (length == 0) return "the part is empty, with no root element";
  if (reading.has_fault) {
    return "line " + std::to_string(reading.fault.line) + ": " +
           reading.fault.message;
  }
  if (!reading.well_formed) return "the part is not well-formed XML";
  return "";
}

}  // namespace archive_check
