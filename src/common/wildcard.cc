#include "common/wildcard.h"

#include <cstring>

#include "common/text.h"

namespace qv {

bool MatchesWildcard(const char* name, const char* pattern) {
  // One pass with backtracking to the last star only: linear in practice,
  // quadratic at worst, never exponential. A "*" of the pattern is always a
  // wildcard, also where the name has a "*".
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

bool MatchesSpec(const char* name, const char* pattern) {
  if (*pattern == '\0') return false;
  if (std::strcmp(pattern, "*.*") == 0) return true;
  return MatchesWildcard(name, pattern);
}

}  // namespace qv
