// Wildcard matching of a whole name against a pattern: the one matcher of
// the library, the program and the modules.
#ifndef QUORVEL_COMMON_WILDCARD_H_
#define QUORVEL_COMMON_WILDCARD_H_

namespace qv {

// Matches the whole name: "*" any run of characters (none, and path
// separators, included), "?" one character, every other character itself
// with ASCII letters folded. An empty pattern matches only an empty name.
bool MatchesWildcard(const char* name, const char* pattern);

// The platform's match of a file name against a file pattern, as the
// shell's PathMatchSpecA answers it for the patterns set-up produces:
// MatchesWildcard, except that "*.*" matches every name and an empty
// pattern none.
bool MatchesSpec(const char* name, const char* pattern);

}  // namespace qv

#endif  // QUORVEL_COMMON_WILDCARD_H_
