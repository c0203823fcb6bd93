#include "common/wildcard.h"

#include <cstring>

#include "common/text.h"

namespace qv {

bool MatchesSpec(const char* name, const char* pattern) {
  if (*pattern == '\0') return false;
  if (std::strcmp(pattern, "*.*") == 0) return true;
  // One pass with backtracking to the last star only: linear in practice,
  // quadratic at worst, never exponential.
  const char* star = nullptr;    // last "*" seen in the pattern
  const char* resume = nullptr;  // where the name resumes after that star
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' ||
               (*pattern != '\0' && FoldAscii(*pattern) == FoldAscii(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

}  // namespace qv
