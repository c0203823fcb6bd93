// A module's findings reported one by one up to its limit (MaxErrors); the
// rest are counted per level and summed up at the end in one line a level
// ("3 more errors like these"), errors first.
#ifndef QUORVEL_SRC_COMMON_FINDING_LIMIT_H_
#define QUORVEL_SRC_COMMON_FINDING_LIMIT_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// Finding has a Level enum whose values count up from 0 to its last,
// kError, and a text; it is built as {level, text}.
template <typename Finding>
class FindingLimit {
 public:
  using Level = typename Finding::Level;

  explicit FindingLimit(size_t limit) : limit_(limit) {}

  void Add(std::vector<Finding>* findings, Level level, std::string text) {
    if (reported_ < limit_) {
      findings->push_back({level, std::move(text)});
      ++reported_;
    } else {
      ++suppressed_[static_cast<size_t>(level)];
    }
  }

  // The lines for what was left out.
  void Finish(std::vector<Finding>* findings) const {
    static const char* const kNames[] = {"notes", "warnings", "errors"};
    static_assert(kLevels <= sizeof kNames / sizeof kNames[0],
                  "a name for every level");
    const char* const* names = kNames + (3 - kLevels);
    for (size_t level = kLevels; level-- > 0;) {
      if (suppressed_[level] == 0) continue;
      findings->push_back({static_cast<Level>(level),
                           std::to_string(suppressed_[level]) + " more " +
                               names[level] + " like these"});
    }
  }

 private:
  static constexpr size_t kLevels = static_cast<size_t>(Level::kError) + 1;

  size_t limit_;
  size_t reported_ = 0;
  size_t suppressed_[kLevels] = {};
};

}  // namespace qv

#endif  // QUORVEL_SRC_COMMON_FINDING_LIMIT_H_
