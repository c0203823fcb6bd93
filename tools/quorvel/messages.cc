#include "messages.h"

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
    case 14:
      return "out of memory";
    case 30:
      return "the configuration file cannot be read";
    case 126:
      return "the module cannot be loaded";
    case 127:
      return "the module has no factory";
    case 1006:
      return "the file is empty";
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

void PrintProblem(const std::string& message) {
  std::fprintf(stderr, "quorvel: %s\n", message.c_str());
}

}  // namespace quorvel_cli
