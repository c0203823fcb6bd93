#include "xml_part.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace archive_check {

std::string XmlElement::Attribute(const std::string& attribute) const {
  for (const auto& [key, value] : attributes) {
    if (key == attribute) return value;
  }
  return "";
}

namespace {

struct ParserState {
  const XmlElementVisitor* visitor = nullptr;
  int depth = 0;
  std::string first_fault;
};

struct ContextDeleter {
  void operator()(xmlParserCtxt* context) const {
    // The document holds the internal DTD subset only: our handlers build
    // no tree.
    if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    xmlFreeParserCtxt(context);
  }
};

ParserState* StateOf(void* user) {
  return static_cast<ParserState*>(static_cast<xmlParserCtxt*>(user)->_private);
}

std::string Text(const xmlChar* text) {
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

void StartElement(void* user, const xmlChar* local_name, const xmlChar*,
                  const xmlChar*, int, const xmlChar**, int attribute_count,
                  int, const xmlChar** attributes) {
  ParserState* state = StateOf(user);
  if (state->visitor != nullptr && *state->visitor) {
    XmlElement element;
    element.name = Text(local_name);
    element.depth = state->depth;
    // Five pointers per attribute: local name, prefix, URI, value start,
    // value end.
    for (int i = 0; i < attribute_count; ++i) {
      const xmlChar** attribute = attributes + 5 * i;
      const char* start = reinterpret_cast<const char*>(attribute[3]);
      const char* end = reinterpret_cast<const char*>(attribute[4]);
      element.attributes.emplace_back(Text(attribute[0]),
                                      std::string(start, end));
    }
    (*state->visitor)(element);
  }
  ++state->depth;
}

void EndElement(void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
  --StateOf(user)->depth;
}

void Ignore(void*, const xmlChar*, int) {}
void IgnoreReference(void*, const xmlChar*) {}
void IgnoreSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

// Nothing outside the part is ever read.
xmlParserInputPtr RefuseEntity(void*, const xmlChar*, const xmlChar*) {
  return nullptr;
}

void KeepFirstFault(void* user, xmlErrorPtr error) {
  // Faults of well-formedness are fatal to libxml2; its plain errors are
  // about validity (an entity the external DTD, not read, would declare).
  if (error == nullptr || error->level < XML_ERR_FATAL) return;
  ParserState* state = StateOf(user);
  if (!state->first_fault.empty()) return;
  std::string message = Text(reinterpret_cast<const xmlChar*>(error->message));
  while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
    message.pop_back();
  state->first_fault = "line " + std::to_string(error->line) + ": " + message;
}

}  // namespace

std::string ReadXmlPart(const uint8_t* data, size_t length,
                        const XmlElementVisitor& visitor) {
  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof handler);
  xmlSAXVersion(&handler, 2);
  handler.startElementNs = StartElement;
  handler.endElementNs = EndElement;
  handler.characters = Ignore;
  handler.cdataBlock = Ignore;
  handler.ignorableWhitespace = Ignore;
  handler.comment = IgnoreReference;
  handler.processingInstruction = nullptr;
  handler.reference = IgnoreReference;
  handler.externalSubset = IgnoreSubset;
  handler.resolveEntity = RefuseEntity;
  handler.serror = KeepFirstFault;
  handler.warning = nullptr;
  handler.error = nullptr;
  handler.fatalError = nullptr;

  ParserState state;
  state.visitor = &visitor;
  std::unique_ptr<xmlParserCtxt, ContextDeleter> context(
      xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr));
  if (!context) return "out of memory";
  context->_private = &state;
  // No XML_PARSE_NOENT (entities stay references), no DTD loading, no
  // network, no XML_PARSE_HUGE (libxml2's bounds on entity expansion and
  // on the size of one text stay).
  xmlCtxtUseOptions(context.get(), XML_PARSE_NONET | XML_PARSE_NOERROR |
                                       XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
  // Pushed in chunks: libxml2 takes an int for a chunk's length.
  constexpr size_t kChunk = size_t{1} << 20;
  size_t position = 0;
  do {
    const size_t size = std::min(kChunk, length - position);
    const bool last = position + size == length;
    xmlParseChunk(context.get(), reinterpret_cast<const char*>(data) + position,
                  static_cast<int>(size), last ? 1 : 0);
    position += size;
    if (context->disableSAX != 0 || !state.first_fault.empty()) break;
  } while (position < length);
  if (length == 0) return "the part is empty, with no root element";
  if (!state.first_fault.empty()) return state.first_fault;
  if (context->wellFormed == 0) return "the part is not well-formed XML";
  return "";
}

}  // namespace archive_check
