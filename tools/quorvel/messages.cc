#include "messages.h"

#include <cstdio>

#include "common/error_codes.h"
#include "platform/host.h"
#include "quorvel.h"

namespace quorvel_cli {

namespace {

// The codes the library documents, and those its file access gives.
const char* DescribeCode(unsigned long code) {
  switch (code) {
    case qv::kErrorFileNotFound:
      return "file not found";
    case qv::kErrorPathNotFound:
      return "path not found";
    case qv::kErrorAccessDenied:
      return "access denied";
    case qv::kErrorInvalidData:
      return "invalid data";
    case qv::kErrorTooManyOpenFiles:
      return "too many open files";
    case qv::kErrorOutOfMemory:
      return "out of memory";
    case qv::kErrorReadFault:
      return "the configuration file cannot be read";
    case qv::kErrorModNotFound:
      return "the module cannot be loaded";
    case qv::kErrorProcNotFound:
      return "the module has no factory";
    case qv::kErrorFilenameExcedRange:
      return "name too long";
    case qv::kErrorFileInvalid:
      return "the file is empty";
    case qv::kErrorDllInitFailed:
      return "a module refused to start";
    case qv::kErrorIoDevice:
      return "input/output error";
    case qv::kErrorCantResolveFilename:
      return "too many levels of symbolic links";
    default:
      return nullptr;
  }
}

// The UTF-8 length of a character at the start of text that changes how the
// text around it looks without showing itself, 0 for any other: the C1
// controls (some terminals take U+009B for the start of a command), the
// bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069), which can show a name's end
// first, and the line and paragraph separators U+2028 and U+2029.
size_t InvisibleControlLength(std::string_view text) {
  const auto at = [&](size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  if (at(0) == 0xc2 && at(1) >= 0x80 && at(1) <= 0x9f) return 2;
  if (at(0) == 0xd8 && at(1) == 0x9c) return 2;
  if (at(0) != 0xe2) return 0;
  const unsigned second = at(1);
  const unsigned third = at(2);
  const bool controls =
      (second == 0x80 &&
       (third == 0x8e || third == 0x8f || (third >= 0xa8 && third <= 0xae))) ||
      (second == 0x81 && third >= 0xa6 && third <= 0xa9);
  return controls ? 3 : 0;
}

}  // namespace

std::string LibraryFailure() {
  const unsigned long code = QVGetLastErrorCode();
  const std::string text = QVGetLastError();
  std::string detail = "error " + std::to_string(code);
  if (const char* description = DescribeCode(code)) {
    detail += std::string(": ") + description;
  }
  return text.empty() ? detail : text + " (" + detail + ")";
}

ControlDisplay DisplayFor(int fd) {
  return host::IsTerminal(fd) ? ControlDisplay::kQuestionMarks
                              : ControlDisplay::kEscapes;
}

std::string ShowControls(std::string_view text, ControlDisplay display) {
  std::string shown;
  shown.reserve(text.size());
  const auto escape = [&](unsigned char byte) {
    static const char kShort[] = "abtnvfr";  // \a (7) to \r (13)
    if (display == ControlDisplay::kQuestionMarks) {
      shown += '?';
    } else if (byte >= 7 && byte <= 13) {
      shown += '\\';
      shown += kShort[byte - 7];
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      shown += hex;
    }
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const size_t invisible = InvisibleControlLength(text.substr(i));
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      escape(byte);
    } else if (invisible > 0) {
      if (display == ControlDisplay::kQuestionMarks) {
        shown += '?';
      } else {
        for (size_t j = 0; j < invisible; ++j) {
          escape(static_cast<unsigned char>(text[i + j]));
        }
      }
      i += invisible - 1;
    } else if (byte == '\\' && display == ControlDisplay::kEscapes) {
      // Else a name holding a backslash and an "n" would read as one
      // holding a newline.
      shown += "\\\\";
    } else {
      shown += text[i];
    }
  }
  return shown;
}

void PrintProblem(const std::string& message) {
  static const ControlDisplay display = DisplayFor(host::kStandardError);
  const std::string line = "quorvel: " + ShowControls(message, display) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace quorvel_cli
