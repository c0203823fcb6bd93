// Well-formedness of the XML parts of a package, read with the project's
// one XML reader (common/xml_reading.h: nothing fetched, entities not
// substituted, libxml2's bound on entity expansion kept), in ArchiveCheck's
// words.
#ifndef QUORVEL_MODULES_ARCHIVE_CHECK_XML_PART_H_
#define QUORVEL_MODULES_ARCHIVE_CHECK_XML_PART_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/xml_reading.h"

namespace archive_check {

using qv::XmlElement;
using qv::XmlElementVisitor;

// Reads the part to its end, handing every start tag to the visitor when
// there is one. Returns "" when the part is well-formed, else the first
// fault in our words with its line ("line 3: ...").
std::string ReadXmlPart(const uint8_t* data, size_t length,
                        const XmlElementVisitor& visitor = {});

}  // namespace archive_check

#endif  // QUORVEL_MODULES_ARCHIVE_CHECK_XML_PART_H_
