// The platform's wildcard match of a file name against a file pattern, as
// the shell's PathMatchSpecA answers it for the patterns set-up produces.
#ifndef QUORVEL_COMMON_WILDCARD_H_
#define QUORVEL_COMMON_WILDCARD_H_

namespace qv {

// Matches the whole name: "*" any run of characters (none, and path
// separators, included), "?" one character, every other character itself
// with ASCII letters folded. "*.*" matches every name, an empty pattern
// none.
bool MatchesSpec(const char* name, const char* pattern);

}  // namespace qv

#endif  // QUORVEL_COMMON_WILDCARD_H_
