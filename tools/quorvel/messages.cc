#include "messages.h"

#include <unistd.h>

#include <cstdio>

#include "quorvel.h"

namespace quorvel_cli {

namespace {

// The codes the library documents, and those its file access gives.
const char* DescribeCode(unsigned long code) {
  switch (code) {
    case 2:
      return "file not found";
    case 3:
      return "path not found";
    case 5:
      return "access denied";
    case 13:
      return "invalid data";
    case 4:
      return "too many open files";
    case 14:
      return "out of memory";
    case 30:
      return "the configuration file cannot be read";
    case 126:
      return "the module cannot be loaded";
    case 127:
      return "the module has no factory";
    case 206:
      return "name too long";
    case 1006:
      return "the file is empty";
    case 1114:
      return "a module refused to start";
    case 1117:
      return "input/output error";
    case 1921:
      return "too many levels of symbolic links";
    default:
      return nullptr;
  }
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
  return ::isatty(fd) != 0 ? ControlDisplay::kQuestionMarks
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
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      escape(byte);
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // A C1 control: some terminals take U+009B as the start of a command.
      if (display == ControlDisplay::kQuestionMarks) {
        shown += '?';
      } else {
        escape(byte);
        escape(static_cast<unsigned char>(text[i + 1]));
      }
      ++i;
    } else {
      shown += text[i];
    }
  }
  return shown;
}

void PrintProblem(const std::string& message) {
  static const ControlDisplay display = DisplayFor(STDERR_FILENO);
  const std::string line = "quorvel: " + ShowControls(message, display) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace quorvel_cli
