// Text helpers shared by the subsystems: ASCII-only case folding, list
// splitting and bounded printf formatting.
#ifndef QUORVEL_COMMON_TEXT_H_
#define QUORVEL_COMMON_TEXT_H_

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

namespace qv {

// ASCII A-Z to a-z; every other byte as it is.
inline char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares as _stricmp does in the C locale: ASCII A-Z folded to a-z, then
// unsigned bytes. Never consults the host's locale.
int CompareNoCase(const char* a, const char* b);
inline bool EqualsNoCase(const char* a, const char* b) {
  return CompareNoCase(a, b) == 0;
}

struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return CompareNoCase(a.c_str(), b.c_str()) < 0;
  }
};

// text without the spaces and tabs at both ends.
std::string Trim(const std::string& text);

// The maximal runs of text that hold none of the separator bytes.
std::vector<std::string> SplitList(const std::string& text,
                                   const char* separators);

// printf formatting cut at max_chars characters.
std::string FormatBounded(size_t max_chars, const char* format, va_list args);
std::string FormatBoundedV(size_t max_chars, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace qv

#endif  // QUORVEL_COMMON_TEXT_H_
