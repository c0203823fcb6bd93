// The wildcard matcher on a fuzzed name and pattern (split at the first zero
// byte). The answer must agree with a plainly correct quadratic matcher, and
// no input may take long: a pattern of many stars must not backtrack
// exponentially (libFuzzer's -timeout catches that).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/platform.h"

namespace {

char Fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Table of "pattern prefix i matches name prefix j", filled row by row; the
// shell takes "*.*" for every name and an empty pattern for none.
bool ReferenceMatch(const std::string& name, const std::string& pattern) {
  if (pattern == "*.*") return true;
  if (pattern.empty()) return false;
  std::vector<char> previous(name.size() + 1, 0);
  std::vector<char> row(name.size() + 1, 0);
  previous[0] = 1;
  for (const char p : pattern) {
    row[0] = p == '*' && previous[0];
    for (size_t j = 1; j <= name.size(); ++j) {
      if (p == '*') {
        row[j] = previous[j] || row[j - 1];
      } else {
        row[j] = previous[j - 1] && (p == '?' || Fold(p) == Fold(name[j - 1]));
      }
    }
    previous.swap(row);
  }
  return previous[name.size()] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::FieldReader reader(data, size);
  const std::string name = reader.Next();
  const std::string pattern = reader.Next();
  const bool matched = qv::platform::MatchesSpec(name.c_str(), pattern.c_str());
  // The reference is quadratic; keep it to inputs where that stays cheap.
  if (name.size() * pattern.size() <= 1 << 16) {
    QV_FUZZ_CHECK(matched == ReferenceMatch(name, pattern));
  }
  QV_FUZZ_CHECK(name.empty() ||
                qv::platform::MatchesSpec(name.c_str(), name.c_str()));
  QV_FUZZ_CHECK(qv::platform::MatchesSpec(name.c_str(), "*"));
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  QV_FUZZ_CHECK(name.empty() ||
                qv::platform::MatchesSpec(name.c_str(), upper.c_str()));
  return 0;
}
