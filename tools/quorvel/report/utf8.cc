/*
 * Decodes the character at the start of a string strictly; malformed input gives length 0, so the
 * caller decides how to step over it.
 */
#include "report/utf8.h"

namespace quorvel_cli {

Utf8Char DecodeUtf8(std::string_view text) {
  if (text.empty()) return {};
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  uint32_t point = 0;
  if (lead < 0x80) {
    return {lead, 1};
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    point = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    point = lead & 0x07;
  } else {
    return {};
  }
  if (text.size() < length) return {};
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xc0) != 0x80) return {};
    point = (point << 6) | (next & 0x3f);
  }
  // Indexed by length, the smallest point that needs so many bytes: e0 80 80 gives 0, which is
  // under 0x800, and is refused as overlong.
  const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < smallest[length] || point > 0x10ffff ||
      (point >= 0xd800 && point <= 0xdfff)) {
    return {};
  }
  return {point, length};
}

}  // namespace quorvel_cli
