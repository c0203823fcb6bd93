// Well-formedness of the XML parts of a package, read with libxml2 as a
// stream of events (no tree is built, so a large sheet costs no more
// memory than its parser's buffers). The reading is safe for outside
// input: nothing is ever fetched (no network, no external entity, no
// external DTD), entities are not substituted, and libxml2's bound on
// entity expansion stands, so a nest of entities that would expand a
// billion times is an error instead of a hang.
#ifndef QUORVEL_MODULES_ARCHIVE_CHECK_XML_PART_H_
#define QUORVEL_MODULES_ARCHIVE_CHECK_XML_PART_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace archive_check {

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

// Reads the part to its end, handing every start tag to the visitor when
// there is one. Returns "" when the part is well-formed, else the first
// fault in our words with its line ("line 3: ...").
std::string ReadXmlPart(const uint8_t* data, size_t length,
                        const XmlElementVisitor& visitor = {});

}  // namespace archive_check

#endif  // QUORVEL_MODULES_ARCHIVE_CHECK_XML_PART_H_
