// Reading UTF-8 one character at a time, for text of outside origin (names,
// module messages) that may hold any bytes.
#ifndef QUORVEL_TOOLS_QUORVEL_REPORT_UTF8_H_
#define QUORVEL_TOOLS_QUORVEL_REPORT_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel_cli {

struct Utf8Char {
  uint32_t point = 0;
  // The bytes of the well-formed sequence at the start of the text (no
  // overlong form, no surrogate, at most U+10FFFF); 0 when there is none
  // there, or the text is empty.
  size_t length = 0;
};

Utf8Char DecodeUtf8(std::string_view text);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_REPORT_UTF8_H_
