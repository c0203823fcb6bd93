// The XML of a drawing, read with libxml2 as a stream of events. Nothing
// outside the bytes is ever read: no network, no external entity, no
// external DTD; entities are not substituted, and libxml2's bound on
// entity expansion stands, so a nest of entities that would expand a
// billion times is an error instead of a hang.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "svg_parts.h"

namespace svg_check {
namespace {

struct Fault {
  int code = 0;
  int line = 0;
  int column = 0;
  std::string message;
};

struct ReadState {
  int depth = 0;
  std::string root;
  // The line of each open element's start tag, for the message of a cut.
  std::vector<std::pair<std::string, int>> open;
  bool has_fault = false;
  Fault fault;
  bool entity_loop = false;
  // The first prefix used without its namespace declared: well-formed XML
  // still, yet not to namespace-aware readers.
  std::string namespace_fault;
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

xmlParserCtxt* ContextOf(void* user) {
  return static_cast<xmlParserCtxt*>(user);
}
ReadState* StateOf(void* user) {
  return static_cast<ReadState*>(ContextOf(user)->_private);
}

std::string Text(const xmlChar* text) {
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

void StartElement(void* user, const xmlChar* local_name, const xmlChar*,
                  const xmlChar*, int, const xmlChar**, int, int,
                  const xmlChar**) {
  ReadState* state = StateOf(user);
  if (state->depth == 0 && state->root.empty()) state->root = Text(local_name);
  state->open.emplace_back(Text(local_name), xmlSAX2GetLineNumber(user));
  ++state->depth;
}

void EndElement(void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
  ReadState* state = StateOf(user);
  --state->depth;
  if (!state->open.empty()) state->open.pop_back();
}

void Ignore(void*, const xmlChar*, int) {}
void IgnoreName(void*, const xmlChar*) {}
void IgnoreSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

// Nothing outside the document is ever read.
xmlParserInputPtr RefuseEntity(void*, const xmlChar*, const xmlChar*) {
  return nullptr;
}

void KeepFirstFault(void* user, xmlErrorPtr error) {
  // Faults of well-formedness are fatal to libxml2; its plain errors are
  // about validity (an entity only the external DTD, never read, would
  // declare).
  if (error == nullptr) return;
  ReadState* state = StateOf(user);
  if (error->domain == XML_FROM_NAMESPACE && error->level >= XML_ERR_ERROR &&
      state->namespace_fault.empty()) {
    std::string message =
        Text(reinterpret_cast<const xmlChar*>(error->message));
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == ' ')) {
      message.pop_back();
    }
    state->namespace_fault =
        "line " + std::to_string(error->line) + " (libxml2: " + message + ")";
  }
  if (error->level < XML_ERR_FATAL) return;
  if (error->code == XML_ERR_ENTITY_LOOP) state->entity_loop = true;
  if (state->has_fault) return;
  state->has_fault = true;
  state->fault.code = error->code;
  state->fault.line = error->line;
  state->fault.column = error->int2;
  std::string message = Text(reinterpret_cast<const xmlChar*>(error->message));
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  // One line: libxml2 puts the bytes it could not decode on a second.
  std::replace(message.begin(), message.end(), '\n', ' ');
  state->fault.message = message;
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
  ReadState state;
  std::unique_ptr<xmlParserCtxt, ContextFree> context(
      xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr));
  if (!context) return error("the XML reader could not be set up");
  context->_private = &state;
  // No XML_PARSE_NOENT (entities stay references), no DTD loading, no
  // network, no XML_PARSE_HUGE (libxml2's bounds on entity expansion and on
  // the size of one text stay).
  xmlCtxtUseOptions(context.get(), XML_PARSE_NONET | XML_PARSE_NOERROR |
                                       XML_PARSE_NOWARNING |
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
    if (context->disableSAX != 0 || state.has_fault) break;
  } while (position < length);

  if (state.entity_loop) {
    return error(std::string(what) +
                 " declares entities that expand past libxml2's bound (an "
                 "entity bomb): not read further");
  }
  if (state.has_fault) {
    const Fault& fault = state.fault;
    const size_t offset = OffsetOf(data, length, fault.line, fault.column);
    const std::string where = "line " + std::to_string(fault.line) + ", byte " +
                              std::to_string(offset);
    if (fault.code == XML_ERR_DOCUMENT_END && !state.root.empty() &&
        state.open.empty()) {
      return error(std::string(what) + " goes on after its root element <" +
                   state.root + "> has ended (" + where +
                   "): the drawing is whole, the bytes after it are no part "
                   "of it, and readers refuse the file");
    }
    // A fault at the end of the bytes while elements are open: the end is
    // missing, whatever libxml2 calls the place it stopped at.
    if (!state.open.empty() && OnlySpaceFrom(data, length, offset)) {
      return error(std::string(what) + " ends (byte " + std::to_string(length) +
                   ") inside <" + state.open.back().first + "> of line " +
                   std::to_string(state.open.back().second) + ", with " +
                   std::to_string(state.open.size()) +
                   (state.open.size() == 1 ? " element" : " elements") +
                   " open: the file is cut short");
    }
    return error(std::string(what) + " is not well-formed XML at " + where +
                 " (libxml2: " + fault.message + ")");
  }
  if (context->wellFormed == 0 || state.root.empty()) {
    return error(std::string(what) + " holds no XML element");
  }
  reading.root = state.root;
  reading.namespace_fault = state.namespace_fault;
  reading.well_formed = true;
  return reading;
}

}  // namespace svg_check
