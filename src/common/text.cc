/*
 * Compares, trims, splits and formats text with no state kept between calls and no regard to the
 * locale in the comparison, whose result also orders the containers that use NoCaseLess.
 */
#include "common/text.h"

#include <cstdio>
#include <cstring>

#include "quorvel_module_kit.h"

namespace qv {

int CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const auto fx = static_cast<unsigned char>(FoldAscii(*a));
    const auto fy = static_cast<unsigned char>(FoldAscii(*b));
    if (fx != fy) return fx < fy ? -1 : 1;
    // Both texts ended together. Where one ends first, its zero byte already differed above, so
    // "ab" sorts before "abc".
    if (fx == 0) return 0;
  }
}

std::string Trim(const std::string& text) {
  constexpr char kBlanks[] = " \t";
  const size_t start = text.find_first_not_of(kBlanks);
  if (start == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(kBlanks);
  return text.substr(start, end - start + 1);
}

std::vector<std::string> SplitList(const std::string& text,
                                   const char* separators) {
  std::vector<std::string> pieces;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find_first_not_of(separators, pos);
    // Only separators are left, so no empty piece is added: ",a,,b," split at "," gives "a" and
    // "b".
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(separators, start);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    pos = end;
  }
  return pieces;
}

std::string FormatBounded(size_t max_chars, const char* format, va_list args) {
  return quorvel::FormatCutV(max_chars, format, args);
}

std::string FormatBoundedV(size_t max_chars, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The call uses up args, so they serve for this one formatting only.
  std::string out = FormatBounded(max_chars, format, args);
  va_end(args);
  return out;
}

}  // namespace qv
