#include "common/xml_reading.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace qv {

std::string XmlElement::Attribute(const std::string& attribute) const {
  for (const auto& [key, value] : attributes) {
    if (key == attribute) return value;
  }
  return "";
}

namespace {

struct ReadState {
  const XmlElementVisitor* visitor = nullptr;
  XmlReading* reading = nullptr;
};

struct ContextFree {
  void operator()(xmlParserCtxt* context) const {
    // Our handlers build no tree: the document holds at most the internal
    // DTD subset.
    if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    xmlFreeParserCtxt(context);
  }
};

ReadState* StateOf(void* user) {
  return static_cast<ReadState*>(static_cast<xmlParserCtxt*>(user)->_private);
}

std::string Text(const xmlChar* text) {
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

XmlFault FaultOf(const xmlError& error) {
  XmlFault fault;
  fault.code = error.code;
  fault.line = error.line;
  fault.column = error.int2;
  fault.message = Text(reinterpret_cast<const xmlChar*>(error.message));
  while (!fault.message.empty() &&
         (fault.message.back() == '\n' || fault.message.back() == ' ')) {
    fault.message.pop_back();
  }
  return fault;
}

void StartElement(void* user, const xmlChar* local_name, const xmlChar*,
                  const xmlChar*, int, const xmlChar**, int attribute_count,
                  int, const xmlChar** attributes) {
  ReadState* state = StateOf(user);
  XmlReading* reading = state->reading;
  const int depth = static_cast<int>(reading->open.size());
  if (depth == 0 && reading->root.empty()) reading->root = Text(local_name);
  if (*state->visitor) {
    XmlElement element;
    element.name = Text(local_name);
    element.depth = depth;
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
  reading->open.emplace_back(Text(local_name), xmlSAX2GetLineNumber(user));
}

void EndElement(void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
  XmlReading* reading = StateOf(user)->reading;
  if (!reading->open.empty()) reading->open.pop_back();
}

void Ignore(void*, const xmlChar*, int) {}
void IgnoreName(void*, const xmlChar*) {}
void IgnoreSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

// Nothing outside the bytes is ever read.
xmlParserInputPtr RefuseEntity(void*, const xmlChar*, const xmlChar*) {
  return nullptr;
}

void KeepFirstFault(void* user, xmlErrorPtr error) {
  if (error == nullptr) return;
  XmlReading* reading = StateOf(user)->reading;
  if (error->domain == XML_FROM_NAMESPACE && error->level >= XML_ERR_ERROR &&
      !reading->has_namespace_fault) {
    reading->has_namespace_fault = true;
    reading->namespace_fault = FaultOf(*error);
  }
  // Faults of well-formedness are fatal to libxml2; its plain errors are
  // about validity (an entity only the external DTD, never read, would
  // declare).
  if (error->level < XML_ERR_FATAL) return;
  if (error->code == XML_ERR_ENTITY_LOOP) reading->entity_bomb = true;
  if (reading->has_fault) return;
  reading->has_fault = true;
  reading->fault = FaultOf(*error);
}

void Discard(void*, const char*, ...) {}

// libxml2 reports some faults (an encoding it cannot convert) through its
// generic handler, which prints; for the reading, that handler discards
// them, and the thread's own comes back after.
class QuietGenericErrors {
 public:
  QuietGenericErrors()
      : saved_(xmlGenericError), saved_context_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, Discard);
  }
  ~QuietGenericErrors() { xmlSetGenericErrorFunc(saved_context_, saved_); }
  QuietGenericErrors(const QuietGenericErrors&) = delete;
  QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

 private:
  xmlGenericErrorFunc saved_;
  void* saved_context_;
};

}  // namespace

XmlReading ReadXml(const uint8_t* data, size_t length,
                   const XmlElementVisitor& visitor) {
  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof handler);
  xmlSAXVersion(&handler, 2);
  handler.startElementNs = StartElement;
  handler.endElementNs = EndElement;
  handler.characters = Ignore;
  handler.cdataBlock = Ignore;
  handler.ignorableWhitespace = Ignore;
  handler.comment = IgnoreName;
  handler.processingInstruction = nullptr;
  handler.reference = IgnoreName;
  handler.externalSubset = IgnoreSubset;
  handler.resolveEntity = RefuseEntity;
  handler.serror = KeepFirstFault;
  handler.warning = nullptr;
  handler.error = nullptr;
  handler.fatalError = nullptr;

  const QuietGenericErrors quiet;
  XmlReading reading;
  ReadState state{&visitor, &reading};
  std::unique_ptr<xmlParserCtxt, ContextFree> context(
      xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr));
  if (!context) return reading;
  reading.set_up = true;
  context->_private = &state;
  // No XML_PARSE_NOENT (entities stay references), no XML_PARSE_DTDLOAD, no
  // network, no XML_PARSE_HUGE (libxml2's bounds on entity expansion and on
  // the size of one text stay).
  xmlCtxtUseOptions(context.get(), XML_PARSE_NONET | XML_PARSE_NOERROR |
                                       XML_PARSE_NOWARNING | XML_PARSE_NOCDATA |
                                       XML_PARSE_BIG_LINES);
  // Pushed in chunks: libxml2 takes an int for a chunk's length.
  constexpr size_t kChunk = size_t{1} << 20;
  size_t position = 0;
  do {
    const size_t size = std::min(kChunk, length - position);
    const bool last = position + size == length;
    xmlParseChunk(context.get(), reinterpret_cast<const char*>(data) + position,
                  static_cast<int>(size), last ? 1 : 0);
    position += size;
    if (context->disableSAX != 0 || reading.has_fault) break;
  } while (position < length);
  reading.well_formed = context->wellFormed != 0;
  return reading;
}

}  // namespace qv
