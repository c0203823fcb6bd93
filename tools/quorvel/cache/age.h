// --recheck-after: an age given as a number and a unit, "90d", "12h",
// "30m" or "45s".
#ifndef QUORVEL_TOOLS_QUORVEL_AGE_H_
#define QUORVEL_TOOLS_QUORVEL_AGE_H_

#include <cstdint>
#include <string>

namespace quorvel_cli {

// The age in seconds; -1 for a text that is not one, with *problem set.
int64_t ParseAge(const std::string& text, std::string* problem);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_AGE_H_
